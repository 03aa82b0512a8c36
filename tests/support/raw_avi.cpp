/*
 * Builds an uncompressed 24-bit AVI in memory. Riff appends little-endian fields and opens each
 * chunk with a zero size that close() patches later, so nested chunks must close innermost first.
 * uncompressed_avi writes the header lists and then one 00db chunk per picture from
 * uncompressed_avi_picture. It records each chunk's offset for the idx1 index that follows the
 * movi list.
 */
#include "support/raw_avi.h"

#include <string>

namespace kestrel::test {

namespace {

constexpr uint32_t kHasIndex = 0x10;     // AVIF_HASINDEX
constexpr uint32_t kKeyFrame = 0x10;     // AVIIF_KEYFRAME
constexpr uint32_t kBitmapHeader = 40;   // sizeof(BITMAPINFOHEADER)

struct Riff {
  std::vector<uint8_t> bytes;
  void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
  void le32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void le16(uint32_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Opens a chunk or list; close() patches its size.
  size_t open(const char* code, const char* list_type = nullptr) {
    tag(code);
    const size_t at = bytes.size();
    le32(0);
    if (list_type != nullptr) tag(list_type);
    return at;
  }
  void close(size_t at) {
    // The size leaves out the tag and the size field itself. An odd size gets its pad byte after
    // patching, so the pad lies outside this chunk but inside any parent that closes later.
    const auto size = static_cast<uint32_t>(bytes.size() - at - 4);
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (8 * i));
    if (size % 2 != 0) bytes.push_back(0);
  }
};

}  // namespace

std::vector<uint8_t> uncompressed_avi_picture(int32_t width, int32_t height, int32_t frames, int32_t frame) {
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The 4-by-4 checkerboard moves two pixels right per frame. Blue rises with the shifted x
      // and is divided by width + 2*frames, so the largest sx, width - 1 + 2*(frames - 1), stays
      // below 255.
      const int32_t sx = x + 2 * frame;
      rgb.push_back(static_cast<uint8_t>(((sx / 4 + y / 4) % 2 != 0) ? 220 : 40));
      rgb.push_back(static_cast<uint8_t>(y * 255 / height));
      rgb.push_back(static_cast<uint8_t>(sx * 255 / (width + 2 * frames)));
    }
  return rgb;
}

std::vector<uint8_t> uncompressed_avi(int32_t width, int32_t height, int32_t frames, int32_t frames_per_second) {
  // Each row is padded to a multiple of 4 bytes: width 5 gives 15 bytes of pixels and a row of 16.
  const auto row_bytes = static_cast<uint32_t>((width * 3 + 3) / 4 * 4);
  const uint32_t picture_bytes = row_bytes * static_cast<uint32_t>(height);
  Riff avi;
  const size_t riff = avi.open("RIFF", "AVI ");
  const size_t hdrl = avi.open("LIST", "hdrl");
  const size_t avih = avi.open("avih");
  // The main header starts with microseconds per frame, e.g. 66666 at 15 frames a second, then
  // bytes per second.
  avi.le32(static_cast<uint32_t>(1000000 / frames_per_second));
  avi.le32(picture_bytes * static_cast<uint32_t>(frames_per_second));
  avi.le32(0);
  avi.le32(kHasIndex);
  avi.le32(static_cast<uint32_t>(frames));
  avi.le32(0);
  avi.le32(1);
  avi.le32(picture_bytes);
  avi.le32(static_cast<uint32_t>(width));
  avi.le32(static_cast<uint32_t>(height));
  for (int i = 0; i < 4; ++i) avi.le32(0);
  avi.close(avih);
  const size_t strl = avi.open("LIST", "strl");
  const size_t strh = avi.open("strh");
  avi.tag("vids");
  avi.le32(0);  // fccHandler
  avi.le32(0);  // flags
  avi.le32(0);  // priority and language
  avi.le32(0);  // initial frames
  avi.le32(1);
  // Scale 1 with rate frames_per_second gives the stream's frame rate.
  avi.le32(static_cast<uint32_t>(frames_per_second));
  avi.le32(0);
  avi.le32(static_cast<uint32_t>(frames));
  avi.le32(picture_bytes);
  avi.le32(0xFFFFFFFFu);
  avi.le32(0);
  avi.le16(0);
  avi.le16(0);
  avi.le16(static_cast<uint32_t>(width));
  avi.le16(static_cast<uint32_t>(height));
  avi.close(strh);
  const size_t strf = avi.open("strf");
  avi.le32(kBitmapHeader);
  avi.le32(static_cast<uint32_t>(width));
  avi.le32(static_cast<uint32_t>(height));  // positive: rows bottom first
  avi.le16(1);
  avi.le16(24);
  avi.le32(0);  // BI_RGB
  avi.le32(picture_bytes);
  for (int i = 0; i < 4; ++i) avi.le32(0);
  avi.close(strf);
  avi.close(strl);
  avi.close(hdrl);
  const size_t movi = avi.open("LIST", "movi");
  std::vector<uint32_t> offsets;
  for (int32_t f = 0; f < frames; ++f) {
    // idx1 offsets count from the movi list's type tag, four bytes past its size field.
    offsets.push_back(static_cast<uint32_t>(avi.bytes.size() - movi - 4));
    const size_t chunk = avi.open("00db");
    const std::vector<uint8_t> rgb = uncompressed_avi_picture(width, height, frames, f);
    // The bottom row is written first and each pixel goes out as B G R, taken from the top-first R
    // G B picture.
    for (int32_t row = height - 1; row >= 0; --row) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = &rgb[static_cast<size_t>((row * width + x) * 3)];
        avi.bytes.insert(avi.bytes.end(), {p[2], p[1], p[0]});
      }
      for (uint32_t pad = static_cast<uint32_t>(width * 3); pad < row_bytes; ++pad) avi.bytes.push_back(0);
    }
    avi.close(chunk);
  }
  avi.close(movi);
  const size_t idx1 = avi.open("idx1");
  for (const uint32_t offset : offsets) {
    avi.tag("00db");
    avi.le32(kKeyFrame);
    avi.le32(offset);
    avi.le32(picture_bytes);
  }
  avi.close(idx1);
  avi.close(riff);
  return avi.bytes;
}

}  // namespace kestrel::test
