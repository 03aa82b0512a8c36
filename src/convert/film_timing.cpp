#include "convert/film_timing.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "io/strict_io.h"

namespace kestrel {

namespace {

// kestrel's AVIs: the period in microseconds, the FILM's shortest frame (at
// most 25 ticks) as the period.
constexpr uint32_t kMicrosecondRate = 1000000;
constexpr int32_t kLongestPeriodTicks = 25;
constexpr int64_t kMicroseconds = 1000000;
constexpr double kFastestFrameRate = 1000.0;
constexpr int64_t kLargestTicks = std::numeric_limits<int32_t>::max();

constexpr const char* kNoFrameRate = "AVI frame rate of 0: cannot time this movie";
constexpr const char* kFrameRateRange = "AVI frame rate out of range: cannot time this movie";
constexpr const char* kTooLong = "AVI too long: its frames' durations do not fit a FILM's table";

// The time base with at most 25 ticks a period whose period kestrel's reader
// turns into `microseconds`, as it does: ticks x 1000000 / time base,
// truncated. The most ticks a period first: the finest time base.
bool microsecond_time_base(uint32_t microseconds, FilmTiming& timing) {
  if (microseconds == 0) return false;
  for (int32_t ticks = kLongestPeriodTicks; ticks >= 1; --ticks) {
    const int64_t guess = ticks * kMicroseconds / microseconds;
    for (int64_t base = std::max<int64_t>(guess, 1); base <= guess + 1; ++base) {
      if (base < ticks || base > kLargestTicks) continue;
      if (ticks * kMicroseconds / base == microseconds) {
        timing.timescale = static_cast<int32_t>(base);
        timing.period_ticks = ticks;
        timing.from_microseconds = true;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

FilmTiming film_timing_of(const AviMovie& avi) {
  const AviVideoFormat& v = avi.video;
  if (v.rate == 0 || v.scale == 0) fatal_error(kNoFrameRate);
  if (static_cast<double>(v.rate) / v.scale > kFastestFrameRate) fatal_error(kFrameRateRange);
  FilmTiming timing;
  if (v.rate != kMicrosecondRate || !microsecond_time_base(v.scale, timing)) {
    const uint32_t common = std::gcd(v.rate, v.scale);
    const uint32_t base = v.rate / common;
    const uint32_t period = v.scale / common;
    if (base > kLargestTicks || period > kLargestTicks) fatal_error(kFrameRateRange);
    timing.timescale = static_cast<int32_t>(base);
    timing.period_ticks = static_cast<int32_t>(period);
  }
  timing.durations.reserve(avi.frames.size());
  for (const AviFrame& frame : avi.frames) {
    const int64_t ticks = int64_t{frame.repeats} * timing.period_ticks;
    if (ticks > kLargestTicks) fatal_error(kTooLong);
    timing.durations.push_back(static_cast<int32_t>(ticks));
  }
  return timing;
}

namespace {

// The AVI writer's own arithmetic, step by step, in the same double
// operations: the time of the pictures and of the sound written so far, and
// the index's carried remainder.
struct Replay {
  double timescale;
  double period;  // ticks
  double video_time = 0.0;
  double sound_time = 0.0;
  double index_time = 0.0;
  size_t next_sound = 0;
};

}  // namespace

bool fit_durations_to_layout(const AviMovie& avi, int32_t frame_bytes, int32_t rate, FilmTiming& timing) {
  const size_t frames = avi.frames.size();
  if (frames == 0 || frame_bytes <= 0 || rate <= 0) return false;
  // Which frames have a sound chunk right before them in the movie data.
  std::vector<bool> sound_before(frames, false);
  size_t chunk = 0;
  for (size_t i = 0; i < frames; ++i) {
    int32_t before = 0;
    while (chunk < avi.sound_chunks.size() && avi.sound_chunks[chunk].offset < avi.frames[i].offset) {
      ++chunk;
      ++before;
    }
    if (before > 1) return false;
    sound_before[i] = before == 1;
  }
  std::vector<double> chunk_seconds;
  for (const AviChunkRef& c : avi.sound_chunks)
    chunk_seconds.push_back(static_cast<double>(c.size) / (static_cast<double>(frame_bytes) * rate));

  Replay r{static_cast<double>(timing.timescale), static_cast<double>(timing.period_ticks)};
  std::vector<int32_t> fitted(frames);
  const int64_t period = timing.period_ticks;
  for (size_t i = 0; i < frames; ++i) {
    const int64_t repeats = avi.frames[i].repeats;
    // The last frame is held to the end of the sound: its repeats may hold
    // more than its own duration.
    const bool last = i + 1 == frames;
    const int64_t lowest = last ? period : std::max<int64_t>(period, (repeats - 1) * period);
    const int64_t highest = std::min<int64_t>(kLargestTicks, (repeats + 1) * period + 1);
    bool found = false;
    for (int64_t ticks = lowest; ticks <= highest && !found; ++ticks) {
      Replay next = r;
      const double seconds = static_cast<double>(ticks) / r.timescale;
      next.video_time += seconds;
      const bool chunk_now = next.next_sound < chunk_seconds.size() && next.sound_time <= next.video_time;
      if (chunk_now != sound_before[i]) continue;
      if (chunk_now) next.sound_time += chunk_seconds[next.next_sound++];
      double held = seconds;
      if (last) {
        while (next.next_sound < chunk_seconds.size()) next.sound_time += chunk_seconds[next.next_sound++];
        if (next.video_time < next.sound_time) held += next.sound_time - next.video_time;
      }
      next.index_time += held;
      const double periods = r.timescale * next.index_time / r.period;
      int64_t n = static_cast<int64_t>(periods);
      if (n <= 0) n = 1;
      if (n != repeats) continue;
      next.index_time -= static_cast<double>(n) * r.period / r.timescale;
      r = next;
      fitted[i] = static_cast<int32_t>(ticks);
      found = true;
    }
    if (!found) return false;
  }
  // The reader takes the shortest frame as the period, when under 25 ticks.
  if (timing.period_ticks < kLongestPeriodTicks &&
      std::find(fitted.begin(), fitted.end(), timing.period_ticks) == fitted.end())
    return false;
  timing.durations = std::move(fitted);
  return true;
}

}  // namespace kestrel
