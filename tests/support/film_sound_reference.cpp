/*
 * Converts one FILM sound chunk byte by byte: big-endian 16-bit planes become little-endian
 * interleaved samples, and signed 8-bit samples become unsigned. Only the first `whole` output
 * bytes are written.
 */
#include "support/film_sound_reference.h"

namespace kestrel::test {

void convert_film_chunk_reference(const uint8_t* r, uint8_t* o, int32_t length, int32_t whole, int32_t channels,
                                  int32_t bits) {
  const int32_t h = length / 2;
  if (bits == 16 && channels == 2) {
    // Each pass writes one four-byte stereo frame, and i steps by 2 through each plane. With whole
    // 8 the passes are i 0 and 2, filling o[0..7].
    for (int32_t i = 0; 2 * i + 3 < whole; i += 2) {
      o[2 * i] = r[h + i + 1];
      o[2 * i + 1] = r[h + i];
      o[2 * i + 2] = r[i + 1];
      o[2 * i + 3] = r[i];
    }
  } else if (bits == 16) {
    for (int32_t i = 0; i + 1 < whole; i += 2) {
      o[i] = r[i + 1];
      o[i + 1] = r[i];
    }
  } else if (channels == 2) {
    for (int32_t j = 0; 2 * j + 1 < whole; ++j) {
      // Adding 128 and truncating to a byte flips signed to unsigned, so 0x80 (-128) becomes 0.
      o[2 * j] = static_cast<uint8_t>(r[h + j] + 128);
      o[2 * j + 1] = static_cast<uint8_t>(r[j] + 128);
    }
  } else {
    for (int32_t j = 0; j < whole; ++j) o[j] = static_cast<uint8_t>(r[j] + 128);
  }
}

}  // namespace kestrel::test
