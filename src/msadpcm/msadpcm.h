// Microsoft ADPCM (WAVE format tag 2): block geometry, tables and an encoder
// that chooses each block's predictor by trying all seven.
//
// src/msadpcm/ stands on io/ and audio/ (the sound's format and PCM form).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/audio_source.h"
#include "io/helper_thread.h"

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

// The geometry of the blocks of one sound, and the form of its PCM.
struct BlockShape {
  int32_t channels;
  int32_t bits;    // 8 or 16
  int32_t frames;  // samples per block
  int32_t align;   // bytes per block
};

// True when this processor runs the predictor trials in vector lanes (x86
// with AVX2).
bool msadpcm_lanes_available();

// Encodes whole sound chunks: the blocks of a chunk are independent, so they
// are shared out among threads, each block into its own slot; where the
// processor has the vector unit for it (`lanes`), the seven trials of a channel
// run side by side in vector lanes. The bytes are those of
// encode_msadpcm_block, block for block, however many threads and whichever
// way.
struct MsAdpcmEncoder {
  // `threads` counts the caller: with 1 no helper thread is started.
  MsAdpcmEncoder(const AudioSource& source, int32_t threads, bool lanes = msadpcm_lanes_available());

  // Encodes `blocks` blocks of samples-per-block frames from `pcm` (the
  // source's output form) into `into`, block-align bytes each.
  void encode(const uint8_t* pcm, int32_t blocks, uint8_t* into);
  // The same in two halves: start() sets the helpers to work and returns, so
  // that the caller can go on with other work; wait() has the caller take the
  // blocks still left and returns once all are encoded. `pcm` and `into` must
  // stay until then.
  void start(const uint8_t* pcm, int32_t blocks, uint8_t* into);
  void wait();

 private:
  void take_units();

  BlockShape shape;
  bool use_lanes;
  const uint8_t* job_pcm = nullptr;
  uint8_t* job_into = nullptr;
  int32_t job_blocks = 0;
  int32_t unit_blocks = 1;  // blocks a thread takes at a time
  int32_t units = 0;
  std::atomic<int32_t> next_unit{0};
  int32_t helpers_started = 0;
  std::vector<std::unique_ptr<HelperThread>> helpers;  // last: ended before the job they work on
};

// The reason the encoder cannot take this sound (it codes one or two channels
// of 8-bit or 16-bit samples), or nullptr when it can.
const char* msadpcm_unsupported(const AudioSource& source);

}  // namespace kestrel
