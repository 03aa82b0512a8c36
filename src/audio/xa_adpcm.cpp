#include "audio/xa_adpcm.h"

#include <bit>
#include <cstdio>

namespace kestrel {

namespace {

constexpr int kParameterBase = 4;  // byte 4 + unit holds the parameters the decoder uses
constexpr int kSampleRowsBase = 16;
constexpr int kSampleRowBytes = 4;
constexpr int kLargestRange = 12;
constexpr int kFilterCount = 4;
constexpr int32_t kFilterScale = 256;
constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;
constexpr int32_t kExtendedBias = 16383;
constexpr int32_t kDoubleBias = 1023;

// Prediction weights in units of 1/256: K0 for the previous sample, K1 for the one before.
constexpr int32_t kWeightPrevious[kFilterCount] = {0, 240, 460, 392};
constexpr int32_t kWeightBefore[kFilterCount] = {0, 0, -208, -220};

int32_t as_int16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// Units 0 to 3 keep their first parameter copy in bytes 0 to 3, units 4 to 7 in
// bytes 8 to 11; the second copy is always 4 bytes further on.
void check_parameter_copies(const uint8_t* group, int unit) {
  const int first = (unit / 4) * 8 + unit % 4;
  if (group[first] != group[first + 4]) std::fputs(kXaParameterWarning, stderr);
}

}  // namespace

int xa_shift(const uint8_t* group, int unit) {
  const int range = group[kParameterBase + unit] & 0x0F;
  // Ranges above 12 would mean a negative shift; such units decode unscaled.
  return range > kLargestRange ? 0 : kLargestRange - range;
}

int xa_filter(const uint8_t* group, int unit) {
  check_parameter_copies(group, unit);
  const int filter = group[kParameterBase + unit] >> 4;
  // Only four filters exist; an unknown number decodes without prediction.
  return filter < kFilterCount ? filter : 0;
}

int xa_nibble(const uint8_t* group, int unit, int i) {
  const uint8_t byte = group[kSampleRowsBase + kSampleRowBytes * i + unit / 2];
  const int nibble = (unit % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
  return nibble < 8 ? nibble : nibble - 16;
}

int decode_xa_unit(const uint8_t* group, int16_t* samples, int unit, int32_t s1, int32_t s2) {
  const int shift = xa_shift(group, unit);
  const int filter = xa_filter(group, unit);
  const int32_t k0 = kWeightPrevious[filter];
  const int32_t k1 = kWeightBefore[filter];
  int32_t previous = as_int16(s1);
  int32_t before = as_int16(s2);
  for (int i = 0; i < kXaUnitSamples; ++i) {
    // The weighted sum is divided as a whole, truncating toward zero.
    const int32_t prediction = (previous * k0 + before * k1) / kFilterScale;
    int32_t value = xa_nibble(group, unit, i) * (int32_t{1} << shift) + prediction;
    if (value < kSampleMin) value = kSampleMin;
    if (value > kSampleMax) value = kSampleMax;
    samples[i] = static_cast<int16_t>(value);
    before = previous;
    previous = value;
  }
  return kXaUnitSamples;
}

double aiff_extended_to_double(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  const uint64_t sign = v >> 63;
  const uint64_t exponent = (v >> 48) & 0x7FFF;
  const uint64_t exponent_top = exponent >> 14;
  const uint64_t exponent_low = exponent & 0x3FF;
  const uint64_t mantissa = v & ((uint64_t{1} << 47) - 1);  // explicit integer bit dropped
  const uint64_t bits = (sign << 63) | (exponent_top << 62) | (exponent_low << 52) | (mantissa << 5);
  return std::bit_cast<double>(bits);
}

bool aiff_extended_fits_double(const uint8_t* bytes) {
  const int32_t exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
  return exponent >= kExtendedBias - kDoubleBias + 1 && exponent <= kExtendedBias + kDoubleBias;
}

}  // namespace kestrel
