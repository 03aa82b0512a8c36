// Speed of the XA-ADPCM decoder per 2324-byte block, mono (eight units one
// after the other) and stereo (four left/right pairs side by side), on blocks
// of pseudo-random units with every filter and ranges 4..12; and of runs of
// 32 blocks as the sound-only job decodes them (in vector lanes where the
// processor has them).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "audio/xa_adpcm.h"

namespace {

// 64 blocks per iteration. decode_runs takes them as two runs of kRunBlocks.
constexpr int kBlocks = 64;
constexpr int kRunBlocks = 32;

std::vector<uint8_t> make_blocks() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kBlocks) * kestrel::kXaBlockBytes);
  uint32_t state = 1;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  // Each group's unit parameters are overwritten after the random fill, so filters and ranges are
  // set deliberately rather than random.
  for (int g = 0; g < kBlocks * kestrel::kXaGroupsPerBlock; ++g) {
    uint8_t* group = bytes.data() + (g / kestrel::kXaGroupsPerBlock) * kestrel::kXaBlockBytes +
                     (g % kestrel::kXaGroupsPerBlock) * kestrel::kXaGroupBytes;
    for (int u = 0; u < 8; ++u) {
      // The high nibble cycles through 0 to 3 as u and g change, and the low nibble is 4 + (0..8),
      // giving ranges 4 to 12.
      const auto parameter = static_cast<uint8_t>(((u + g) % 4) << 4 | (4 + (u * 3 + g) % 9));
      // Each unit's parameter is stored twice, 4 bytes apart, and both copies match: unit 5 goes
      // to bytes 9 and 13.
      group[(u / 4) * 8 + u % 4] = parameter;
      group[(u / 4) * 8 + u % 4 + 4] = parameter;
    }
  }
  return bytes;
}

void count_blocks(benchmark::State& state) {
  const double samples = static_cast<double>(kestrel::kXaSamplesPerBlock) * kBlocks;
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(kBlocks) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // ns/sample is the inverted rate over kXaSamplesPerBlock * kBlocks samples per iteration.
  state.counters["ns/sample"] = benchmark::Counter(samples * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void decode_blocks(benchmark::State& state) {
  const bool stereo = state.range(0) == 2;
  const std::vector<uint8_t> blocks = make_blocks();
  // Buffers one unit long, reused by every unit. The PCM itself is discarded.
  int16_t left[kestrel::kXaUnitSamples] = {};
  int16_t right[kestrel::kXaUnitSamples] = {};
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      for (int g = 0; g < kestrel::kXaGroupsPerBlock; ++g) {
        const uint8_t* group = blocks.data() + b * kestrel::kXaBlockBytes + g * kestrel::kXaGroupBytes;
        for (int unit = 0; unit < kestrel::kXaUnitsPerGroup; unit += 2) {
          if (stereo) {
            // Entries 27 and 26, left by the previous unit, serve as each channel's history, so
            // the units chain across groups and blocks.
            kestrel::decode_xa_unit_pair(group, unit, left, left[27], left[26], right, right[27], right[26]);
          } else {
            // Mono decodes two units one after the other into the same buffer. The second takes
            // its history from what the first wrote.
            kestrel::decode_xa_unit(group, left, unit, left[27], left[26]);
            kestrel::decode_xa_unit(group, left, unit + 1, left[27], left[26]);
          }
          benchmark::DoNotOptimize(left);
          benchmark::DoNotOptimize(right);
        }
      }
    }
  }
  count_blocks(state);
}

void decode_runs(benchmark::State& state) {
  const auto channels = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> blocks = make_blocks();
  // Room for one run at 2 bytes per sample, reused by both runs.
  std::vector<uint8_t> pcm(static_cast<size_t>(kRunBlocks) * kestrel::kXaSamplesPerBlock * 2);
  kestrel::XaDecoder decoder;
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; b += kRunBlocks) {
      // The same decoder carries on across runs and iterations.
      decoder.decode_blocks_quietly(blocks.data() + b * kestrel::kXaBlockBytes, kRunBlocks, channels, pcm.data());
      benchmark::DoNotOptimize(pcm.data());
    }
  }
  count_blocks(state);
}

}  // namespace

BENCHMARK(decode_blocks)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(decode_runs)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
