#include "audio/wave_reader.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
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
constexpr int32_t kFormatPcm = 0x0001;
constexpr int32_t kFormatFloat = 0x0003;
constexpr int32_t kFormatExtensible = 0xFFFE;
// WAVE_FORMAT_EXTENSIBLE: the extension size, valid bits, channel mask and the
// sub-format GUID, whose first two bytes are a format tag and whose other
// fourteen are the same for every tag.
constexpr int64_t kExtensibleBytes = 40;
constexpr int64_t kLargestFormatRecord = 1024;
constexpr int32_t kSubFormatAt = 24;
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr int32_t kFloatBits = 32;
constexpr int32_t kDoubleBits = 64;

constexpr const char* kNoWave = "WAVE not found: this is not WAVE";
constexpr const char* kNoFmt = "fmt  not found: this is not WAVE";
constexpr const char* kBadWaveRate = "sample rate out of range: cannot handle this WAVE";
constexpr const char* kEmptyWaveFrame = "sample frame of 0 bytes: cannot handle this WAVE";
constexpr const char* kBadWaveBytesPerSec = "average bytes per second not positive: cannot handle this WAVE";
constexpr const char* kBadFloatBits = "IEEE float samples of neither 32 nor 64 bits: cannot handle this WAVE";
constexpr const char* kBadExtensible = "format record too short or too long: cannot handle this WAVE";

// Names of the WAVE formats a disc or a rip most often holds, for the line
// that refuses them.
struct FormatName {
  int32_t tag;
  const char* name;
};
constexpr FormatName kFormatNames[] = {
    {0x0002, "Microsoft ADPCM"}, {0x0006, "A-law"},        {0x0007, "mu-law"},     {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},        {0x0050, "MPEG audio"},   {0x0055, "MPEG layer 3"}, {0x00FF, "AAC"},
    {0x2000, "AC-3"},
};

[[noreturn]] void refuse_format(int32_t tag) {
  const char* name = "compressed";
  for (const FormatName& known : kFormatNames)
    if (known.tag == tag) name = known.name;
  char line[160];
  std::snprintf(line, sizeof line,
                "WAVE sound in format 0x%04X (%s): only PCM and IEEE float WAVE can be a movie's sound",
                static_cast<unsigned>(tag), name);
  fatal_error(line);
}

bool sub_format_is(const std::vector<uint8_t>& record, int32_t tag) {
  const uint8_t* guid = record.data() + kSubFormatAt;
  return guid[0] == (tag & 0xFF) && guid[1] == (tag >> 8) &&
         std::equal(std::begin(kSubFormatTail), std::end(kSubFormatTail), guid + 2);
}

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
  const int64_t fmt_size = chunk_size(read_le32(*stream));
  const int64_t fmt_end = kFmtBodyStart + padded(fmt_size);
  format = read_le16(*stream);
  channels = read_le16(*stream);
  rate = read_le32(*stream);
  bytes_per_sec = read_le32(*stream);
  block_align = read_le16(*stream);
  bits = read_le16(*stream);
  take_format(fmt_size);
  seek_to(*stream, fmt_end);

  while (read_be32(*stream) != kDataMark) skip_forward(*stream, padded(chunk_size(read_le32(*stream))));
  const int64_t data_size = chunk_size(read_le32(*stream));
  // A size beyond 2 GB (a stream of unknown length, say) is read until the file ends.
  data_left = static_cast<int32_t>(data_size < kLargestSize ? data_size : kLargestSize);

  if (rate <= 0) fatal_error(kBadWaveRate);
  if (int64_t{channels} * bits / 8 == 0) fatal_error(kEmptyWaveFrame);
  if (bytes_per_sec <= 0) fatal_error(kBadWaveBytesPerSec);
  if (!second_fits(channels, bits, rate)) fatal_error(kBadWaveRate);

  console->print("WAVE, %s %dbits%s %dHz, %.2fsec\n", channel_word(channels), bits, is_float ? " float" : "", rate,
              static_cast<double>(data_size) / bytes_per_sec);
}

void WaveReader::take_format(int64_t fmt_size) {
  if (format == kFormatExtensible) {
    if (fmt_size < kExtensibleBytes || fmt_size > kLargestFormatRecord) fatal_error(kBadExtensible);
    extensible.resize(static_cast<size_t>(fmt_size));
    seek_to(*stream, kFmtBodyStart);
    read_exact(*stream, extensible.data(), static_cast<int32_t>(fmt_size));
    if (sub_format_is(extensible, kFormatFloat)) {
      is_float = true;
    } else if (!sub_format_is(extensible, kFormatPcm)) {
      refuse_format(extensible[kSubFormatAt] | extensible[kSubFormatAt + 1] << 8);
    }
  } else if (format == kFormatFloat) {
    is_float = true;
  } else if (format != kFormatPcm) {
    refuse_format(format);
  }
  if (is_float && bits != kFloatBits && bits != kDoubleBits) fatal_error(kBadFloatBits);
  // Samples wider than a byte fill whole bytes, the unused bits at the
  // bottom: 12-bit samples are read as the 16 they take.
  if (bits > 8) bits = (bits + 7) / 8 * 8;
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
