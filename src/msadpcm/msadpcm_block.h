// The parts of a Microsoft ADPCM block shared by the two ways of choosing its
// predictors: the plain trial in msadpcm.cpp and the trial in vector lanes in
// msadpcm_lanes.cpp. Internal to the folder.
#pragma once

#include <cstdint>

#include "msadpcm/msadpcm.h"

namespace kestrel {

inline constexpr int kMaxChannels = 2;
inline constexpr int32_t kHeaderFrames = 2;  // frames carried whole in the block header
inline constexpr int32_t kHeaderBytesPerChannel = 7;
inline constexpr int32_t kDeltaFloor = 16;
inline constexpr int kCoefShift = 8;
inline constexpr int kAdaptShift = 8;
inline constexpr int kErrorShift = 7;
inline constexpr int32_t kCodeMin = -8;
inline constexpr int32_t kCodeMax = 7;
inline constexpr int32_t kSampleMin = -32768;
inline constexpr int32_t kSampleMax = 32767;
// The largest block: mono at the largest block size of 1024 bytes.
inline constexpr int32_t kMaxBlockFrames = (1024 - kHeaderBytesPerChannel) * 2 + kHeaderFrames;

// What the trial settles for a block: per channel the predictor and the
// initial delta, plus the two header frames.
struct BlockPlan {
  int32_t predictor[kMaxChannels] = {};
  int32_t initial_delta[kMaxChannels] = {};
  int32_t first[kMaxChannels] = {};   // frame 0
  int32_t second[kMaxChannels] = {};  // frame 1
};

int32_t predict(int32_t coef1, int32_t coef2, int32_t a, int32_t b);
// One channel of the block at `pcm` as signed 16-bit values.
void read_channel(const uint8_t* pcm, const BlockShape& shape, int32_t channel, int32_t* s);
// The initial delta of predictor k, from the block's first five frames.
int32_t initial_delta(const int32_t* s, int k);
// Writes the block header; returns the position behind it.
uint8_t* put_header(uint8_t* at, const BlockPlan& plan, int32_t channels);

// Encodes `count` blocks from `pcm` into `into`, block-align bytes each, with
// the seven predictor trials of every channel side by side in vector lanes.
// Only when msadpcm_lanes_available().
void encode_blocks_in_lanes(const uint8_t* pcm, const BlockShape& shape, int32_t count, uint8_t* into);

}  // namespace kestrel
