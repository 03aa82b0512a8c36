// Test-side Microsoft ADPCM helpers: the published tables written out again,
// a decoder with the format's reference arithmetic (prediction by arithmetic
// shift, a delta as wide as it grows), and a driver that encodes a whole PCM
// buffer block by block through the product encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_source.h"
#include "support/files.h"

namespace kestrel::test {

// The published coefficient pairs and adaptation factors, kept apart from the
// product's tables so that a slip there shows up here.
extern const int32_t kPublishedCoef1[7];
extern const int32_t kPublishedCoef2[7];
extern const int32_t kPublishedAdaptation[16];

// An AudioSource with only the fields the encoder reads.
AudioSource msadpcm_source(int32_t channels, int32_t bits, int32_t rate);

struct EncodedStream {
  Bytes blocks;                 // the blocks, back to back
  std::vector<int16_t> traced;  // the encoder's own reconstruction, interleaved
  int32_t frames = 0;           // frames covered by the blocks
};

// Encodes every whole block of `pcm` (the source's output form).
EncodedStream encode_msadpcm_stream(const AudioSource& source, const Bytes& pcm);

// A plain block encoder kept as the yardstick for the product's: the same
// rules written channel by channel. With `forced_predictor` 0..6 every channel
// uses that predictor; with -1 each channel takes its best by trial.
Bytes encode_msadpcm_block_reference(const AudioSource& source, const uint8_t* pcm, int32_t forced_predictor = -1);

// Decodes back-to-back blocks with the reference arithmetic.
std::vector<int16_t> decode_msadpcm_reference(const Bytes& blocks, int32_t channels, int32_t block_align,
                                              int32_t samples_per_block, int32_t* widest_delta = nullptr);

}  // namespace kestrel::test
