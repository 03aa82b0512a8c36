// Speed of the CRI ADX decoder per group, mono and stereo, on groups of
// pseudo-random values with scales of every size, as the ADX into WAVE job
// decodes them: a piece of 1024 groups through decode_groups (in vector lanes
// where the processor has them), and the same groups plainly, one chain per
// channel (the two channels' chains side by side).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/adx.h"

namespace {

constexpr int kGroups = 1024;

std::vector<uint8_t> make_groups(int channels) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kGroups) * kestrel::kAdxFrameBytes * static_cast<size_t>(channels));
  uint32_t state = 1;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  // Scales of 0 to 15 (random values drift far under the predictor: larger
  // steps would clamp them all the time, which real sound does not), no end mark.
  for (size_t at = 0; at < bytes.size(); at += kestrel::kAdxFrameBytes) {
    bytes[at] = 0;
    bytes[at + 1] &= 0x0F;
  }
  return bytes;
}

// Times `decode` on the groups of the benchmark's channel count, one piece
// of PCM over and over.
template <typename Decode>
void time_decoding(benchmark::State& state, Decode decode) {
  const auto channels = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> groups = make_groups(channels);
  std::vector<uint8_t> pcm(static_cast<size_t>(kGroups) * kestrel::kAdxFrameSamples * 2 * static_cast<size_t>(channels));
  kestrel::AdxDecoder decoder;
  decoder.coefficients = kestrel::adx_coefficients(500, 44100);
  decoder.channels = channels;
  for (auto _ : state) {
    decode(decoder, groups.data(), pcm.data());
    benchmark::DoNotOptimize(pcm.data());
  }
  const double samples = static_cast<double>(kGroups) * kestrel::kAdxFrameSamples * channels;
  state.counters["ns/sample"] = benchmark::Counter(samples * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void decode_groups(benchmark::State& state) {
  time_decoding(state, [](kestrel::AdxDecoder& decoder, const uint8_t* groups, uint8_t* pcm) {
    decoder.decode_groups(groups, kGroups, int64_t{kGroups} * kestrel::kAdxFrameSamples, pcm);
  });
}

void decode_plainly(benchmark::State& state) {
  time_decoding(state, [](kestrel::AdxDecoder& decoder, const uint8_t* groups, uint8_t* pcm) {
    decoder.decode_whole_groups(groups, kGroups, pcm);
  });
}

}  // namespace

BENCHMARK(decode_groups)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(decode_plainly)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
