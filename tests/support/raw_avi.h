// An AVI of uncompressed pictures, as editors export it, for the encoder's
// tests and fuzz seeds: BI_RGB of 24 bits, rows bottom first and padded to 4
// bytes, an idx1 index, no sound. The pictures move, so that inter frames
// have work to do.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel::test {

// Picture `frame` of the AVI below: R G B, rows top first.
std::vector<uint8_t> uncompressed_avi_picture(int32_t width, int32_t height, int32_t frames, int32_t frame);

std::vector<uint8_t> uncompressed_avi(int32_t width, int32_t height, int32_t frames, int32_t frames_per_second);

}  // namespace kestrel::test
