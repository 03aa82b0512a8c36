#include "support/film_writer.h"

namespace kestrel::test {

FilmSpec& FilmSpec::video(const Bytes& frame, int32_t duration, bool key) {
  const int32_t info = key ? 0 : static_cast<int32_t>(0x80000000u);
  rows.push_back({static_cast<int32_t>(data.size()), static_cast<int32_t>(frame.size()), info, duration});
  data.insert(data.end(), frame.begin(), frame.end());
  return *this;
}

FilmSpec& FilmSpec::sound(const Bytes& chunk) {
  rows.push_back({static_cast<int32_t>(data.size()), static_cast<int32_t>(chunk.size()), -1, 0});
  data.insert(data.end(), chunk.begin(), chunk.end());
  return *this;
}

Bytes FilmSpec::build() const {
  const int32_t count = row_count.value_or(static_cast<int32_t>(rows.size()));
  const int32_t length =
      header_length >= 0 ? header_length : 64 + 16 * static_cast<int32_t>(rows.size());
  ByteWriter w;
  w.tag(magic.c_str()).be32(static_cast<uint32_t>(length)).tag(version.c_str()).be32(0);
  w.tag(fdsc.c_str()).be32(32).tag(codec.c_str()).be32(static_cast<uint32_t>(height));
  w.be32(static_cast<uint32_t>(width)).u8(depth).u8(channels).u8(bits).u8(compression).be16(rate).zeros(6);
  w.tag(stab.c_str()).be32(static_cast<uint32_t>(16 + 16 * rows.size()));
  w.be32(static_cast<uint32_t>(timescale)).be32(static_cast<uint32_t>(count));
  for (const FilmRow& r : rows) {
    w.be32(static_cast<uint32_t>(r.offset)).be32(static_cast<uint32_t>(r.length));
    w.be32(static_cast<uint32_t>(r.info)).be32(static_cast<uint32_t>(r.duration));
  }
  while (w.size() < static_cast<size_t>(length)) w.u8(0);
  w.raw(data);
  return w.bytes;
}

Bytes test_frame(int32_t length, uint8_t seed, uint16_t height, uint16_t width) {
  Bytes frame(static_cast<size_t>(length));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
  if (length >= 24) {
    frame[20] = static_cast<uint8_t>(height >> 8);
    frame[21] = static_cast<uint8_t>(height);
    frame[22] = static_cast<uint8_t>(width >> 8);
    frame[23] = static_cast<uint8_t>(width);
  }
  return frame;
}

}  // namespace kestrel::test
