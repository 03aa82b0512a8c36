// The CRI ADX encoder: standard ADX (encoding 3, 18-byte frames of 32 four-bit
// values behind a 16-bit scale) with the usual 500 Hz high-pass predictor,
// the inverse of the decoder in audio/adx.h: each frame's scale is the one
// the largest error of the prediction from the sound itself asks for, and its
// values are chosen against the decoder's own history, as the decoder will
// rebuild the sound. (Trying further scales around it gained a few tenths of
// a dB at one and a half times the time.)
#pragma once

#include <cstdint>
#include <vector>

#include "audio/adx.h"

namespace kestrel {

inline constexpr int32_t kAdxEncoderCutoff = 500;
inline constexpr int32_t kAdxEncodedVersion = 3;
// Signature, copyright offset, the fixed fields, no loop, and "(c)CRI".
inline constexpr int32_t kAdxEncodedHeaderBytes = 36;
inline constexpr int32_t kAdxSampleCountAt = 12;

// The step of one channel's frame of 32 samples, every `stride`-th value
// from `samples` on: the largest error of the prediction from the sound
// itself (x1, x2: its two samples before the frame, moved on past it),
// spread over the seven steps of the positive values.
int32_t adx_frame_step(const int16_t* samples, int32_t stride, AdxCoefficients c, int32_t& x1, int32_t& x2);
// One channel's frame coded plainly at `step` from the decoder's history h1,
// h2 (moved on past it): its 18 bytes, scale first, into `frame`.
void adx_code_frame(const int16_t* samples, int32_t stride, int32_t step, AdxCoefficients c, int32_t& h1, int32_t& h2,
                    uint8_t* frame);

// Writes the kAdxEncodedHeaderBytes of an ADX header for the sound.
void write_adx_header(uint8_t* into, int32_t channels, uint32_t rate, uint32_t sample_frames);

struct AdxEncoder {
  AdxCoefficients coefficients{0, 0};
  int32_t channels = 1;  // 1 or 2
  // Each channel's last two decoded samples, as the decoder will have them,
  // and last two samples of the sound, for the first guess at a scale.
  int32_t h1[2] = {0, 0};
  int32_t h2[2] = {0, 0};
  int32_t x1[2] = {0, 0};
  int32_t x2[2] = {0, 0};
  // The lanes' record of each group coded (audio/adx_encoder_lanes.h), kept
  // from one run to the next.
  std::vector<int32_t> lanes_kept;

  static AdxEncoder make(int32_t channels, uint32_t rate);
  // Encodes one group: 32 sample frames of interleaved 16-bit samples into
  // channels x 18 bytes (left frame, then right).
  void encode_group(const int16_t* frames, uint8_t* group);
  // Encodes `count` groups one after another, as encode_group does.
  void encode_groups(const int16_t* frames, int32_t count, uint8_t* groups);
};

}  // namespace kestrel
