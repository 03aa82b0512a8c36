#include "audio/wave_reader.h"

#include <cstdio>
#include <limits>

#include "io/byte_order.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kWaveType = fourcc("WAVE");
constexpr int32_t kFmtMark = fourcc("fmt ");
constexpr int32_t kDataMark = fourcc("data");

constexpr long kFmtBodyStart = 20;  // "RIFF", size, "WAVE", "fmt ", size
constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();
constexpr int32_t kPieceMultiple = 4;

constexpr const char* kNoWave = "WAVE not found: this is not WAVE";
constexpr const char* kNoFmt = "fmt  not found: this is not WAVE";
constexpr const char* kBadWaveRate = "sample rate out of range: cannot handle this WAVE";
constexpr const char* kEmptyWaveFrame = "sample frame of 0 bytes: cannot handle this WAVE";
constexpr const char* kBadWaveBytesPerSec = "average bytes per second not positive: cannot handle this WAVE";

int32_t read_le32(ByteSource& stream) {
  uint8_t b[4];
  read_exact(stream, b, 4);
  return static_cast<int32_t>((uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0]);
}

int32_t read_le16(ByteSource& stream) {
  uint8_t b[2];
  read_exact(stream, b, 2);
  return (int32_t{b[1]} << 8) | b[0];
}

// Chunk sizes are unsigned: every chunk passed over moves the walk forward, so
// a damaged size can only run it into the end of the file.
int64_t chunk_size(int32_t field) { return static_cast<uint32_t>(field); }

int64_t padded(int64_t size) { return size + (size & 1); }

void skip_forward(ByteSource& stream, int64_t count) {
  if (!stream.skip(count)) fatal_error(kReadError);
}

}  // namespace

void WaveReader::open() {
  skip_bytes(*stream, 4);  // RIFF size
  if (read_be32(*stream) != kWaveType) fatal_error(kNoWave);
  if (read_be32(*stream) != kFmtMark) fatal_error(kNoFmt);
  const int64_t fmt_end = kFmtBodyStart + padded(chunk_size(read_le32(*stream)));
  format = read_le16(*stream);
  channels = read_le16(*stream);
  rate = read_le32(*stream);
  bytes_per_sec = read_le32(*stream);
  block_align = read_le16(*stream);
  bits = read_le16(*stream);
  seek_to(*stream, fmt_end);

  while (read_be32(*stream) != kDataMark) skip_forward(*stream, padded(chunk_size(read_le32(*stream))));
  const int64_t data_size = chunk_size(read_le32(*stream));
  // A size beyond 2 GB (a stream of unknown length, say) is read until the file ends.
  data_left = static_cast<int32_t>(data_size < kLargestSize ? data_size : kLargestSize);

  if (rate <= 0) fatal_error(kBadWaveRate);
  if (int64_t{channels} * bits / 8 == 0) fatal_error(kEmptyWaveFrame);
  if (bytes_per_sec <= 0) fatal_error(kBadWaveBytesPerSec);
  if (!second_fits(channels, bits, rate)) fatal_error(kBadWaveRate);

  console->print("WAVE, %s %dbits %dHz, %.2fsec\n", channel_word(channels), bits, rate,
              static_cast<double>(data_size) / bytes_per_sec);
}

bool WaveReader::refill(PcmPiece into, int32_t& bytes) {
  if (data_left <= 0) return false;
  const int64_t rounded = (int64_t{bytes_per_sec} + kPieceMultiple - 1) / kPieceMultiple * kPieceMultiple;
  const int32_t piece = static_cast<int32_t>(rounded < data_left ? rounded : data_left);
  data_left -= piece;
  if (piece > into.capacity) {
    const int64_t here = stream->tell();
    if (here < 0 || piece > stream_length(*stream) - here) fatal_error(kReadError);
  }
  read_exact(*stream, into.room(piece), piece);
  bytes = piece;
  return true;
}

}  // namespace kestrel
