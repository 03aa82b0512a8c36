// Microsoft ADPCM (WAVE format tag 2): block geometry, tables and an encoder
// that chooses each block's predictor by trying all seven.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/audio_source.h"

namespace kestrel {

inline constexpr int kMsAdpcmPredictors = 7;
extern const int16_t msadpcm_coef1[kMsAdpcmPredictors];
extern const int16_t msadpcm_coef2[kMsAdpcmPredictors];
extern const int16_t msadpcm_adaptation[16];

uint16_t msadpcm_block_align(const AudioSource& source);
int32_t msadpcm_samples_per_block(const AudioSource& source);

// Encodes samples-per-block frames from `pcm` (the source's output form) into
// one block of block-align bytes written to `out`. Returns 1.
int encode_msadpcm_block(const AudioSource& source, std::FILE* out, const uint8_t* pcm);

}  // namespace kestrel
