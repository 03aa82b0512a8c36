// The Cinepak decoder: frames in any of the forms a movie stores them in,
// decoded one after the other over the picture they update.
#pragma once

#include <cstdint>
#include <vector>

#include "cinepak/frame_form.h"

namespace kestrel {

// A frame holds at most this many strips, and each strip position has
// codebooks of its own that live from frame to frame.
inline constexpr int32_t kCinepakMaxStrips = 32;
inline constexpr int32_t kCinepakCodebookEntries = 256;
inline constexpr int32_t kCinepakBytesPerPixel = 3;  // R G B

// The two codebooks of one strip position, kept as the colours they paint,
// and which of their entries were ever sent.
struct CinepakCodebooks {
  static constexpr int32_t kV1EntryBytes = 24;  // two 4-pixel rows: the top half of a 4x4 block, then the bottom
  static constexpr int32_t kV4EntryBytes = 12;  // two 2-pixel rows of a 2x2 square
  static constexpr int32_t kSentWords = kCinepakCodebookEntries / 64;

  uint8_t v1[kCinepakCodebookEntries][kV1EntryBytes] = {};
  uint8_t v4[kCinepakCodebookEntries][kV4EntryBytes] = {};
  uint64_t v1_sent[kSentWords] = {};
  uint64_t v4_sent[kSentWords] = {};
};

struct CinepakDecoder {
  // A picture of `width` x `height` (the movie's size; at least 1x1, at most
  // 65535 each as a movie's header holds). Starts black, with codebooks whose
  // entries are black until sent. Throws std::bad_alloc when the picture
  // cannot be had.
  CinepakDecoder(int32_t width, int32_t height);

  // Decodes one frame, as the movie stores it in `form`, over the previous
  // picture. True when the whole frame decoded; false when it was damaged
  // (cut short, sizes beyond the frame or strip, strips beyond the picture,
  // codebook entries used that were never sent, more than 32 strips): what
  // could be decoded is in the picture, the rest keeps the previous picture.
  // Never reads outside frame[0, length).
  bool decode(const uint8_t* frame, int32_t length, CinepakFrameForm form);

  // width * height * 3 bytes, rows top first, R G B.
  const uint8_t* rgb() const { return picture.data(); }
  int32_t width() const { return picture_width; }
  int32_t height() const { return picture_height; }

  int32_t picture_width;
  int32_t picture_height;
  std::vector<uint8_t> picture;
  std::vector<CinepakCodebooks> codebooks;  // one per strip position seen so far
};

}  // namespace kestrel
