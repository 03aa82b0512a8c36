/*
 * Builds FILM movie bytes from a recipe of header fields and rows, reads an existing movie back
 * into such a recipe, and rewrites the Cinepak frames of a Saturn movie into other layouts. video
 * and sound append bytes to `data`, plus a row whose offset is the data size before the append, so
 * every row offset is relative to the end of the header. build then writes the fixed header, the
 * row table and the data in that order. movie_in_form keeps the header and rebuilds the data,
 * patching each row's offset and length as frames change size.
 */
#include "support/film_writer.h"

#include <algorithm>
#include <stdexcept>

namespace kestrel::test {

FilmRecipe& FilmRecipe::video(const Bytes& frame, int32_t duration, bool key) {
  // A non-key frame has only the top bit of info set. The cast keeps that bit pattern in the
  // signed field.
  const int32_t info = key ? 0 : static_cast<int32_t>(0x80000000u);
  rows.push_back({static_cast<int32_t>(data.size()), static_cast<int32_t>(frame.size()), info, duration});
  data.insert(data.end(), frame.begin(), frame.end());
  return *this;
}

FilmRecipe& FilmRecipe::sound(const Bytes& chunk) {
  rows.push_back({static_cast<int32_t>(data.size()), static_cast<int32_t>(chunk.size()), -1, 0});
  data.insert(data.end(), chunk.begin(), chunk.end());
  return *this;
}

Bytes FilmRecipe::build() const {
  // An explicit row_count is stored as given, even when it differs from the number of rows
  // written.
  const int32_t count = row_count.value_or(static_cast<int32_t>(rows.size()));
  const int32_t length =
      header_length >= 0 ? header_length : 64 + 16 * static_cast<int32_t>(rows.size());
  ByteWriter w;
  // With four-byte tags the fields land where film_recipe_of reads them: header length at 4,
  // height at 28, width at 32, the sound bytes at 36..41, the table size at 52, the timescale at
  // 56, the row count at 60 and the rows from 64.
  w.tag(magic.c_str()).be32(static_cast<uint32_t>(length)).tag(version.c_str()).be32(0);
  w.tag(fdsc.c_str()).be32(32).tag(codec.c_str()).be32(static_cast<uint32_t>(height));
  w.be32(static_cast<uint32_t>(width)).u8(depth).u8(channels).u8(bits).u8(compression).be16(rate).zeros(6);
  // The table size counts its 16-byte head (tag, size, timescale, count) plus 16 bytes for each
  // row actually written, not row_count.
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

FilmRecipe film_recipe_of(const Bytes& movie) {
  // Reads a big-endian 32-bit value with unchecked indexing, so the movie has to hold the fixed
  // header and every row it claims.
  auto be = [&](size_t at) {
    return static_cast<int32_t>(uint32_t{movie[at]} << 24 | uint32_t{movie[at + 1]} << 16 |
                                uint32_t{movie[at + 2]} << 8 | movie[at + 3]);
  };
  FilmRecipe fixture;
  const int32_t header_length = be(4);
  fixture.height = be(28);
  fixture.width = be(32);
  // The sound fields are single bytes at 36..39, and the rate is a big-endian 16-bit value at 40.
  fixture.depth = movie[36];
  fixture.channels = movie[37];
  fixture.bits = movie[38];
  fixture.compression = movie[39];
  fixture.rate = static_cast<uint16_t>(movie[40] << 8 | movie[41]);
  fixture.timescale = be(56);
  const int32_t rows = be(60);
  for (int32_t i = 0; i < rows; ++i) {
    const size_t at = 64 + 16 * static_cast<size_t>(i);
    fixture.rows.push_back({be(at), be(at + 4), be(at + 8), be(at + 12)});
  }
  // header_length stays at -1, so build puts the data right after the table. The copied offsets
  // are relative to the data start and remain correct.
  fixture.data.assign(movie.begin() + header_length, movie.end());
  return fixture;
}

Bytes test_frame(int32_t length, uint8_t seed, uint16_t height, uint16_t width) {
  Bytes frame(static_cast<size_t>(length));
  // Each byte is seed + 7 × index modulo 256, so seed 3 gives 3, 10, 17 and so on.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
  // Frames shorter than 24 bytes carry the pattern only.
  if (length >= 24) {
    frame[20] = static_cast<uint8_t>(height >> 8);
    frame[21] = static_cast<uint8_t>(height);
    frame[22] = static_cast<uint8_t>(width >> 8);
    frame[23] = static_cast<uint8_t>(width);
  }
  return frame;
}

namespace {

// A Saturn frame has a 10-byte frame header, then 2 extra bytes; the long form has kLongExtra
// there instead. The FILM row table starts at 64, with 16 bytes a row.
constexpr size_t kFrameHeader = 10;
constexpr size_t kSaturnExtra = 2;
constexpr uint8_t kLongExtra[] = {0xFE, 0x00, 0x00, 0x06, 0x00, 0x00};
constexpr size_t kTableAt = 64;
constexpr size_t kRowBytes = 16;

uint32_t be32_at(const Bytes& b, size_t at) {
  return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}

void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

Bytes frame_in_form(const Bytes& saturn_frame, CinepakForm form) {
  // A frame needs the 10 header bytes and the 2 extras; the Saturn form comes back unchanged.
  if (saturn_frame.size() < kFrameHeader + kSaturnExtra) throw std::invalid_argument("not a Saturn frame");
  if (form == CinepakForm::Saturn) return saturn_frame;
  const auto body = saturn_frame.begin() + kFrameHeader;
  // Copies the header, then the six long-form bytes when asked, then the body after the two Saturn
  // extras. A 100-byte Saturn frame becomes 98 bytes standard or 104 long.
  Bytes frame(saturn_frame.begin(), body);
  if (form == CinepakForm::SaturnLong) frame.insert(frame.end(), std::begin(kLongExtra), std::end(kLongExtra));
  frame.insert(frame.end(), body + kSaturnExtra, saturn_frame.end());
  // Only the standard form rewrites bytes 1..3, putting the new total length there as a 24-bit
  // big-endian value.
  if (form == CinepakForm::Standard) {
    const size_t length = frame.size();
    frame[1] = static_cast<uint8_t>(length >> 16);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
  }
  return frame;
}

Bytes movie_in_form(const Bytes& saturn_movie, CinepakForm form) {
  // The header, row table included, is copied whole, and the sample data is rebuilt behind it.
  const size_t header_length = be32_at(saturn_movie, 4);
  const uint32_t rows = be32_at(saturn_movie, 60);
  if (header_length > saturn_movie.size()) throw std::invalid_argument("not a FILM movie");
  Bytes movie(saturn_movie.begin(), saturn_movie.begin() + static_cast<std::ptrdiff_t>(header_length));
  for (uint32_t r = 0; r < rows; ++r) {
    const size_t row = kTableAt + kRowBytes * r;
    // Stored offsets are relative to the header end, so the absolute position adds header_length.
    const size_t offset = header_length + be32_at(saturn_movie, row);
    const size_t length = be32_at(saturn_movie, row + 4);
    if (offset + length > saturn_movie.size()) throw std::invalid_argument("sample beyond the movie");
    Bytes sample(saturn_movie.begin() + static_cast<std::ptrdiff_t>(offset),
                 saturn_movie.begin() + static_cast<std::ptrdiff_t>(offset + length));
    // Rows whose info is -1 are sound and pass through; every other row is treated as a video
    // frame.
    if (static_cast<int32_t>(be32_at(saturn_movie, row + 8)) != -1) sample = frame_in_form(sample, form);
    // Each row gets its new offset (the bytes already appended behind the header) and its new
    // length. Samples are laid out in row order, and a frame that grows or shrinks moves every
    // later sample.
    put_be32(movie, row, static_cast<uint32_t>(movie.size() - header_length));
    put_be32(movie, row + 4, static_cast<uint32_t>(sample.size()));
    movie.insert(movie.end(), sample.begin(), sample.end());
  }
  return movie;
}

}  // namespace kestrel::test
