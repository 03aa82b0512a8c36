// Speed of the Microsoft ADPCM block encoder, in sample frames per second,
// on speech-like sound (a drifting tone with noise), mono and stereo.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "io/console.h"
#include "msadpcm/msadpcm.h"

namespace {

// Blocks encoded per timed iteration.
constexpr int32_t kBlocks = 64;

// Builds interleaved 16-bit little-endian PCM. The tone has amplitude 12000 at 300 Hz (350 Hz on
// the second channel) for a 22050 rate, and a slow sine shifts its pitch by up to 10%. The noise
// takes the top 12 bits of the generator, 0 to 4095, minus 2048. The peak, 12000 + 2047 = 14047,
// stays inside int16_t range.
std::vector<uint8_t> make_pcm(int32_t frames, int32_t channels) {
  std::vector<uint8_t> pcm;
  uint32_t noise = 12345;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      noise = noise * 1664525u + 1013904223u;
      const double tone = 12000 * std::sin(2 * std::numbers::pi * (300 + 50 * ch) * f / 22050.0 * (1 + 0.1 * std::sin(f / 5000.0)));
      // The cast through int16_t then uint16_t gives the two's-complement bit pattern that is
      // split into bytes.
      const auto v = static_cast<uint16_t>(static_cast<int16_t>(tone + static_cast<double>(noise >> 20) - 2048));
      pcm.push_back(static_cast<uint8_t>(v & 0xFF));
      pcm.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return pcm;
}

void encode_blocks(benchmark::State& state) {
  kestrel::Console console = kestrel::Console::quiet();
  kestrel::AudioSource source(console);
  source.channels = static_cast<int32_t>(state.range(0));
  source.bits = 16;
  source.rate = 22050;
  // The frames per block come from the source's settings, and the PCM holds exactly kBlocks blocks
  // of them.
  const int32_t frames = kestrel::msadpcm_samples_per_block(source);
  const std::vector<uint8_t> pcm = make_pcm(frames * kBlocks, source.channels);
  // Written blocks go to /dev/null. Timing then includes the write call but keeps nothing.
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  // Bytes of PCM per block: frames times the source's frame size. Block b starts at b times this.
  const size_t block_pcm = static_cast<size_t>(frames * source.frame_size());
  for (auto _ : state) {
    for (int32_t b = 0; b < kBlocks; ++b)
      benchmark::DoNotOptimize(kestrel::encode_msadpcm_block(source, sink, pcm.data() + b * block_pcm));
  }
  std::fclose(sink);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames) * kBlocks * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// A sound chunk's blocks through the chunk encoder on one thread, with the
// plain trial (lanes 0) and with the trials in vector lanes (lanes 1, where the
// processor has them).
void encode_chunk(benchmark::State& state) {
  kestrel::Console console = kestrel::Console::quiet();
  kestrel::AudioSource source(console);
  source.channels = static_cast<int32_t>(state.range(0));
  source.bits = 16;
  source.rate = 22050;
  const bool lanes = state.range(1) != 0;
  // The lanes variant is skipped rather than quietly timing the plain trial twice.
  if (lanes && !kestrel::msadpcm_lanes_available()) {
    state.SkipWithError("no vector lanes on this processor");
    return;
  }
  const int32_t frames = kestrel::msadpcm_samples_per_block(source);
  const std::vector<uint8_t> pcm = make_pcm(frames * kBlocks, source.channels);
  std::vector<uint8_t> blocks(static_cast<size_t>(kBlocks) * kestrel::msadpcm_block_align(source));
  // The 1 is the thread count ("on one thread"), and `lanes` picks the vector trial.
  kestrel::MsAdpcmEncoder encoder(source, 1, lanes);
  for (auto _ : state) {
    encoder.encode(pcm.data(), kBlocks, blocks.data());
    benchmark::DoNotOptimize(blocks.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames) * kBlocks * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(encode_blocks)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(encode_chunk)->ArgNames({"channels", "lanes"})->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMicrosecond);
