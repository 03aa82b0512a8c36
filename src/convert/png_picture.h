// PNG pictures: 8-bit RGB, one IDAT of the rows deflated by zlib.
#pragma once

#include <cstdint>
#include <vector>

#include <zlib.h>

namespace kestrel {

// Makes PNG files of pictures of one size. It keeps its deflate state and its
// buffers from picture to picture; the bytes of a picture depend on the
// picture alone.
struct PngEncoder {
  PngEncoder();
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The PNG file of a `width` x `height` picture given as rows top first,
  // R G B (3 bytes a pixel, no padding). Valid until the next call. Throws
  // std::bad_alloc when memory runs out.
  const std::vector<uint8_t>& encode(const uint8_t* rgb, int32_t width, int32_t height);

 private:
  z_stream stream{};
  bool stream_ready = false;
  std::vector<uint8_t> rows;  // the filtered rows, each behind its filter byte
  std::vector<uint8_t> file;
};

}  // namespace kestrel
