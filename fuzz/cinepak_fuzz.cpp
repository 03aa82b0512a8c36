// The Cinepak decoder over a sequence of fuzzed frames. The first byte picks
// the frame form (bits 0-1: decided from the first frame as a movie's copy
// decides it, the Saturn 2-byte form, the 6-byte form, standard frames) and
// the picture size (bits 2-4); then each frame is a 16-bit big-endian length
// and that many bytes (fewer at the end of the input), decoded over the
// picture the frames before it left. Each frame lies in a buffer of exactly
// its length, so that any read past it is reported. A second decoder paints
// the same frames as an uncompressed AVI holds them (B G R, bottom row first,
// rows padded to 4 bytes), each frame into a fresh picture from the one
// before: both must tell the same of every frame and paint the same pixels.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cinepak/cinepak_decoder.h"

namespace {

constexpr size_t kLengthBytes = 2;

struct PictureSize {
  int32_t width;
  int32_t height;
};

// Sizes of real movies, sizes that are not a multiple of 4, and a picture
// tall enough for 32 strips.
constexpr PictureSize kSizes[8] = {{24, 20}, {22, 18}, {1, 1}, {5, 7}, {90, 70}, {160, 112}, {320, 224}, {8, 136}};

kestrel::CinepakFrameForm form_of(uint8_t control, const std::vector<uint8_t>& first_frame) {
  switch (control & 3) {
    case 0:
      if (first_frame.size() < kestrel::kCinepakFrameHeader) return {};
      return kestrel::CinepakFrameForm::of_first_frame(first_frame.data(), static_cast<int32_t>(first_frame.size()));
    case 1:
      return {kestrel::kSaturnExtraBytes, false};
    case 2:
      return {kestrel::kSaturnLongExtraBytes, false};
    default:
      return kestrel::CinepakFrameForm::standard();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const PictureSize picture = kSizes[(control >> 2) & 7];
  kestrel::CinepakDecoder decoder(picture.width, picture.height);
  const int32_t row_bytes = (picture.width * 3 + 3) / 4 * 4;
  kestrel::CinepakDecoder avi_decoder(picture.width, picture.height, kestrel::CinepakPictureLayout::avi(row_bytes));
  std::vector<uint8_t> previous(avi_decoder.rgb(), avi_decoder.rgb() + avi_decoder.picture_bytes());
  kestrel::CinepakFrameForm form;
  size_t at = 1;
  for (int32_t frame_number = 0; at + kLengthBytes <= size; ++frame_number) {
    size_t length = size_t{data[at]} << 8 | data[at + 1];
    at += kLengthBytes;
    if (length > size - at) length = size - at;
    const std::vector<uint8_t> frame(data + at, data + at + length);
    at += length;
    if (frame_number == 0) form = form_of(control, frame);
    const bool whole = decoder.decode(frame.data(), static_cast<int32_t>(frame.size()), form);
    std::vector<uint8_t> target(previous.size(), 0xA5);
    if (avi_decoder.decode_into(frame.data(), static_cast<int32_t>(frame.size()), form, target.data(),
                                previous.data()) != whole)
      std::abort();
    for (int32_t y = 0; y < picture.height; ++y) {
      const uint8_t* rgb = decoder.rgb() + static_cast<size_t>(y) * static_cast<size_t>(picture.width) * 3;
      const uint8_t* bgr = target.data() + static_cast<size_t>(picture.height - 1 - y) * static_cast<size_t>(row_bytes);
      for (int32_t x = 0; x < picture.width; ++x)
        if (rgb[3 * x] != bgr[3 * x + 2] || rgb[3 * x + 1] != bgr[3 * x + 1] || rgb[3 * x + 2] != bgr[3 * x]) std::abort();
    }
    previous.swap(target);
  }
  if (decoder.picture.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3)
    std::abort();
  return 0;
}
