#include "cinepak/cinepak_stream.h"

#include <algorithm>

namespace kestrel {

namespace {

// The frames aim below the bound, so that a key frame finds room in its
// second without starving the frames around it.
constexpr double kTargetShare = 0.85;
// What a key frame aims at, and the most any frame takes, in average frames.
constexpr double kKeyShare = 3.0;
constexpr double kKeyCodebookShare = 0.5;
constexpr double kMostInterShare = 2.0;
constexpr double kMostKeyShare = 4.0;
constexpr double kFirstLambda = 1.0;
// How far the price may move from one frame to the next (the first frame's
// is free to find its level), and how strongly the movie's bytes over or
// under the target so far (in seconds of it) move the next frame's aim.
constexpr double kLambdaRange = 2.0;
constexpr double kFirstLambdaRange = 1.0e4;
constexpr double kDrift = 0.5;
constexpr double kLeastAim = 0.5;
constexpr double kMostAim = 1.5;
// Below this price a bit buys no error a viewer sees.
constexpr double kLeastLambda = 0.5;

}  // namespace

CinepakRateControl::CinepakRateControl(const CinepakRateSettings& rate_settings)
    : settings(rate_settings), lambda(kFirstLambda) {
  int32_t frames = 1;
  while (frames < settings.frames_per_second) ++frames;
  window = frames;
  target = static_cast<double>(settings.video_bytes_per_second) * kTargetShare / settings.frames_per_second;
}

CinepakFrameRequest CinepakRateControl::next(bool scene_cut) const {
  CinepakFrameRequest request;
  // A key frame must fit the second it ends: one that would not (judged by
  // the last) waits for a frame that has room, as the bound comes first.
  const int64_t room = settings.video_bytes_per_second - recent_bytes;
  const int32_t until_due = settings.key_interval - 1 - since_key;
  request.key = first || ((scene_cut || until_due <= 0) && last_key_bytes <= room);
  request.scene_cut = first || scene_cut;
  request.lambda = lambda;
  request.least_lambda = kLeastLambda;
  request.lambda_range = first ? kFirstLambdaRange : kLambdaRange;
  const double aim = std::clamp(1.0 - kDrift * spent / (target * window), kLeastAim, kMostAim);
  request.target_bytes = static_cast<int64_t>(target * aim * (request.key ? kKeyShare : 1.0));
  // A key frame's codebooks take at most half of its aim.
  if (request.key) request.codebook_bytes = static_cast<int64_t>(static_cast<double>(request.target_bytes) * kKeyCodebookShare);
  // Inter frames leave room for the key frames due within the second (two
  // where key frames come more often than once a second, while two fit in
  // half of it: past that the inter frames would starve).
  int64_t reserve = 0;
  if (!request.key)
    for (int32_t due = until_due; due < window; due += std::max(1, settings.key_interval)) reserve += last_key_bytes;
  reserve = std::min(reserve, std::max(last_key_bytes, settings.video_bytes_per_second / 2));
  const double most = request.key ? kMostKeyShare : kMostInterShare;
  request.max_bytes = std::max<int64_t>(1, std::min(room - reserve, static_cast<int64_t>(target * most)));
  return request;
}

void CinepakRateControl::record(int64_t bytes, double used_lambda, bool key) {
  since_key = key ? 0 : since_key + 1;
  if (key) last_key_bytes = bytes;
  // A key frame costs more by nature: its price is not where the next frame
  // starts, unless it is the first.
  // A price raised to fit the second's bound is not kept beyond the range.
  if (first) lambda = std::max(kLeastLambda, used_lambda);
  else if (!key) lambda = std::max(kLeastLambda, std::min(used_lambda, lambda * kLambdaRange));
  first = false;
  spent += static_cast<double>(bytes) - target * (key ? kKeyShare : 1.0);
  recent.push_back(bytes);
  recent_bytes += bytes;
  while (static_cast<int32_t>(recent.size()) > window - 1) {
    recent_bytes -= recent.front();
    recent.pop_front();
  }
}

CinepakStream::CinepakStream(const CinepakStreamSettings& settings) : encoder(settings.encoder), rate(settings.rate) {}

const std::vector<uint8_t>& CinepakStream::encode(const uint8_t* rgb) {
  const CinepakFrameRequest request = rate.next(encoder.scene_cut(rgb));
  const std::vector<uint8_t>& frame = encoder.encode(rgb, request);
  key = request.key;
  rate.record(static_cast<int64_t>(frame.size()), encoder.last_lambda(), key);
  return frame;
}

}  // namespace kestrel
