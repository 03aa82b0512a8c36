#include "convert/png_picture.h"

#include <algorithm>
#include <new>

namespace kestrel {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr const char* kIhdr = "IHDR";
constexpr const char* kIdat = "IDAT";
constexpr const char* kIend = "IEND";
constexpr uint32_t kIhdrBytes = 13;
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kColourTypeRgb = 2;
constexpr uint8_t kCompressionDeflate = 0;
constexpr uint8_t kFilterMethodAdaptive = 0;
constexpr uint8_t kNoInterlace = 0;
constexpr int32_t kBytesPerPixel = 3;
// Each row is stored as its difference to the row above ("Up"): Cinepak paints
// 4x4 blocks, so most rows repeat much of the one above, and the filter costs
// one subtraction a byte. Level 3 of zlib compresses such rows almost as well
// as the default level, in well under half its time.
constexpr uint8_t kFilterUp = 2;
constexpr int kDeflateLevel = 3;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
constexpr uint32_t kChunkFrame = 12;  // length, type, CRC

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Appends a chunk's length and type; its data follows, then end_chunk.
size_t begin_chunk(std::vector<uint8_t>& out, const char* type, uint32_t length) {
  put_be32(out, length);
  const size_t type_at = out.size();
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
  return type_at;
}

// Appends the CRC of the type and data from `type_at` on.
void end_chunk(std::vector<uint8_t>& out, size_t type_at) {
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + type_at, static_cast<uInt>(out.size() - type_at));
  put_be32(out, static_cast<uint32_t>(crc));
}

}  // namespace

PngEncoder::PngEncoder() {
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  stream_ready = true;
}

PngEncoder::~PngEncoder() {
  if (stream_ready) deflateEnd(&stream);
}

const std::vector<uint8_t>& PngEncoder::encode(const uint8_t* rgb, int32_t width, int32_t height) {
  const size_t line = static_cast<size_t>(width) * kBytesPerPixel;
  const size_t lines = static_cast<size_t>(height);
  rows.resize((line + 1) * lines);
  for (size_t y = 0; y < lines; ++y) {
    uint8_t* to = rows.data() + y * (line + 1);
    const uint8_t* from = rgb + y * line;
    to[0] = kFilterUp;
    if (y == 0) {
      std::copy(from, from + line, to + 1);
    } else {
      const uint8_t* above = from - line;
      for (size_t x = 0; x < line; ++x) to[1 + x] = static_cast<uint8_t>(from[x] - above[x]);
    }
  }

  deflateReset(&stream);
  const size_t bound = deflateBound(&stream, static_cast<uLong>(rows.size()));
  file.clear();
  file.reserve(sizeof kPngSignature + kChunkFrame * 3 + kIhdrBytes + bound);
  file.insert(file.end(), kPngSignature, kPngSignature + sizeof kPngSignature);
  size_t type_at = begin_chunk(file, kIhdr, kIhdrBytes);
  put_be32(file, static_cast<uint32_t>(width));
  put_be32(file, static_cast<uint32_t>(height));
  for (uint8_t field : {kBitDepth, kColourTypeRgb, kCompressionDeflate, kFilterMethodAdaptive, kNoInterlace})
    file.push_back(field);
  end_chunk(file, type_at);

  const size_t length_at = file.size();
  type_at = begin_chunk(file, kIdat, 0);
  const size_t data_at = file.size();
  file.resize(data_at + bound);
  stream.next_in = rows.data();
  stream.avail_in = static_cast<uInt>(rows.size());
  stream.next_out = file.data() + data_at;
  stream.avail_out = static_cast<uInt>(bound);
  // deflateBound leaves room for the whole stream: one call finishes it.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();
  file.resize(data_at + stream.total_out);
  const auto idat_bytes = static_cast<uint32_t>(stream.total_out);
  for (int i = 0; i < 4; ++i) file[length_at + static_cast<size_t>(i)] = static_cast<uint8_t>(idat_bytes >> (24 - 8 * i));
  end_chunk(file, type_at);

  type_at = begin_chunk(file, kIend, 0);
  end_chunk(file, type_at);
  return file;
}

}  // namespace kestrel
