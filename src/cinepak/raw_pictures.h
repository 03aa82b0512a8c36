// Uncompressed pictures as editors export them, turned into the R G B
// pictures (rows top first) the encoder takes.
#pragma once

#include <cstdint>

namespace kestrel {

enum class RawPictureLayout : int32_t {
  Bgr24,  // B G R, rows padded to 4 bytes
  Bgrx32, // B G R and a byte unused
  Uyvy,   // 4:2:2, U Y0 V Y1 for each two pixels
  Yuy2,   // 4:2:2, Y0 U Y1 V
  I420,   // 4:2:0 planes: Y, then U, then V
  Yv12,   // 4:2:0 planes: Y, then V, then U
};

// The bytes one picture of the layout takes (width and height even for the
// YUV layouts).
int64_t raw_picture_bytes(RawPictureLayout layout, int32_t width, int32_t height);

// R G B of the picture, rows top first, into `rgb` (width * height * 3).
// `bottom_up`: the picture's rows are stored bottom first (RGB layouts only;
// the YUV layouts are stored top first).
void raw_picture_to_rgb(RawPictureLayout layout, int32_t width, int32_t height, bool bottom_up, const uint8_t* in,
                        uint8_t* rgb);

}  // namespace kestrel
