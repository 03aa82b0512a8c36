// The Cinepak encoder's frames per second at 320x224: a textured picture
// panning (every block coded, codebooks updated each frame) and still (most
// blocks skipped), on one thread and on two (one per strip).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cinepak/cinepak_stream.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 224;
constexpr int32_t kSceneWidth = 640;

// A wide picture of smooth colour and fine texture to pan over.
std::vector<uint8_t> make_scene() {
  std::vector<uint8_t> scene(static_cast<size_t>(kSceneWidth * kHeight * 3));
  uint32_t noise = 1;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kSceneWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const auto grain = static_cast<int32_t>((noise >> 16) & 0x1F);
      uint8_t* p = &scene[static_cast<size_t>((y * kSceneWidth + x) * 3)];
      p[0] = static_cast<uint8_t>((x * 255 / kSceneWidth + (x / 16 % 2) * grain) & 0xFF);
      p[1] = static_cast<uint8_t>((y + grain) & 0xFF);
      p[2] = static_cast<uint8_t>(((x ^ y) & 0x7F) + 64);
    }
  return scene;
}

void encode_frames(benchmark::State& state) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  const int32_t step = static_cast<int32_t>(state.range(1));  // pixels the picture moves per frame
  const std::vector<uint8_t> scene = make_scene();
  kestrel::CinepakStreamSettings settings;
  settings.encoder.width = kWidth;
  settings.encoder.height = kHeight;
  settings.encoder.threads = threads;
  settings.rate.frames_per_second = 24.0;
  settings.rate.video_bytes_per_second = 250 * 1024;
  settings.rate.key_interval = 48;
  kestrel::CinepakStream stream(settings);
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth * kHeight * 3));
  int32_t offset = 0;
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t i = 0; i < kWidth * 3; ++i)
        picture[static_cast<size_t>(y * kWidth * 3 + i)] = scene[static_cast<size_t>((y * kSceneWidth + offset) * 3 + i)];
    offset = (offset + step) % (kSceneWidth - kWidth);
    benchmark::DoNotOptimize(stream.encode(picture.data()).data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(encode_frames)->Args({1, 4})->Args({2, 4})->Args({2, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
