// The XA-ADPCM sound-unit decoder and the AIFF 80-bit rate conversion. The
// input is a history (two 32-bit values), a 10-byte rate and any number of
// 128-byte sound groups, decoded unit by unit with the history carried on;
// then the groups, repeated into a run of blocks long enough for the
// decoder's vector lanes, decoded in lanes and plainly, which must agree to
// the byte (whether, mono or stereo, and the groups decoded ahead of each
// guessed segment, from the history's first bytes).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/xa_adpcm.h"
#include "audio/xa_lanes.h"

namespace {

constexpr size_t kHistoryBytes = 8;
constexpr size_t kRateBytes = 10;

constexpr int32_t kRunBlocks = 6;

int32_t be32(const uint8_t* b) {
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

void compare_lanes(const uint8_t* groups, size_t count, int32_t s1, int32_t s2, int32_t channels, int32_t warm) {
  std::vector<uint8_t> blocks(kRunBlocks * kestrel::kXaBlockBytes, 0);
  for (int64_t g = 0; g < int64_t{kRunBlocks} * kestrel::kXaGroupsPerBlock; ++g)
    std::memcpy(const_cast<uint8_t*>(kestrel::xa_group_at(blocks.data(), g)),
                groups + static_cast<size_t>(g) % count * kestrel::kXaGroupBytes, kestrel::kXaGroupBytes);
  kestrel::XaDecoder plain;
  for (int32_t c : {0, 1}) plain.set_history(c, static_cast<int16_t>(s1), static_cast<int16_t>(s2));
  kestrel::XaDecoder lanes = plain;
  const int64_t run_groups = int64_t{kRunBlocks} * kestrel::kXaGroupsPerBlock;
  std::vector<uint8_t> expected(static_cast<size_t>(run_groups) * kestrel::kXaGroupPcmBytes);
  std::vector<uint8_t> got(expected.size());
  plain.decode_groups_quietly(blocks.data(), 0, run_groups, channels, expected.data());
  const int64_t done =
      kestrel::decode_xa_groups_in_lanes(lanes, blocks.data(), run_groups, channels, got.data(), warm).groups;
  lanes.decode_groups_quietly(blocks.data(), done, run_groups - done, channels, got.data());
  if (got != expected) std::abort();
  for (int32_t c = 0; c < channels; ++c)
    if (plain.h1(c) != lanes.h1(c) || plain.h2(c) != lanes.h2(c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHistoryBytes + kRateBytes) return 0;
  int32_t s1 = be32(data);
  int32_t s2 = be32(data + 4);
  const uint8_t* rate = data + kHistoryBytes;
  const double value = kestrel::aiff_extended_to_double(rate);
  // A rate whose exponent a double can hold must come out as a finite number.
  if (kestrel::aiff_extended_fits_double(rate) && !std::isfinite(value)) std::abort();

  const uint8_t* groups = rate + kRateBytes;
  const size_t count = (size - kHistoryBytes - kRateBytes) / kestrel::kXaGroupBytes;
  int16_t samples[kestrel::kXaUnitSamples];
  for (size_t g = 0; g < count; ++g) {
    const uint8_t* group = groups + g * kestrel::kXaGroupBytes;
    for (int unit = 0; unit < kestrel::kXaUnitsPerGroup; ++unit) {
      if (kestrel::decode_xa_unit(group, samples, unit, s1, s2) != kestrel::kXaUnitSamples) std::abort();
      s1 = samples[kestrel::kXaUnitSamples - 1];
      s2 = samples[kestrel::kXaUnitSamples - 2];
    }
  }
  if (count > 0 && (data[0] & 2) != 0)
    compare_lanes(groups, count, be32(data), be32(data + 4), 1 + (data[0] & 1), data[1] % 12);
  return 0;
}
