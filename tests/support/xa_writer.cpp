/*
 * Encodes 16-bit samples into XA-ADPCM groups and blocks. Every filter and range is tried on each
 * unit, and the one with the least squared error against the input is kept. The decoded history
 * carries from unit to unit for each channel. The file also builds uniform groups, the 80-bit
 * extended float that AIFF uses for a rate, and AIFF files with an APCM chunk of blocks.
 */
#include "support/xa_writer.h"

#include <cmath>
#include <limits>

#include "audio/xa_adpcm.h"

namespace kestrel::test {

namespace {

constexpr int kFilters = 4;
constexpr int kRanges = 13;
constexpr int32_t kK0[kFilters] = {0, 240, 460, 392};
constexpr int32_t kK1[kFilters] = {0, 0, -208, -220};

struct UnitChoice {
  int8_t nibbles[kXaUnitSamples];
  XaHistory history;
  double error = 0;
};

// Encodes with one filter and range, tracking the decoder's arithmetic exactly.
UnitChoice try_unit(const int16_t* samples, XaHistory start, int filter, int range) {
  UnitChoice c;
  c.history = start;
  // Range 12 gives a step of 1 and range 0 a step of 4096. The nibble is the rounded remaining
  // error in steps, held to -8..7.
  const int32_t step = int32_t{1} << (12 - range);
  for (int i = 0; i < kXaUnitSamples; ++i) {
    const int32_t prediction = (c.history.s1 * kK0[filter] + c.history.s2 * kK1[filter]) / 256;
    const double wanted = static_cast<double>(samples[i] - prediction) / step;
    int32_t n = static_cast<int32_t>(std::lround(wanted));
    if (n < -8) n = -8;
    if (n > 7) n = 7;
    int32_t value = n * step + prediction;
    if (value < -32768) value = -32768;
    if (value > 32767) value = 32767;
    c.nibbles[i] = static_cast<int8_t>(n);
    const double diff = static_cast<double>(value - samples[i]);
    c.error += diff * diff;
    // History advances with the clamped value the decoder will rebuild, not the input sample, so
    // later predictions match decoding.
    c.history.s2 = c.history.s1;
    c.history.s1 = value;
  }
  return c;
}

void put_parameters(uint8_t* group, int unit, uint8_t parameter) {
  // Each unit's parameter goes into two header bytes: units 0-3 into bytes 0-3 and 4-7, units 4-7
  // into bytes 8-11 and 12-15. That way the reference decoder's group[4 + unit] finds a copy for
  // every unit.
  const int first = (unit / 4) * 8 + unit % 4;
  group[first] = parameter;
  group[first + 4] = parameter;
}

void put_nibble(uint8_t* group, int unit, int i, int nibble) {
  // Sample i of a unit sits in byte 16 + 4*i + unit/2. Even units take the low nibble, and the
  // other half of the byte is kept.
  uint8_t& byte = group[16 + 4 * i + unit / 2];
  const auto bits = static_cast<uint8_t>(nibble & 0x0F);
  byte = unit % 2 == 0 ? static_cast<uint8_t>((byte & 0xF0) | bits) : static_cast<uint8_t>((byte & 0x0F) | (bits << 4));
}

}  // namespace

void encode_xa_unit(uint8_t* group, int unit, const int16_t* samples, XaHistory& history) {
  UnitChoice best;
  best.error = std::numeric_limits<double>::infinity();
  int best_parameter = 0;
  for (int filter = 0; filter < kFilters; ++filter) {
    // All 52 pairs are tried. The strict comparison keeps the earliest of equal errors, that is
    // the lowest filter and then the lowest range.
    for (int range = 0; range < kRanges; ++range) {
      const UnitChoice c = try_unit(samples, history, filter, range);
      if (c.error < best.error) {
        best = c;
        best_parameter = (filter << 4) | range;
      }
    }
  }
  put_parameters(group, unit, static_cast<uint8_t>(best_parameter));
  for (int i = 0; i < kXaUnitSamples; ++i) put_nibble(group, unit, i, best.nibbles[i]);
  history = best.history;
}

Bytes encode_xa_blocks(const std::vector<int16_t>& pcm, int channels) {
  const size_t per_block = kXaSamplesPerBlock;
  // Samples are padded with zeros to whole blocks; an empty input gives no blocks and an empty
  // result.
  const size_t blocks = (pcm.size() + per_block - 1) / per_block;
  std::vector<int16_t> padded(pcm);
  padded.resize(blocks * per_block, 0);
  Bytes out(blocks * kXaBlockBytes, 0);
  XaHistory history[2];
  int16_t unit_samples[kXaUnitSamples];
  size_t next = 0;  // index into padded, in file order
  for (size_t b = 0; b < blocks; ++b) {
    for (int g = 0; g < kXaGroupsPerBlock; ++g) {
      uint8_t* group = &out[b * kXaBlockBytes + static_cast<size_t>(g) * kXaGroupBytes];
      if (channels == 2) {
        // Stereo input is interleaved. Each pair of units takes the next 2 * kXaUnitSamples
        // samples, left into the even unit and right into the odd one, each channel with its own
        // history across groups and blocks.
        for (int pair = 0; pair < 4; ++pair) {
          for (int ch = 0; ch < 2; ++ch) {
            for (int j = 0; j < kXaUnitSamples; ++j)
              unit_samples[j] = padded[next + 2 * static_cast<size_t>(j) + static_cast<size_t>(ch)];
            encode_xa_unit(group, 2 * pair + ch, unit_samples, history[ch]);
          }
          next += 2 * kXaUnitSamples;
        }
      } else {
        for (int unit = 0; unit < kXaUnitsPerGroup; ++unit) {
          for (int j = 0; j < kXaUnitSamples; ++j) unit_samples[j] = padded[next + static_cast<size_t>(j)];
          encode_xa_unit(group, unit, unit_samples, history[0]);
          next += kXaUnitSamples;
        }
      }
    }
  }
  return out;
}

Bytes xa_group(uint8_t parameter, uint8_t nibble) {
  Bytes group(kXaGroupBytes, 0);
  for (int p = 0; p < 16; ++p) group[static_cast<size_t>(p)] = parameter;
  // Every header byte holds the parameter and every data byte holds the nibble in both halves, so
  // all units decode alike.
  const auto both = static_cast<uint8_t>((nibble & 0x0F) | ((nibble & 0x0F) << 4));
  for (int b = 16; b < kXaGroupBytes; ++b) group[static_cast<size_t>(b)] = both;
  return group;
}

std::array<uint8_t, 10> extended_bytes(double value) {
  std::array<uint8_t, 10> out{};
  if (value == 0) return out;
  const bool negative = value < 0;
  int exp2 = 0;
  // value = 2m * 2^(exp2 - 1), so the biased exponent is 16383 + exp2 - 1, and m * 2^64 puts the
  // leading 1 in bit 63. For example, 1.0 gives 3F FF 80 00 00 00 00 00 00 00.
  const double m = std::frexp(std::fabs(value), &exp2);  // m in [0.5, 1)
  const auto mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
  const uint32_t exponent = static_cast<uint32_t>(16383 + exp2 - 1) | (negative ? 0x8000u : 0u);
  out[0] = static_cast<uint8_t>(exponent >> 8);
  out[1] = static_cast<uint8_t>(exponent);
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(mantissa >> (56 - 8 * i));
  return out;
}

Bytes XaAiffRecipe::build() const {
  // A channel count of 0 counts as 1 for the default frame count. That count ignores any partial
  // block at the end of blocks.
  const int64_t channel_count = channels == 0 ? 1 : channels;
  const int64_t frames = sample_frames >= 0
                             ? sample_frames
                             : static_cast<int64_t>(blocks.size() / kXaBlockBytes) * kXaSamplesPerBlock / channel_count;
  // The default APCM size covers its two 32-bit fields and the blocks, but not the trailer.
  const int64_t apcm_bytes = apcm_size >= 0 ? apcm_size : 8 + static_cast<int64_t>(blocks.size());
  ByteWriter w;
  w.tag(form.c_str()).be32(0).tag(form_type.c_str());
  w.tag(comm.c_str()).be32(comm_size).be16(channels).be32(static_cast<uint32_t>(frames)).be16(sample_bits);
  for (uint8_t b : rate) w.u8(b);
  if (comm_size > 18) w.zeros(comm_size - 18);
  if (comm_size % 2 == 1) w.u8(0);
  w.tag(apcm.c_str()).be32(static_cast<uint32_t>(apcm_bytes)).be32(apcm_unused).be32(block_size);
  w.raw(blocks).raw(trailer);
  // The form size covers everything after its own field.
  const auto form_size = static_cast<uint32_t>(w.size() - 8);
  for (int i = 0; i < 4; ++i) w.bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(form_size >> (24 - 8 * i));
  return w.bytes;
}

}  // namespace kestrel::test
