// The WAVE side of the sound-only jobs: the 44-byte header and the "smpl"
// chunk, laid out for both; and the XA-ADPCM job's header write, with plain stream
// operations, where a failed write or seek ends the process with status 255
// so that a damaged file never counts as a success.
#include <cstdint>
#include <cstdio>

#include "io/byte_order.h"
#include "soundconv/conversion_failure.h"
#include "soundconv/wave_file.h"
#include "soundconv/xa_to_wave.h"

namespace kestrel {

namespace {

constexpr const char* kRiffTag = "RIFF";
constexpr const char* kWaveTag = "WAVE";
constexpr const char* kFmtTag = "fmt ";
constexpr const char* kDataTag = "data";
constexpr const char* kSmplTag = "smpl";

constexpr uint32_t kRiffSizeBeyondData = 36;
constexpr uint32_t kFmtChunkBytes = 16;
constexpr uint32_t kWaveFormatPcm = 1;
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kBytesPerSample = 2;
constexpr uint32_t kNanosecondsPerSecond = 1000000000;
constexpr uint32_t kMidiMiddleC = 60;
constexpr const char* kFactTag = "fact";
constexpr uint32_t kFmtExtendedBytes = 18;
constexpr uint32_t kFactChunkBytes = 4;
constexpr uint32_t kChunkHeader = 8;
constexpr uint32_t kWaveTypeBytes = 4;

struct ByteOut {
  uint8_t* at;
  void tag(const char* four) {
    for (int i = 0; i < 4; ++i) *at++ = static_cast<uint8_t>(four[i]);
  }
  void le16(uint32_t v) { at = store_le16(at, v); }
  void le32(uint32_t v) { at = store_le32(at, v); }
};

void write_all(std::FILE* output, const uint8_t* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, output) != count) fail_conversion(kWriteFailed);
}

}  // namespace

void fill_wave_header(uint8_t* header, int32_t rate, int32_t channels, uint32_t data_bytes, uint32_t trailing_bytes) {
  const uint32_t block_align = static_cast<uint32_t>(channels) * kBytesPerSample;
  ByteOut out{header};
  out.tag(kRiffTag);
  out.le32(data_bytes + kRiffSizeBeyondData + trailing_bytes);
  out.tag(kWaveTag);
  out.tag(kFmtTag);
  out.le32(kFmtChunkBytes);
  out.le16(kWaveFormatPcm);
  out.le16(static_cast<uint32_t>(channels));
  out.le32(static_cast<uint32_t>(rate));
  out.le32(static_cast<uint32_t>(rate) * block_align);  // bytes per second
  out.le16(block_align);
  out.le16(kBitsPerSample);
  out.tag(kDataTag);
  out.le32(data_bytes);
}

int32_t fill_wave_header_of(uint8_t* header, const WaveShape& shape, uint32_t data_bytes, uint32_t trailing_bytes) {
  const bool pcm = shape.format_tag == kWaveFormatPcmTag;
  const uint32_t fmt_bytes = pcm ? kFmtChunkBytes : kFmtExtendedBytes;
  const uint32_t fact_bytes = pcm ? 0 : kChunkHeader + kFactChunkBytes;
  const uint32_t header_bytes = kChunkHeader + kWaveTypeBytes + kChunkHeader + fmt_bytes + fact_bytes + kChunkHeader;
  const uint32_t align = shape.block_align();
  ByteOut out{header};
  out.tag(kRiffTag);
  out.le32(header_bytes - kChunkHeader + data_bytes + (data_bytes & 1) + trailing_bytes);
  out.tag(kWaveTag);
  out.tag(kFmtTag);
  out.le32(fmt_bytes);
  out.le16(shape.format_tag);
  out.le16(static_cast<uint32_t>(shape.channels));
  out.le32(static_cast<uint32_t>(shape.rate));
  out.le32(static_cast<uint32_t>(shape.rate) * align);  // bytes per second
  out.le16(align);
  out.le16(static_cast<uint32_t>(shape.bits));
  if (!pcm) {
    out.le16(0);  // no further format bytes
    out.tag(kFactTag);
    out.le32(kFactChunkBytes);
    out.le32(align != 0 ? data_bytes / align : 0);  // sample frames
  }
  out.tag(kDataTag);
  out.le32(data_bytes);
  return static_cast<int32_t>(header_bytes);
}

void fill_smpl_chunk(uint8_t* chunk, int32_t rate, uint32_t first, uint32_t last, uint32_t type) {
  const uint32_t sample_period = kNanosecondsPerSecond / static_cast<uint32_t>(rate);
  ByteOut out{chunk};
  out.tag(kSmplTag);
  out.le32(kSmplChunkBytes - 8);
  out.le32(0);  // manufacturer
  out.le32(0);  // product
  out.le32(sample_period);
  out.le32(kMidiMiddleC);  // unity note
  out.le32(0);             // pitch fraction
  out.le32(0);             // SMPTE format
  out.le32(0);             // SMPTE offset
  out.le32(1);             // sample loops
  out.le32(0);             // sampler data
  out.le32(0);             // cue point id
  out.le32(type);
  out.le32(first);
  out.le32(last);
  out.le32(0);  // fraction
  out.le32(0);  // play count: without end
}

void write_wave_header(std::FILE* output, int32_t rate, int32_t channels, int32_t data_bytes) {
  uint8_t header[kWaveHeaderBytes];
  fill_wave_header(header, rate, channels, static_cast<uint32_t>(data_bytes), 0);
  // The seek hands the buffered samples to the file first; a failure there is a
  // failed write, not a failed seek.
  if (std::fflush(output) != 0) fail_conversion(kWriteFailed);
  if (std::fseek(output, 0, SEEK_SET) != 0) fail_conversion(kSeekFailed);
  write_all(output, header, sizeof header);
}

}  // namespace kestrel
