// The CRI ADX arithmetic, written plainly from the format's definition: the
// reference the product's decoder is held against.
#pragma once

#include <cstdint>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

struct AdxPredictor {
  int32_t coef1;
  int32_t coef2;
};

// z = cos(2 pi f / r); a = sqrt(2) - z; b = sqrt(2) - 1;
// c = (a - sqrt((a + b)(a - b))) / b; coef1 = floor(c 8192), coef2 = floor(-c^2 4096).
// `rounded` rounds to the nearest instead, as ffmpeg's ADX codec does.
AdxPredictor adx_reference_predictor(int32_t cutoff, uint32_t rate, bool rounded = false);

// How a decoder reads a frame's scale: ADX steps by scale + 1; ffmpeg's ADX
// codec (encoder and decoder alike) by the scale itself, with rounded
// coefficients.
struct AdxConvention {
  int32_t step_offset = 1;
  bool rounded_coefficients = false;
};

// Decodes a whole ADX file: from the copyright offset + 4, group by group,
// s = n * (scale + 1) + ((coef1 * h1 + coef2 * h2) >> 12), clamped to 16 bits,
// until the header's sample count (the last group giving only the frames still
// due; a count of 0 gives no length), a group with a scale's top bit set, or
// the last whole group. Interleaved samples.
std::vector<int16_t> adx_reference_decode(const Bytes& file, AdxConvention convention = {});

}  // namespace kestrel::test
