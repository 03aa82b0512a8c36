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
inline constexpr int32_t kCinepakBytesPerPixel = 3;  // R G B, or B G R

// How a decoder's pictures lie in memory: the order of each pixel's bytes,
// the rows top first or bottom first, and the bytes from one row to the next
// (at least width * 3; the bytes past a row's pixels are never written).
struct CinepakPictureLayout {
  bool bgr = false;
  bool bottom_up = false;
  int32_t row_bytes = 0;  // 0: width * 3

  // An uncompressed AVI picture's: B G R, bottom row first, rows of `row_bytes`.
  static CinepakPictureLayout avi(int32_t row_bytes) { return {true, true, row_bytes}; }
};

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
  // 65535 each as a movie's header holds), laid out as `layout` says. Starts
  // black, with codebooks whose entries are black until sent. Throws
  // std::bad_alloc when the picture cannot be had.
  CinepakDecoder(int32_t width, int32_t height, CinepakPictureLayout layout = {});

  // Decodes one frame, as the movie stores it in `form`, over the previous
  // picture. True when the whole frame decoded; false when it was damaged
  // (cut short, sizes beyond the frame or strip, strips beyond the picture,
  // codebook entries used that were never sent, more than 32 strips): what
  // could be decoded is in the picture, the rest keeps the previous picture.
  // Never reads outside frame[0, length).
  bool decode(const uint8_t* frame, int32_t length, CinepakFrameForm form);

  // Decodes one frame as decode() does over `previous` (the picture the frame
  // before left, picture_bytes() in this layout), but into `target` (as many
  // bytes, whatever they hold), leaving `previous` as it is: each pixel is
  // painted or copied once. The bytes past each row's pixels are either left
  // or copied from `previous`: keep them alike in all pictures. `target` may
  // be `previous`: then this is decode() over it. The decoder's own picture is
  // neither used nor changed.
  bool decode_into(const uint8_t* frame, int32_t length, CinepakFrameForm form, uint8_t* target,
                   const uint8_t* previous);

  // The decoder's own picture, in its layout; with the default one
  // width * height * 3 bytes, rows top first, R G B.
  const uint8_t* rgb() const { return picture.data(); }
  int32_t width() const { return picture_width; }
  int32_t height() const { return picture_height; }
  size_t picture_bytes() const { return picture.size(); }

  // decode_into's one pass; `covered` tells whether every pixel was painted or copied.
  bool decode_over(const uint8_t* frame, int32_t length, CinepakFrameForm form, uint8_t* target,
                   const uint8_t* previous, bool& covered);

  int32_t picture_width;
  int32_t picture_height;
  CinepakPictureLayout layout;
  std::vector<uint8_t> picture;
  std::vector<CinepakCodebooks> codebooks;  // one per strip position seen so far
};

}  // namespace kestrel
