// Speed of fetch on movie sound: one second at a time, as the AVI writer asks,
// from FILM sound chunks (planar big-endian or signed 8-bit) into little-endian
// interleaved PCM. The chunks sit in a temporary file, read through a byte
// source, so each refill also pays its seek and read, as in a conversion.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "io/byte_source.h"
#include "io/console.h"

namespace {

constexpr int32_t kRate = 22050;
constexpr int32_t kChunkFrames = 1470;  // a 15 frames per second movie's chunk
constexpr int32_t kChunks = 150;        // ten seconds

void fetch_film_sound(benchmark::State& state) {
  const auto channels = static_cast<int32_t>(state.range(0));
  const auto bits = static_cast<int32_t>(state.range(1));
  const int32_t chunk_bytes = kChunkFrames * channels * bits / 8;
  std::string path = (std::filesystem::temp_directory_path() / "kestrel-fetch-XXXXXX").string();
  const int fd = mkstemp(path.data());
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(chunk_bytes));
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
  std::vector<kestrel::SampleEntry> table;
  bool written = true;
  for (int32_t c = 0; c < kChunks; ++c) {
    table.push_back({c * chunk_bytes, chunk_bytes, kestrel::kSoundSampleInfo, 0});
    written = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size() && written;
  }
  written = std::fclose(file) == 0 && written;
  kestrel::ByteSource input = kestrel::ByteSource::open(path.c_str());
  std::remove(path.c_str());  // the open source keeps its bytes until it closes
  if (!written || !input.is_open()) {
    state.SkipWithError("cannot write the temporary file");
    return;
  }

  kestrel::Console console = kestrel::Console::quiet();
  kestrel::FilmFile movie(input, console);
  kestrel::AudioSource source(console, &input);
  source.kind = kestrel::AudioKind::Film;
  source.channels = channels;
  source.bits = bits;
  source.rate = kRate;
  for (auto _ : state) {
    source.reader = kestrel::FilmSoundReader{&movie, table.data(), kChunks, channels, bits};
    source.pending_bytes = 0;
    for (;;) {
      int32_t frames = kRate;
      if (source.fetch(frames) == 0) break;
      benchmark::DoNotOptimize(source.output.get());
    }
  }
  const double frames = static_cast<double>(kChunkFrames) * kChunks * static_cast<double>(state.iterations());
  state.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(fetch_film_sound)
    ->ArgNames({"channels", "bits"})
    ->Args({2, 16})
    ->Args({1, 16})
    ->Args({2, 8})
    ->Args({1, 8})
    ->Unit(benchmark::kMicrosecond);
