// The plain conversion of a FILM sound chunk, byte by byte as the format
// describes it, kept as the yardstick for the product's faster one.
#pragma once

#include <cstdint>

namespace kestrel::test {

// Converts the whole frames (`whole` bytes) of the raw chunk `r` of `length`
// bytes into `o`: 16-bit big-endian planes (stereo: split at length / 2, the
// second plane first in each frame) into little-endian interleaved samples,
// signed 8-bit samples into unsigned ones.
void convert_film_chunk_reference(const uint8_t* r, uint8_t* o, int32_t length, int32_t whole, int32_t channels,
                                  int32_t bits);

}  // namespace kestrel::test
