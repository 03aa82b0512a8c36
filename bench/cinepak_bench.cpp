// Speed of the Cinepak decoder on 320x224 pictures, the size of most Saturn
// movies: key frames of three strips with full 256-entry codebooks and every
// block V1 or V4, inter frames that update about half their blocks, and (with
// KESTREL_BENCH_MOVIE naming a Cinepak FILM, e.g. bench/movie_bench.sh's
// /tmp/kestrel-bench/movie60.cpk) the frames of a real movie in turn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cinepak/cinepak_decoder.h"
#include "film/film_file.h"
#include "io/byte_source.h"
#include "io/console.h"

namespace {

// 320x224 is the picture size, and the decoder below is built with these same two numbers.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 224;
// The three strip heights add up to kHeight: 76 + 76 + 72 = 224. Each is a multiple of 4, so rows
// / 4 gives whole block rows (19, 19 and 18).
constexpr int32_t kStripRows[] = {76, 76, 72};

// Byte builder for synthetic frames. It writes big-endian fields and chunks whose 24-bit length is
// filled in once their contents are known, and draws its content from its own seeded generator.
struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t state = 7;

  // A linear congruential step that returns the state's top 8 bits, so a given seed always yields
  // the same frame.
  uint8_t random() {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  }
  void be16(int32_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  // The top byte is written first, then the low 16 bits through be16.
  void be24(size_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 16));
    be16(static_cast<int32_t>(v & 0xFFFF));
  }
  void patch_be24(size_t at, size_t v) {
    bytes[at] = static_cast<uint8_t>(v >> 16);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    bytes[at + 2] = static_cast<uint8_t>(v);
  }
  // Writes the chunk id and a zero length in its place. Returns the id's offset so that close can
  // patch the length later.
  size_t open(uint8_t id) {
    const size_t at = bytes.size();
    bytes.push_back(id);
    be24(0);
    return at;
  }
  // The length counts from the id byte to the current end, so it includes the 4-byte chunk header:
  // a chunk opened at 10 with 100 bytes after it gives 114 - 10 = 104.
  void close(size_t at) { patch_be24(at + 1, bytes.size() - at); }
};

// Vectors with flag words where the decoder needs them: `update` of 256
// blocks updated, half of those V4.
void vectors(Bits& b, bool inter, int32_t blocks, uint32_t update) {
  size_t word_at = 0;
  // Starting at 32 makes the first bit() call open a flag word.
  int32_t used = 32;
  auto bit = [&](bool set) {
    if (used == 32) {
      word_at = b.bytes.size();
      b.bytes.insert(b.bytes.end(), 4, 0);
      used = 0;
    }
    // Bits fill each 32-bit word from its most significant bit down: with used = 9, the bit goes
    // into byte 1 with mask 0x40.
    if (set) b.bytes[word_at + static_cast<size_t>(used / 8)] |= static_cast<uint8_t>(0x80 >> (used % 8));
    ++used;
  };
  for (int32_t i = 0; i < blocks; ++i) {
    // Key frames update every block. Inter frames update a block when a random byte is below
    // `update`, so 128 updates about half.
    const bool updated = !inter || b.random() < update;
    // Only inter frames give each block an update bit. A block that is not updated gets no V4 bit
    // and no indices.
    if (inter) bit(updated);
    if (!updated) continue;
    const bool v4 = (b.random() & 1) != 0;
    bit(v4);
    // A V4 block takes four codebook indices and a V1 block takes one.
    for (int32_t k = 0; k < (v4 ? 4 : 1); ++k) b.bytes.push_back(b.random());
  }
}

std::vector<uint8_t> frame(bool inter, uint32_t seed) {
  Bits b;
  b.state = seed;
  // The first byte is 1 for an inter frame and 0 for a key frame. The 24-bit frame length after it
  // is patched at the end.
  b.bytes.push_back(inter ? 1 : 0);
  b.be24(0);
  b.be16(kWidth);
  b.be16(kHeight);
  b.be16(3);
  for (const int32_t rows : kStripRows) {
    const size_t strip = b.open(inter ? 0x11 : 0x10);
    b.be16(0);
    b.be16(0);
    b.be16(rows);
    b.be16(kWidth);
    if (!inter) {
      // Key frames carry two codebook chunks of 256 six-byte entries each (1536 random bytes). Any
      // index drawn later therefore refers to a filled entry.
      for (const uint8_t id : {uint8_t{0x20}, uint8_t{0x22}}) {
        const size_t chunk = b.open(id);
        for (int32_t i = 0; i < 256 * 6; ++i) b.bytes.push_back(b.random());
        b.close(chunk);
      }
    }
    const size_t chunk = b.open(inter ? 0x31 : 0x30);
    // 80 blocks across times rows / 4 block rows: 80 * 76 / 4 = 1520 blocks for a 76-row strip.
    vectors(b, inter, kWidth / 4 * rows / 4, 128);
    b.close(chunk);
    b.close(strip);
  }
  // The frame length starts at offset 1, just after the flag byte, and counts the whole frame.
  b.patch_be24(1, b.bytes.size());
  return b.bytes;
}

// frames/s is frames times iterations over the time taken. Bytes processed gives the input
// throughput as well.
void count_frames(benchmark::State& state, size_t frames, size_t bytes) {
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// range(0): 0 key frames, 1 inter frames.
void decode_frames(benchmark::State& state) {
  const bool inter = state.range(0) == 1;
  std::vector<std::vector<uint8_t>> frames;
  // Eight frames with distinct seeds, 11 to 18, so that no two frames are the same.
  for (uint32_t i = 0; i < 8; ++i) frames.push_back(frame(inter, 11 + i));
  const std::vector<uint8_t> key = frame(false, 3);
  kestrel::CinepakDecoder decoder(kWidth, kHeight);
  // The key frame is decoded once before timing. This way inter frames update a picture whose
  // codebooks are already filled.
  decoder.decode(key.data(), static_cast<int32_t>(key.size()), kestrel::CinepakFrameForm::standard());
  size_t bytes = 0;
  for (const auto& f : frames) bytes += f.size();
  for (auto _ : state) {
    for (const auto& f : frames) {
      if (!decoder.decode(f.data(), static_cast<int32_t>(f.size()), kestrel::CinepakFrameForm::standard()))
        state.SkipWithError("a benchmark frame did not decode whole");
    }
    // Keeps the decoded picture in use, so the decoding cannot be dropped.
    benchmark::DoNotOptimize(decoder.rgb());
  }
  count_frames(state, frames.size(), bytes);
}
BENCHMARK(decode_frames)->Arg(0)->Arg(1);

// The frames of a real movie, decoded in order, over and over.
void decode_movie(benchmark::State& state) {
  const char* path = std::getenv("KESTREL_BENCH_MOVIE");
  if (path == nullptr) {
    state.SkipWithError("KESTREL_BENCH_MOVIE names no movie");
    return;
  }
  kestrel::ByteSource source = kestrel::ByteSource::open(path);
  kestrel::Console console = kestrel::Console::quiet();
  kestrel::FilmFile film(source, console);
  uint8_t magic[4] = {};
  if (source.read(magic, 4) != 4) {
    state.SkipWithError("the movie cannot be read");
    return;
  }
  // The first four bytes are read as a big-endian tag and handed to read_header.
  film.read_header(magic[0] << 24 | magic[1] << 16 | magic[2] << 8 | magic[3]);
  std::vector<std::vector<uint8_t>> frames;
  size_t bytes = 0;
  // At most 600 video frames are read into memory before timing, so the loop measures decoding and
  // not file reads.
  for (int32_t i = 0; i < film.video_count && i < 600; ++i) {
    const kestrel::SampleEntry& row = film.video_samples[static_cast<size_t>(i)];
    std::vector<uint8_t> f(static_cast<size_t>(row.length));
    film.read_at(row.offset, f.data(), row.length);
    bytes += f.size();
    frames.push_back(std::move(f));
  }
  // of_first_frame reads the frame form from the first frame, so that frame must be at least a
  // header long.
  if (frames.empty() || frames[0].size() < kestrel::kCinepakFrameHeader) {
    state.SkipWithError("the movie has no Cinepak frames");
    return;
  }
  const kestrel::CinepakFrameForm form =
      kestrel::CinepakFrameForm::of_first_frame(frames[0].data(), static_cast<int32_t>(frames[0].size()));
  kestrel::CinepakDecoder decoder(film.width, film.height);
  for (auto _ : state) {
    // Unlike the synthetic frames, a failed decode here does not stop the benchmark.
    for (const auto& f : frames) decoder.decode(f.data(), static_cast<int32_t>(f.size()), form);
    benchmark::DoNotOptimize(decoder.rgb());
  }
  count_frames(state, frames.size(), bytes);
}
BENCHMARK(decode_movie)->Unit(benchmark::kMillisecond);

}  // namespace
