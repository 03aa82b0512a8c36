// The XA-ADPCM sound-unit decoder and the AIFF 80-bit rate conversion. The
// input is a history (two 32-bit values), a 10-byte rate and any number of
// 128-byte sound groups, decoded unit by unit with the history carried on.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "audio/xa_adpcm.h"

namespace {

constexpr size_t kHistoryBytes = 8;
constexpr size_t kRateBytes = 10;

int32_t be32(const uint8_t* b) {
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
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
  return 0;
}
