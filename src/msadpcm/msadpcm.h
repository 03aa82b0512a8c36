// Microsoft ADPCM (WAVE format tag 2): block geometry, tables and an encoder
// that chooses each block's predictor by trying all seven.
//
// src/msadpcm/ stands on io/ and audio/ (the sound's format and PCM form).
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

// The same encoding, which also stores in `decoded` the samples a decoder
// rebuilds from the block (samples-per-block frames, interleaved), so that
// decoders can be held against the encoder's own arithmetic. Returns 1.
int encode_msadpcm_block_traced(const AudioSource& source, std::FILE* out, const uint8_t* pcm,
                                int16_t* decoded);

// The reason the encoder cannot take this sound (it codes one or two channels
// of 8-bit or 16-bit samples), or nullptr when it can.
const char* msadpcm_unsupported(const AudioSource& source);

}  // namespace kestrel
