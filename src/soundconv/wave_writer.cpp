// The WAVE side of the sound-only job: 16-bit PCM and the 44-byte header, written with plain stream operations; a failed write or seek ends the
// process with status 255 so that a damaged file never counts as a success.
#include <cstdint>
#include <cstdio>

#include "io/byte_order.h"
#include "soundconv/conversion_failure.h"
#include "soundconv/xa_to_wave.h"

namespace kestrel {

namespace {

constexpr const char* kRiffTag = "RIFF";
constexpr const char* kWaveTag = "WAVE";
constexpr const char* kFmtTag = "fmt ";
constexpr const char* kDataTag = "data";

constexpr int kWaveHeaderBytes = 44;
constexpr uint32_t kRiffSizeBeyondData = 36;
constexpr uint32_t kFmtChunkBytes = 16;
constexpr uint32_t kWaveFormatPcm = 1;
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kBytesPerSample = 2;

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

void write_pcm(std::FILE* output, const uint8_t* pcm, int32_t bytes) {
  write_all(output, pcm, static_cast<size_t>(bytes));
}

void write_wave_header(std::FILE* output, int32_t rate, int32_t channels, int32_t data_bytes) {
  const uint32_t data = static_cast<uint32_t>(data_bytes);
  const uint32_t block_align = static_cast<uint32_t>(channels) * kBytesPerSample;
  uint8_t header[kWaveHeaderBytes];
  ByteOut out{header};
  out.tag(kRiffTag);
  out.le32(data + kRiffSizeBeyondData);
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
  out.le32(data);
  // The seek hands the buffered samples to the file first; a failure there is a
  // failed write, not a failed seek.
  if (std::fflush(output) != 0) fail_conversion(kWriteFailed);
  if (std::fseek(output, 0, SEEK_SET) != 0) fail_conversion(kSeekFailed);
  write_all(output, header, sizeof header);
}

}  // namespace kestrel
