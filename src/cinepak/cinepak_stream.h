// A movie's pictures into Cinepak frames at a rate: key frames at the first
// picture, at cuts and at least every key interval; the price of a bit
// (lambda) steered so that the frames' bytes average what the rate leaves
// the video, and no run of frames one second long holds more than the rate
// allows. The price moves a little from frame to frame, never in jumps, so
// that the quality stays even; only a frame that would break the second's
// bound is made at a higher price.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "cinepak/cinepak_encoder.h"

namespace kestrel {

struct CinepakRateSettings {
  double frames_per_second = 24.0;   // above 0
  int64_t video_bytes_per_second = 0;  // the video's share of the rate: the bound on any second's frames
  int32_t key_interval = 48;         // frames between key frames at most (1: every frame a key frame)
};

struct CinepakRateControl {
  explicit CinepakRateControl(const CinepakRateSettings& settings);

  // What the next frame should be.
  CinepakFrameRequest next(bool scene_cut) const;
  // The next frame came out `bytes` long at price `lambda`.
  void record(int64_t bytes, double lambda, bool key);

  CinepakRateSettings settings;
  int32_t window = 1;          // frames in a second, rounded up
  double target = 0.0;         // bytes a frame should average
  double lambda;
  int32_t since_key = 0;       // frames since the last key frame
  bool first = true;
  std::deque<int64_t> recent;  // the last window - 1 frames' sizes
  int64_t recent_bytes = 0;
  int64_t last_key_bytes = 0;
  double spent = 0.0;          // bytes over the target so far (under: negative)
};

struct CinepakStreamSettings {
  CinepakEncoderSettings encoder;
  CinepakRateSettings rate;
};

struct CinepakStream {
  explicit CinepakStream(const CinepakStreamSettings& settings);

  // Encodes the next picture (R G B, rows top first); the frame stays valid
  // until the next call.
  const std::vector<uint8_t>& encode(const uint8_t* rgb);
  bool last_key() const { return key; }

  CinepakEncoder encoder;
  CinepakRateControl rate;
  bool key = false;
};

}  // namespace kestrel
