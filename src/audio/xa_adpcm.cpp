#include "audio/xa_adpcm.h"

#include "audio/xa_lanes.h"
#include "io/byte_order.h"

#include <bit>
#include <cstdio>

namespace kestrel {

namespace {

constexpr int kParameterBase = 4;  // byte 4 + unit holds the parameters the decoder uses
constexpr int kLargestRange = 12;
constexpr int32_t kFilterScale = 256;
constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;
constexpr int32_t kExtendedBias = 16383;
constexpr int32_t kDoubleBias = 1023;

int32_t as_int16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// Units 0 to 3 keep their first parameter copy in bytes 0 to 3, units 4 to 7 in
// bytes 8 to 11; the second copy is always 4 bytes further on.
bool copies_differ(const uint8_t* group, int unit) {
  const int first = (unit / 4) * 8 + unit % 4;
  return group[first] != group[first + 4];
}

void check_parameter_copies(const uint8_t* group, int unit) {
  if (copies_differ(group, unit)) warn_xa_parameters(nullptr, 1);
}

}  // namespace

int xa_shift(const uint8_t* group, int unit) {
  const int range = group[kParameterBase + unit] & 0x0F;
  // Ranges above 12 would mean a negative shift; such units decode unscaled.
  return range > kLargestRange ? 0 : kLargestRange - range;
}

int xa_filter(const uint8_t* group, int unit) {
  check_parameter_copies(group, unit);
  return xa_filter_quietly(group, unit);
}

int xa_filter_quietly(const uint8_t* group, int unit) {
  const int filter = group[kParameterBase + unit] >> 4;
  // Only four filters exist; an unknown number decodes without prediction.
  return filter < kXaFilterCount ? filter : 0;
}

int xa_damaged_units(const uint8_t* block) {
  int damaged = 0;
  for (int g = 0; g < kXaGroupsPerBlock; ++g)
    for (int unit = 0; unit < kXaUnitsPerGroup; ++unit)
      if (copies_differ(block + g * kXaGroupBytes, unit)) ++damaged;
  return damaged;
}

void warn_xa_parameters(Console* console, int count) {
  for (int i = 0; i < count; ++i) {
    if (console != nullptr) {
      console->warn(kXaParameterWarning);
      continue;
    }
    // The progress count on standard output is not flushed frame by frame
    // unless a terminal shows it; flushing it here keeps the warning in its
    // place when both streams go to one file.
    std::fflush(stdout);
    std::fputs(kXaParameterWarning, stderr);
  }
}

int xa_nibble(const uint8_t* group, int unit, int i) {
  const uint8_t byte = group[kXaSampleRowsBase + kXaSampleRowBytes * i + unit / 2];
  const int nibble = (unit % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
  return nibble < 8 ? nibble : nibble - 16;
}

namespace {

// One unit's nibbles, sign-extended and scaled by its range, gathered before the
// filter runs: this part has no dependency from sample to sample, so it stays
// out of the filter's chain.
void scale_nibbles(const uint8_t* group, int unit, int shift, int32_t* scaled) {
  const uint8_t* row = group + kXaSampleRowsBase + unit / 2;
  const int high = (unit % 2) * 4;
  for (int i = 0; i < kXaUnitSamples; ++i) {
    // Moving the nibble to the top of a byte and shifting back sign-extends it.
    const auto top = static_cast<int8_t>(static_cast<uint8_t>((row[kXaSampleRowBytes * i] >> high) << 4));
    scaled[i] = (int32_t{top} >> 4) * (int32_t{1} << shift);
  }
}

// The filter of one channel: each sample depends on the two before it, so this
// chain sets the decoder's speed. The weighted sum is divided as a whole,
// truncating toward zero. Clamping is rare in real sound, so it is a branch the
// processor predicts rather than work on the chain.
struct XaFilter {
  int32_t k0;
  int32_t k1;
  int32_t previous;
  int32_t before;

  XaFilter(const uint8_t* group, int unit, int32_t s1, int32_t s2, bool warn)
      : previous(as_int16(s1)), before(as_int16(s2)) {
    const int filter = warn ? xa_filter(group, unit) : xa_filter_quietly(group, unit);
    k0 = kXaWeightPrevious[filter];
    k1 = kXaWeightBefore[filter];
  }

  int16_t next(int32_t scaled) {
    int32_t value = scaled + (previous * k0 + before * k1) / kFilterScale;
    if (value < kSampleMin || value > kSampleMax) [[unlikely]]
      value = value < kSampleMin ? kSampleMin : kSampleMax;
    before = previous;
    previous = value;
    return static_cast<int16_t>(value);
  }
};

}  // namespace

namespace {

int decode_unit(const uint8_t* group, int16_t* samples, int unit, int32_t s1, int32_t s2, bool warn) {
  const int shift = xa_shift(group, unit);
  XaFilter filter(group, unit, s1, s2, warn);
  int32_t scaled[kXaUnitSamples];
  scale_nibbles(group, unit, shift, scaled);
  for (int i = 0; i < kXaUnitSamples; ++i) samples[i] = filter.next(scaled[i]);
  return kXaUnitSamples;
}

int decode_unit_pair(const uint8_t* group, int unit, int16_t* left, int32_t l1, int32_t l2, int16_t* right, int32_t r1,
                     int32_t r2, bool warn) {
  // Left first, as when the two units are decoded one after the other, so that
  // the parameter warnings come in the same order.
  const int left_shift = xa_shift(group, unit);
  XaFilter left_filter(group, unit, l1, l2, warn);
  const int right_shift = xa_shift(group, unit + 1);
  XaFilter right_filter(group, unit + 1, r1, r2, warn);
  int32_t left_scaled[kXaUnitSamples];
  int32_t right_scaled[kXaUnitSamples];
  scale_nibbles(group, unit, left_shift, left_scaled);
  scale_nibbles(group, unit + 1, right_shift, right_scaled);
  // The two channels' chains are independent: run side by side, the processor
  // overlaps them.
  for (int i = 0; i < kXaUnitSamples; ++i) {
    left[i] = left_filter.next(left_scaled[i]);
    right[i] = right_filter.next(right_scaled[i]);
  }
  return kXaUnitSamples;
}

}  // namespace

int decode_xa_unit(const uint8_t* group, int16_t* samples, int unit, int32_t s1, int32_t s2) {
  return decode_unit(group, samples, unit, s1, s2, true);
}

int decode_xa_unit_pair(const uint8_t* group, int unit, int16_t* left, int32_t l1, int32_t l2, int16_t* right,
                        int32_t r1, int32_t r2) {
  return decode_unit_pair(group, unit, left, l1, l2, right, r1, r2, true);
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

void XaDecoder::decode_group(const uint8_t* group, int32_t channels, uint8_t* pcm, bool warn) {
  uint8_t* out = pcm;
  if (channels == 2) {
    for (int unit = 0; unit < kXaUnitsPerGroup; unit += 2) {
      decode_unit_pair(group, unit, left, left[27], left[26], right, right[27], right[26], warn);
      for (int j = 0; j < kXaUnitSamples; ++j) {
        store_le16(out, static_cast<uint16_t>(left[j]));
        store_le16(out + 2, static_cast<uint16_t>(right[j]));
        out += 4;
      }
    }
  } else {
    for (int unit = 0; unit < kXaUnitsPerGroup; ++unit) {
      decode_unit(group, left, unit, left[27], left[26], warn);
      for (int j = 0; j < kXaUnitSamples; ++j, out += 2) store_le16(out, static_cast<uint16_t>(left[j]));
    }
  }
}

// The warnings of a block are all alike and nothing else is printed while it
// is decoded: they are given together, once per damaged unit.
int32_t XaDecoder::decode_block(const uint8_t* block, int32_t channels, uint8_t* pcm) {
  for (int g = 0; g < kXaGroupsPerBlock; ++g)
    decode_group(block + g * kXaGroupBytes, channels, pcm + g * kXaGroupPcmBytes, false);
  warn_xa_parameters(console, xa_damaged_units(block));
  return kXaSamplesPerBlock * 2;
}

void XaDecoder::decode_groups_quietly(const uint8_t* blocks, int64_t first, int64_t count, int32_t channels,
                                      uint8_t* pcm) {
  for (int64_t g = first; g < first + count; ++g)
    decode_group(xa_group_at(blocks, g), channels, pcm + g * kXaGroupPcmBytes, false);
}

int32_t XaDecoder::decode_blocks_quietly(const uint8_t* blocks, int32_t count, int32_t channels, uint8_t* pcm) {
  const int64_t groups = int64_t{count} * kXaGroupsPerBlock;
  const int64_t in_lanes = decode_xa_groups_in_lanes(*this, blocks, groups, channels, pcm).groups;
  decode_groups_quietly(blocks, in_lanes, groups - in_lanes, channels, pcm);
  return count * kXaSamplesPerBlock * 2;
}

}  // namespace kestrel
