// One row of a decoded picture (R G B, as the decoder paints it) turned into
// a row of an uncompressed AVI picture (B G R). Decoded pictures make files of
// 200 MB a minute, and this turn touches every byte of them: where the
// processor has SSSE3 it goes sixteen bytes at a time, with the same bytes as
// the plain turn, which the tests keep as the reference.
#pragma once

#include <cstdint>

namespace kestrel {

// Writes `pixels` pixels of `from` (R G B) to `to` (B G R).
void rgb_row_to_bgr(const uint8_t* from, uint8_t* to, int32_t pixels);
// The plain turn, pixel by pixel.
void rgb_row_to_bgr_plain(const uint8_t* from, uint8_t* to, int32_t pixels);

}  // namespace kestrel
