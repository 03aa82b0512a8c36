// Wraps Microsoft ADPCM blocks in a WAVE file (format tag 2, the 50-byte
// format record with the seven published coefficient pairs, a fact chunk) so
// that other programs can decode them.
#pragma once

#include <cstdint>

#include "support/files.h"

namespace kestrel::test {

Bytes msadpcm_wave_file(int32_t channels, int32_t rate, int32_t block_align, int32_t samples_per_block,
                        int32_t frames, const Bytes& blocks);

// A 16-bit PCM WAVE file of interleaved samples.
Bytes pcm16_wave_file(int32_t channels, int32_t rate, const Bytes& pcm);

}  // namespace kestrel::test
