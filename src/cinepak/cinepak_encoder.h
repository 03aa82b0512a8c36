// The Cinepak encoder: pictures in, standard Cinepak frames out (flag byte 0
// on key frames, 1 on the others), as the Saturn's player takes them: at most
// two strips, each with its own V4 and V1 codebooks, sent whole on key
// frames and updated, whole or entry by entry, on the others. Every choice
// (skip a block, paint it with one V1 entry or four V4 entries, send a
// codebook entry) weighs the squared error it saves against the bits it
// costs, at the rate control's price `lambda`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel {

// The kinds of vectors a frame may use: both (chosen block by block), or one
// kind only, for players that reject frames that mix them.
enum class CinepakBlocks : int32_t { Mixed, V4, V1 };

inline constexpr int32_t kCinepakSaturnStrips = 2;

struct CinepakEncoderSettings {
  int32_t width = 0;   // a multiple of 4
  int32_t height = 0;  // a multiple of 4
  int32_t strips = kCinepakSaturnStrips;
  CinepakBlocks blocks = CinepakBlocks::Mixed;
  int32_t threads = 1;  // strips are encoded side by side; the bytes are the same for any count
};

// What the rate control asks of one frame.
struct CinepakFrameRequest {
  bool key = false;
  bool scene_cut = false;  // codebooks are trained afresh, not from the last frame's
  double lambda = 1.0;     // squared error one bit is worth
  int64_t target_bytes = 0;  // the size to aim at, by a price within lambda_range of lambda; 0: lambda as it is
  double lambda_range = 1.0;
  double least_lambda = 0.0;  // the aim never takes the price below this
  int64_t codebook_bytes = 0;  // what a key frame's codebooks may take at most; 0: no bound
  int64_t max_bytes = 0;   // the frame is made to fit (by a higher lambda) when it can; 0: no bound
};

struct CinepakEncoder {
  explicit CinepakEncoder(const CinepakEncoderSettings& settings);
  ~CinepakEncoder();
  CinepakEncoder(const CinepakEncoder&) = delete;
  CinepakEncoder& operator=(const CinepakEncoder&) = delete;

  // Encodes one picture (width x height, R G B, rows top first) as the next
  // frame; the frame stays valid until the next call.
  const std::vector<uint8_t>& encode(const uint8_t* rgb, const CinepakFrameRequest& request);

  // True when `rgb` is so unlike the last picture encoded that its codebooks
  // should be trained afresh, in a key frame (and for the first picture).
  bool scene_cut(const uint8_t* rgb) const;

  // The picture a decoder shows after the last frame (R G B, rows top first).
  const uint8_t* picture() const;
  // The last frame's squared error against its picture, over R, G and B.
  double last_error() const;
  // The price the last frame was made at (above the request's when it had to fit).
  double last_lambda() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace kestrel
