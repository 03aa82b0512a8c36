/*
 * Writes RIFF WAVE files. riff_wave assembles a fmt chunk, an optional fact chunk and a data
 * chunk. msadpcm_wave_file fills the Microsoft ADPCM format record from the published tables and
 * records the frame count. pcm16_wave_file writes a plain 16-bit record with no fact chunk.
 */
#include "support/msadpcm_wave.h"

#include "support/msadpcm_reference.h"

namespace kestrel::test {

namespace {

constexpr uint32_t kFormatMsAdpcm = 2;
constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kMsAdpcmFormatBytes = 50;
constexpr uint32_t kMsAdpcmExtraBytes = 32;
constexpr uint32_t kMsAdpcmBits = 4;
constexpr uint32_t kCoefficientPairs = 7;

Bytes riff_wave(const Bytes& fmt, const Bytes& fact, const Bytes& data) {
  ByteWriter w;
  const size_t fact_bytes = fact.empty() ? 0 : 8 + fact.size();
  // The RIFF size counts "WAVE" plus each chunk's 8-byte head and body; the pad byte for odd data
  // is left out of it.
  w.tag("RIFF").le32(static_cast<uint32_t>(4 + 8 + fmt.size() + fact_bytes + 8 + data.size())).tag("WAVE");
  w.tag("fmt ").le32(static_cast<uint32_t>(fmt.size())).raw(fmt);
  if (!fact.empty()) w.tag("fact").le32(static_cast<uint32_t>(fact.size())).raw(fact);
  w.tag("data").le32(static_cast<uint32_t>(data.size())).raw(data);
  if (data.size() % 2 != 0) w.u8(0);
  return w.bytes;
}

}  // namespace

Bytes msadpcm_wave_file(int32_t channels, int32_t rate, int32_t block_align, int32_t samples_per_block,
                        int32_t frames, const Bytes& blocks) {
  ByteWriter fmt;
  fmt.le16(kFormatMsAdpcm).le16(static_cast<uint32_t>(channels)).le32(static_cast<uint32_t>(rate));
  // Bytes per second is rate × block_align / samples_per_block, computed in 64 bits. For example,
  // 22050 × 1024 / 2036 truncates to 11089.
  fmt.le32(static_cast<uint32_t>(int64_t{rate} * block_align / samples_per_block));
  fmt.le16(static_cast<uint32_t>(block_align)).le16(kMsAdpcmBits).le16(kMsAdpcmExtraBytes);
  fmt.le16(static_cast<uint32_t>(samples_per_block)).le16(kCoefficientPairs);
  for (uint32_t k = 0; k < kCoefficientPairs; ++k)
    fmt.le16(static_cast<uint32_t>(kPublishedCoef1[k])).le16(static_cast<uint32_t>(kPublishedCoef2[k]));
  // 18 base bytes, 4 for samples per block and pair count, and 28 of coefficients make 50. Any
  // other size yields an empty file.
  if (fmt.size() != kMsAdpcmFormatBytes) return {};
  ByteWriter fact;
  fact.le32(static_cast<uint32_t>(frames));
  return riff_wave(fmt.bytes, fact.bytes, blocks);
}

Bytes pcm16_wave_file(int32_t channels, int32_t rate, const Bytes& pcm) {
  ByteWriter fmt;
  fmt.le16(kFormatPcm).le16(static_cast<uint32_t>(channels)).le32(static_cast<uint32_t>(rate));
  // A 16-byte PCM record with no extension size field.
  fmt.le32(static_cast<uint32_t>(rate * channels * 2)).le16(static_cast<uint32_t>(channels * 2)).le16(16);
  return riff_wave(fmt.bytes, {}, pcm);
}

}  // namespace kestrel::test
