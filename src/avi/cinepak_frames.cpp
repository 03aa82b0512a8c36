/*
 * Reads FILM video frames for the AVI writer. read() checks each row against the movie file's size
 * and reads it into film.frame_buffer, so each pointer it returns holds only until the next read.
 * read_cinepak() takes the frame form from the first frame, and also the picture size where the
 * film lacks it. read_raw() trims a row to one picture. read_for_decoding() starts the decoder
 * once the size is known. decode_into() and decode() count damaged frames.
 */
#include "avi/cinepak_frames.h"

#include <new>

#include "io/strict_io.h"
#include "avi/avi_writer.h"

namespace kestrel {

namespace {

constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kShortFrame = "video frame too short: this is not a Cinepak frame";
// The picture size in a copied frame: the first strip's bottom and right edge.
constexpr int32_t kPictureHeightAt = 18;
constexpr int32_t kPictureWidthAt = 20;
constexpr int32_t kPictureSizeEnd = 22;
// A decoded picture larger than this (a damaged header's size) is refused
// before memory is set aside for it; Saturn movies are a few hundred kilobytes.
constexpr int64_t kLargestDecodedPicture = 64 * 1024 * 1024;
constexpr const char* kPictureSizeRefused = "picture size out of range for decoding: this movie is damaged";
constexpr int32_t kRawBytesPerPixel = 3;
constexpr const char* kShortRawFrame = "raw video frame shorter than its picture: this movie is damaged";

}  // namespace

const uint8_t* CinepakFrames::read(const SampleEntry& row) {
  // The file size is asked for once and kept; -1 means it has not been asked for yet.
  if (movie_bytes < 0) movie_bytes = stream_length(*film.stream);
  require_position(row.offset);
  // The sum is taken in 64 bits, so a row reaching past the file's end is refused before anything
  // is read.
  if (static_cast<int64_t>(row.offset) + row.length > movie_bytes) fatal_error(kReadError);
  grow_frame_buffer(film, row.length);
  film.read_at(row.offset, film.frame_buffer.get(), row.length);
  return film.frame_buffer.get();
}

const uint8_t* CinepakFrames::read_raw(const SampleEntry& row) {
  // A 24-bit picture with no row padding: 320 × 3 × 224 gives 215040 bytes, and a longer row is
  // read only that far.
  const int32_t picture = film.width * kRawBytesPerPixel * film.height;
  if (row.length < picture) fatal_error(kShortRawFrame);
  return read(SampleEntry{row.offset, picture, row.info, row.duration});
}

const uint8_t* CinepakFrames::read_cinepak(const SampleEntry& row) {
  // No form holds less than the frame header: such a row is refused unread.
  if (row.length < kCinepakFrameHeader) fatal_error(kShortFrame);
  const uint8_t* frame = read(row);
  if (!form_decided) {
    form = CinepakFrameForm::of_first_frame(frame, row.length);
    form_decided = true;
  }
  const int32_t size = form.copied_length(row.length);
  const bool size_from_frame = film.width == kPictureSizeUnknown || film.height == kPictureSizeUnknown;
  // When the size comes from the frame, the copied frame must reach byte 22, so that the height at
  // 18 and the width at 20 lie inside it.
  if (row.length < form.shortest() || (size_from_frame && size < kPictureSizeEnd)) fatal_error(kShortFrame);
  if (film.height == kPictureSizeUnknown) film.height = form.copied_be16(frame, kPictureHeightAt);
  if (film.width == kPictureSizeUnknown) film.width = form.copied_be16(frame, kPictureWidthAt);
  return frame;
}

void CinepakFrames::start_decoder() {
  // These bounds are checked before any memory is set aside, so a damaged size is refused rather
  // than allocated.
  const bool in_range = film.width > 0 && film.height > 0 && film.width <= kPictureSizeUnknown &&
                        film.height <= kPictureSizeUnknown &&
                        int64_t{raw_stride(film)} * film.height <= kLargestDecodedPicture;
  if (!in_range) fatal_error(kPictureSizeRefused);
  try {
    const CinepakPictureLayout layout = avi_pictures ? CinepakPictureLayout::avi(raw_stride(film)) : CinepakPictureLayout{};
    decoder = std::make_unique<CinepakDecoder>(film.width, film.height, layout);
  } catch (const std::bad_alloc&) {
    fatal_error(kOutOfMemory);
  }
}

const uint8_t* CinepakFrames::read_for_decoding(const SampleEntry& row) {
  const uint8_t* frame = read_cinepak(row);
  if (decoder == nullptr) start_decoder();
  return frame;
}

void CinepakFrames::decode_into(const uint8_t* frame, const SampleEntry& row, int32_t frame_number, uint8_t* target,
                                const uint8_t* previous) {
  // The post-increment is 0 only for the first damaged frame, so first_damaged counts from 1: a
  // damaged frame 0 records 1.
  if (!decoder->decode_into(frame, row.length, form, target, previous) && damaged_frames++ == 0)
    first_damaged = frame_number + 1;
}

const uint8_t* CinepakFrames::decode(const SampleEntry& row, int32_t frame_number) {
  const uint8_t* frame = read_for_decoding(row);
  uint8_t* picture = decoder->picture.data();
  // Target and previous are the same buffer, so the frame is decoded in place over the picture
  // before.
  decode_into(frame, row, frame_number, picture, picture);
  return decoder->rgb();
}

}  // namespace kestrel
