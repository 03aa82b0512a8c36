/*
 * Turns one uncompressed picture in any of the six layouts into packed R G B with rows top first,
 * and gives the bytes one picture of each layout takes. Both public functions use rgb_row_bytes,
 * so the padded row stride they assume for the RGB layouts is the same. The YUV layouts go through
 * yuv_to_rgb pixel by pixel, with neighbouring pixels sharing their chroma samples.
 */
#include "cinepak/raw_pictures.h"

#include <algorithm>

namespace kestrel {

namespace {

constexpr int64_t kRowAlign = 4;

int64_t rgb_row_bytes(RawPictureLayout layout, int32_t width) {
  const int64_t bytes = static_cast<int64_t>(width) * (layout == RawPictureLayout::Bgr24 ? 3 : 4);
  // Rounds each row up to a multiple of four bytes: width 5 in Bgr24 is 15 bytes, stored as 16.
  return (bytes + kRowAlign - 1) / kRowAlign * kRowAlign;
}

uint8_t clip_byte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// ITU-R BT.601 with studio range (Y 16..235), as video editors write YUV, in
// fixed point with 8 fraction bits.
void yuv_to_rgb(int32_t y, int32_t u, int32_t v, uint8_t* out) {
  // 298/256 stretches studio luma 16..235 to 0..255, and the +128 makes the later >> 8 round to
  // nearest: Y 235 with U = V = 128 gives 65390 >> 8 = 255.
  const int32_t c = 298 * (y - 16) + 128;
  const int32_t d = u - 128;
  const int32_t e = v - 128;
  out[0] = clip_byte((c + 409 * e) >> 8);
  out[1] = clip_byte((c - 100 * d - 208 * e) >> 8);
  out[2] = clip_byte((c + 516 * d) >> 8);
}

}  // namespace

int64_t raw_picture_bytes(RawPictureLayout layout, int32_t width, int32_t height) {
  switch (layout) {
    case RawPictureLayout::Bgr24:
    case RawPictureLayout::Bgrx32:
      return rgb_row_bytes(layout, width) * height;
    case RawPictureLayout::Uyvy:
    case RawPictureLayout::Yuy2:
      return static_cast<int64_t>(width) * height * 2;
    case RawPictureLayout::I420:
    case RawPictureLayout::Yv12:
      // Full-size luma plus two quarter-size chroma planes: a 4x2 picture takes 8 + 2 + 2 = 12
      // bytes.
      return static_cast<int64_t>(width) * height * 3 / 2;
  }
  return 0;
}

void raw_picture_to_rgb(RawPictureLayout layout, int32_t width, int32_t height, bool bottom_up, const uint8_t* in,
                        uint8_t* rgb) {
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  switch (layout) {
    case RawPictureLayout::Bgr24:
    case RawPictureLayout::Bgrx32: {
      const auto row_bytes = static_cast<size_t>(rgb_row_bytes(layout, width));
      const size_t step = layout == RawPictureLayout::Bgr24 ? 3 : 4;
      for (size_t y = 0; y < h; ++y) {
        // With bottom_up, source row h-1-y lands in output row y, which flips the picture.
        const uint8_t* row = in + (bottom_up ? h - 1 - y : y) * row_bytes;
        uint8_t* out = rgb + y * w * 3;
        // Swaps B G R into R G B; for Bgrx32, the step of 4 skips the unused byte.
        for (size_t x = 0; x < w; ++x, row += step, out += 3) out[0] = row[2], out[1] = row[1], out[2] = row[0];
      }
      return;
    }
    case RawPictureLayout::Uyvy:
    case RawPictureLayout::Yuy2: {
      // Offsets of Y0, U, Y1, V in each four bytes.
      const bool uyvy = layout == RawPictureLayout::Uyvy;
      const size_t y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
      for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = in + y * w * 2;
        uint8_t* out = rgb + y * w * 3;
        // Each four bytes paint two pixels, and both use the same U and V.
        for (size_t x = 0; x + 1 < w; x += 2, row += 4, out += 6) {
          yuv_to_rgb(row[y0], row[u], row[v], out);
          yuv_to_rgb(row[y1], row[u], row[v], out + 3);
        }
      }
      return;
    }
    case RawPictureLayout::I420:
    case RawPictureLayout::Yv12: {
      const uint8_t* luma = in;
      const uint8_t* first = in + w * h;
      const uint8_t* second = first + (w / 2) * (h / 2);
      const uint8_t* plane_u = layout == RawPictureLayout::I420 ? first : second;
      const uint8_t* plane_v = layout == RawPictureLayout::I420 ? second : first;
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          // Each chroma sample covers a 2x2 block: pixel (3,5) of a width-8 picture reads chroma
          // (5/2)*4 + 3/2 = 9.
          const size_t chroma = (y / 2) * (w / 2) + x / 2;
          yuv_to_rgb(luma[y * w + x], plane_u[chroma], plane_v[chroma], rgb + (y * w + x) * 3);
        }
      return;
    }
  }
}

}  // namespace kestrel
