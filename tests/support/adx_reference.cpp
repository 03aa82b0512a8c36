/*
 * Decodes ADX files separately from the product's decoder. It reads the header fields at fixed
 * big-endian offsets and derives the two predictor coefficients from the cutoff and rate. It then
 * walks groups of one 18-byte frame per channel and expands each frame to 32 samples using that
 * channel's own two-sample history. The samples come out interleaved by channel.
 */
#include "support/adx_reference.h"

#include <cmath>

namespace kestrel::test {

namespace {

// Reads `width` bytes at `at` as one big-endian value, so 0x12 0x34 with width 2 gives 0x1234;
// there is no bounds check, so at + width must lie within b.
uint32_t be(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

}  // namespace

AdxPredictor adx_reference_predictor(int32_t cutoff, uint32_t rate, bool rounded) {
  const double pi = std::acos(-1.0);
  const double z = std::cos(2.0 * pi * cutoff / rate);
  const double a = std::sqrt(2.0) - z;
  const double b = std::sqrt(2.0) - 1.0;
  const double c = (a - std::sqrt((a + b) * (a - b))) / b;
  // Decoding shifts by 12, so coef1 is 2c and coef2 is -c² in units of 1/4096; the prediction is
  // then about 2c·h1 - c²·h2.
  if (rounded) return {static_cast<int32_t>(std::lrint(c * 8192.0)), static_cast<int32_t>(std::lrint(-c * c * 4096.0))};
  return {static_cast<int32_t>(std::floor(c * 8192.0)), static_cast<int32_t>(std::floor(-c * c * 4096.0))};
}

std::vector<int16_t> adx_reference_decode(const Bytes& file, AdxConvention convention) {
  // The data starts 4 bytes past the offset stored at bytes 2–3, so a stored 0x1E puts the first
  // group at 0x22.
  const size_t data_at = be(file, 2, 2) + 4;
  const int channels = file[7];
  const uint32_t rate = be(file, 8, 4);
  // A stored count of zero becomes UINT32_MAX, so only an end mark or the last whole group stops
  // decoding.
  const uint32_t count = be(file, 12, 4) != 0 ? be(file, 12, 4) : UINT32_MAX;
  const AdxPredictor p =
      adx_reference_predictor(static_cast<int32_t>(be(file, 16, 2)), rate, convention.rounded_coefficients);
  const size_t group = 18 * static_cast<size_t>(channels);
  std::vector<int32_t> h1(static_cast<size_t>(channels), 0);
  std::vector<int32_t> h2(static_cast<size_t>(channels), 0);
  std::vector<int16_t> out;
  uint32_t frames = 0;
  for (size_t at = data_at; at + group <= file.size() && frames < count; at += group) {
    bool end_mark = false;
    // If any channel's frame has the top bit of its scale set, decoding stops before that group.
    for (int ch = 0; ch < channels; ++ch) end_mark = end_mark || (file[at + 18 * static_cast<size_t>(ch)] & 0x80) != 0;
    if (end_mark) break;
    std::vector<std::vector<int16_t>> decoded(static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) {
      const size_t frame = at + 18 * static_cast<size_t>(ch);
      const int32_t scale = static_cast<int32_t>(be(file, frame, 2));
      const auto c = static_cast<size_t>(ch);
      for (int i = 0; i < 32; ++i) {
        const uint8_t byte = file[frame + 2 + static_cast<size_t>(i / 2)];
        // Each byte holds two 4-bit values, high nibble first; 0xF2 gives 15 and 2, and the sign
        // step below turns 15 into -1.
        int32_t n = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
        if (n >= 8) n -= 16;
        // The step is scale + step_offset, so with the default offset of 1 a scale of 0 still
        // steps by 1.
        int32_t s = n * (scale + convention.step_offset) + ((p.coef1 * h1[c] + p.coef2 * h2[c]) >> 12);
        if (s < -32768) s = -32768;
        if (s > 32767) s = 32767;
        h2[c] = h1[c];
        h1[c] = s;
        decoded[c].push_back(static_cast<int16_t>(s));
      }
    }
    // The sample count cuts the last group short: a count of 40 takes 32 frames from the first
    // group and 8 from the second.
    for (int i = 0; i < 32 && frames < count; ++i, ++frames)
      for (int ch = 0; ch < channels; ++ch) out.push_back(decoded[static_cast<size_t>(ch)][static_cast<size_t>(i)]);
  }
  return out;
}

}  // namespace kestrel::test
