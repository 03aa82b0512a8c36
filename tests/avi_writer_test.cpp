#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "app/run.h"
#include "avi/avi_writer.h"
#include "io/strict_io.h"
#include "support/avi_reader.h"
#include "support/console.h"
#include "support/fatal.h"
#include "support/film_writer.h"
#include "support/process.h"
#include "support/wave_writer.h"

namespace kestrel {
namespace {

using test::AviFile;
using test::Bytes;
using test::CinepakForm;
using test::FilmRecipe;

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return b;
}

struct Converted {
  test::ProcessResult run;
  AviFile avi;
  Bytes bytes;
};

class AviWriterTest : public ::testing::Test {
 protected:
  // Converts the movie (and an optional sound file) with the given leading words.
  Converted convert(const FilmRecipe& movie, const std::vector<std::string>& before = {},
                    const Bytes* sound = nullptr, const std::string& delay = "") {
    test::write_file(dir.path("m.cpk"), movie.build());
    std::vector<std::string> words = before;
    if (!delay.empty()) words.push_back(delay);
    words.push_back(dir.path("m.cpk"));
    if (sound != nullptr) {
      test::write_file(dir.path("s.wav"), *sound);
      words.push_back(dir.path("s.wav"));
    }
    words.push_back(dir.path("o.avi"));
    Converted c;
    c.run = test::run_kestrel(words);
    EXPECT_EQ(c.run.status, 0) << c.run.out;
    c.bytes = test::read_file(dir.path("o.avi"));
    c.avi = test::read_avi(c.bytes);
    EXPECT_EQ(c.avi.error, "");
    return c;
  }

  // Records per video chunk, in movie order.
  static std::vector<int> records_per_frame(const AviFile& avi) {
    std::vector<int> counts;
    uint32_t last = 0;
    for (const auto& r : avi.index) {
      if (r.code != "00dc") continue;
      if (counts.empty() || r.offset != last) counts.push_back(0);
      ++counts.back();
      last = r.offset;
    }
    return counts;
  }

  test::TempDir dir;
};

TEST_F(AviWriterTest, MovieWithoutSound) {
  FilmRecipe movie;
  const Bytes frames[3] = {test::test_frame(1000, 1), test::test_frame(1001, 2), test::test_frame(40, 3)};
  movie.video(frames[0], 25, false).video(frames[1], 25).video(frames[2], 25, false);
  const Converted c = convert(movie);
  const AviFile& avi = c.avi;

  EXPECT_EQ(c.run.out, test::banner() + dir.path("m.cpk") + ": SEGA Saturn Cinepak, Noaudio, 24fps, 0.12sec\n" +
                           "0/3\r1/3\r2/3\r3/3\n");
  EXPECT_EQ(avi.hdrl.size, 192u);
  EXPECT_EQ(avi.movi_code_position, 212u + 8u);
  EXPECT_EQ(avi.main(0), 41666u);  // microseconds per frame
  EXPECT_EQ(avi.main(4), 1000000u);
  EXPECT_EQ(avi.main(12), 0x30u);
  EXPECT_EQ(avi.main(16), 3u);  // frames
  EXPECT_EQ(avi.main(24), 1u);  // streams
  EXPECT_EQ(avi.main(28), 999u);  // largest video chunk, no sound
  EXPECT_EQ(avi.main(32), 320u);
  EXPECT_EQ(avi.main(36), 224u);
  ASSERT_EQ(avi.strl().size(), 1u);
  const auto& strh = avi.strh(0);
  EXPECT_EQ(test::tag_at(strh.data, 0), "vids");
  EXPECT_EQ(test::tag_at(strh.data, 4), "cvid");
  EXPECT_EQ(strh.u32(20), 41666u);
  EXPECT_EQ(strh.u32(24), 1000000u);
  EXPECT_EQ(strh.u32(32), 3u);
  EXPECT_EQ(strh.u32(36), 999u);
  const auto& strf = avi.strf(0);
  ASSERT_EQ(strf.data.size(), 40u);
  EXPECT_EQ(strf.u32(0), 40u);
  EXPECT_EQ(strf.u32(4), 320u);
  EXPECT_EQ(strf.u32(8), 224u);
  EXPECT_EQ(strf.u16(12), 1u);
  EXPECT_EQ(strf.u16(14), 24u);
  EXPECT_EQ(test::tag_at(strf.data, 16), "cvid");

  // Frames are copied without bytes 10 and 11; bytes 1..3 give the copy's length.
  ASSERT_EQ(avi.movi.children.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& chunk = avi.movi.children[i];
    EXPECT_EQ(chunk.code, "00dc");
    Bytes want = frames[i];
    want.erase(want.begin() + 10, want.begin() + 12);
    const uint32_t length = static_cast<uint32_t>(want.size());
    want[1] = static_cast<uint8_t>(length >> 16);
    want[2] = static_cast<uint8_t>(length >> 8);
    want[3] = static_cast<uint8_t>(length);
    EXPECT_EQ(chunk.data, want) << i;
  }
  EXPECT_TRUE(avi.movi.children[1].padded);

  // One record a frame, key frames flagged, each chunk's own size without the pad byte.
  ASSERT_EQ(avi.index.size(), 3u);
  const uint32_t flags[3] = {0x10, 0x10, 0};  // the first frame is always a key frame
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(avi.index[i].code, "00dc");
    EXPECT_EQ(avi.index[i].flags, flags[i]);
    EXPECT_EQ(avi.index[i].offset, avi.movi.children[i].position - avi.movi_code_position);
    EXPECT_EQ(avi.index[i].length, avi.movi.children[i].size);
  }
  EXPECT_EQ(avi.index[0].offset, 4u);
  EXPECT_EQ(avi.index[1].length, 999u);
}

TEST_F(AviWriterTest, IndexRepeatsFramesByDuration) {
  const struct {
    std::vector<int32_t> ticks;
    std::vector<int> records;
  } cases[] = {
      {{25, 25, 25}, {1, 1, 1}},
      {{50, 25, 25, 50}, {2, 1, 1, 2}},
      {{40, 40, 40, 40, 40}, {1, 2, 1, 2, 2}},
      {{25, 0, 25, 25}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    FilmRecipe movie;
    for (int32_t t : c.ticks) movie.video(test::test_frame(30, 1), t);
    const Converted out = convert(movie);
    EXPECT_EQ(records_per_frame(out.avi), c.records);
    int total = 0;
    for (int n : c.records) total += n;
    EXPECT_EQ(out.avi.main(16), static_cast<uint32_t>(total));
    EXPECT_EQ(out.avi.strh(0).u32(32), static_cast<uint32_t>(total));
  }
}

TEST_F(AviWriterTest, PositiveDelayHoldsTheFirstFrame) {
  FilmRecipe movie;
  for (int i = 0; i < 3; ++i) movie.video(test::test_frame(30, 1), 25);
  test::WaveRecipe wave;
  wave.channels = 1;
  wave.rate = 8000;
  wave.data = Bytes(800);  // 0.05 seconds: no stretch
  const Bytes sound = wave.build();
  const Converted c = convert(movie, {}, &sound, "+2");
  EXPECT_EQ(records_per_frame(c.avi), (std::vector<int>{49, 1, 1}));
  EXPECT_EQ(c.avi.main(16), 51u);
}

TEST_F(AviWriterTest, MovieSoundInterleavesAndStretchesTheLastFrame) {
  // 2.125 seconds of 16-bit stereo at 8000 Hz in two chunks; three frames of 1/24 second.
  FilmRecipe movie;
  movie.channels = 2;
  movie.bits = 16;
  movie.rate = 8000;
  const size_t total = 17000 * 4;
  const Bytes first = pattern(total / 2, 7);
  const Bytes second = pattern(total - total / 2, 9);
  movie.sound(first).video(test::test_frame(30, 1), 25).sound(second);
  movie.video(test::test_frame(30, 2), 25).video(test::test_frame(30, 3), 25);
  const Converted c = convert(movie);
  const AviFile& avi = c.avi;

  EXPECT_EQ(avi.hdrl.size, 292u);
  EXPECT_EQ(avi.movi_code_position, 312u + 8u);
  EXPECT_EQ(avi.main(24), 2u);
  const auto& strh = avi.strh(1);
  EXPECT_EQ(test::tag_at(strh.data, 0), "auds");
  EXPECT_EQ(strh.u32(4), 0u);
  EXPECT_EQ(strh.u32(20), 1u);
  EXPECT_EQ(strh.u32(24), 8000u);
  EXPECT_EQ(strh.u32(32), total / 4);
  EXPECT_EQ(strh.u32(44), 0u);
  const auto& strf = avi.strf(1);
  ASSERT_EQ(strf.data.size(), 16u);
  EXPECT_EQ(strf.u16(0), 1u);
  EXPECT_EQ(strf.u16(2), 2u);
  EXPECT_EQ(strf.u32(4), 8000u);
  EXPECT_EQ(strf.u32(8), 4u * 8000u);
  EXPECT_EQ(strf.u16(12), 4u);
  EXPECT_EQ(strf.u16(14), 16u);

  // Sound first, one chunk of up to a second before each frame whose end it does not pass.
  std::vector<std::string> order;
  for (const auto& chunk : avi.movi.children) order.push_back(chunk.code);
  EXPECT_EQ(order, (std::vector<std::string>{"01wb", "00dc", "00dc", "00dc", "01wb", "01wb"}));
  EXPECT_EQ(avi.movi.children[0].size, 8000u * 4u);
  EXPECT_EQ(avi.main(28), avi.strh(0).u32(36) + strh.u32(36));
  EXPECT_EQ(strh.u32(36), 8000u * 4u);

  // The PCM is the movie's planar big-endian sound made interleaved little-endian.
  Bytes pcm;
  for (const auto& chunk : avi.movi.children)
    if (chunk.code == "01wb") pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
  Bytes want;
  for (const Bytes* raw : {&first, &second}) {
    const size_t half = raw->size() / 2;
    for (size_t i = 0; i < half; i += 2) {
      for (size_t plane : {half, size_t{0}}) {
        want.push_back((*raw)[plane + i + 1]);
        want.push_back((*raw)[plane + i]);
      }
    }
  }
  EXPECT_EQ(pcm, want);

  // The last frame lasts to the end of the sound: 2 + 1/24 seconds.
  EXPECT_EQ(records_per_frame(avi), (std::vector<int>{1, 1, 49}));
  EXPECT_EQ(avi.main(16), 51u);
  EXPECT_EQ(avi.count_index("01wb"), 3u);
  for (const auto& r : avi.index)
    if (r.code == "01wb") {
      EXPECT_EQ(r.flags, 0u);
    }
}

TEST_F(AviWriterTest, EightBitChunkIsIndexedWithItsOwnOddSize) {
  FilmRecipe movie;
  movie.channels = 1;
  movie.bits = 8;
  movie.rate = 11025;
  movie.sound(pattern(11025 + 501, 3)).video(test::test_frame(30, 1), 600);
  const Converted c = convert(movie);
  ASSERT_GE(c.avi.movi.children.size(), 2u);
  const auto& chunk = c.avi.movi.children[0];
  EXPECT_EQ(chunk.code, "01wb");
  EXPECT_EQ(chunk.size, 11025u);
  EXPECT_TRUE(chunk.padded);
  EXPECT_EQ(c.avi.index[0].length, 11025u);
  EXPECT_EQ(c.avi.index[1].offset, 4u + 8u + 11026u);
}

TEST_F(AviWriterTest, MsAdpcmSoundFormatAndWholeBlockChunks) {
  FilmRecipe movie;
  movie.channels = 1;
  movie.bits = 16;
  movie.rate = 11025;
  movie.sound(pattern(2 * 11025 + 1000, 5)).video(test::test_frame(30, 1), 25);
  const Converted c = convert(movie, {"-msadpcm"});
  const AviFile& avi = c.avi;
  EXPECT_EQ(avi.hdrl.size, 326u);
  EXPECT_EQ(avi.movi_code_position, 346u + 8u);
  const auto& strf = avi.strf(1);
  ASSERT_EQ(strf.data.size(), 50u);
  EXPECT_EQ(strf.u16(0), 2u);
  EXPECT_EQ(strf.u16(2), 1u);
  EXPECT_EQ(strf.u32(4), 11025u);
  EXPECT_EQ(strf.u32(8), 22u * 256u);
  EXPECT_EQ(strf.u16(12), 256u);
  EXPECT_EQ(strf.u16(14), 4u);
  EXPECT_EQ(strf.u16(16), 32u);
  EXPECT_EQ(strf.u16(18), 500u);
  EXPECT_EQ(strf.u16(20), 7u);
  const int16_t pairs[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(static_cast<int16_t>(strf.u16(22 + 2 * static_cast<size_t>(i))), pairs[i]);

  // 11500 frames in all: one full chunk and a last chunk of whole blocks too.
  size_t sound_chunks = 0;
  for (const auto& chunk : avi.movi.children) {
    if (chunk.code != "01wb") continue;
    ++sound_chunks;
    EXPECT_EQ(chunk.size, 22u * 256u);
  }
  EXPECT_EQ(sound_chunks, 2u);
  // The stream is timed in whole blocks, as players count block-coded sound.
  EXPECT_EQ(avi.strh(1).u32(20), 500u);  // scale: frames per block
  EXPECT_EQ(avi.strh(1).u32(24), 11025u);
  EXPECT_EQ(avi.strh(1).u32(32), 44u);  // length: blocks written
  EXPECT_EQ(avi.strh(1).u32(44), 256u);  // sample size: block align
}

TEST_F(AviWriterTest, PictureSizeFromTheFirstFrame) {
  FilmRecipe movie;
  movie.width = 65535;
  movie.height = 65535;
  movie.video(test::test_frame(40, 1, 176, 288), 25).video(test::test_frame(40, 2, 1, 1), 25);
  const Converted c = convert(movie);
  EXPECT_EQ(c.avi.main(32), 288u);
  EXPECT_EQ(c.avi.main(36), 176u);
  EXPECT_EQ(c.avi.strf(0).u32(4), 288u);
  EXPECT_EQ(c.avi.strf(0).u32(8), 176u);
}

// The same frames stored in each form convert to the same standard Cinepak
// chunks; the picture size comes from where each form holds it, and the
// shortest frames each form allows (the size-giving first one included) pass.
TEST_F(AviWriterTest, EveryFrameFormBecomesStandardCinepak) {
  const Bytes saturn[] = {test::test_frame(24, 1, 176, 288), test::test_frame(1001, 2), test::test_frame(12, 3)};
  for (const CinepakForm form : {CinepakForm::Saturn, CinepakForm::SaturnLong, CinepakForm::Standard}) {
    FilmRecipe movie;
    movie.width = 65535;
    movie.height = 65535;
    for (const Bytes& frame : saturn) movie.video(test::frame_in_form(frame, form), 25);
    const Converted c = convert(movie);
    const int shown = static_cast<int>(form);
    ASSERT_EQ(c.avi.movi.children.size(), 3u) << shown;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(c.avi.movi.children[i].data, test::frame_in_form(saturn[i], CinepakForm::Standard))
          << shown << ", frame " << i;
    }
    EXPECT_EQ(c.avi.main(28), 999u) << shown;
    EXPECT_EQ(c.avi.main(32), 288u) << shown;
    EXPECT_EQ(c.avi.main(36), 176u) << shown;
  }
}

// The frame with `extra` bytes behind its 10-byte header left out and its own
// length in bytes 1..3.
Bytes without_extra(const Bytes& frame, size_t extra) {
  Bytes copy(frame.size() - extra);
  std::copy(frame.begin(), frame.begin() + 10, copy.begin());
  std::copy(frame.begin() + 10 + static_cast<std::ptrdiff_t>(extra), frame.end(), copy.begin() + 10);
  copy[1] = 0;
  copy[2] = static_cast<uint8_t>(copy.size() >> 8);
  copy[3] = static_cast<uint8_t>(copy.size());
  return copy;
}

// The first frame decides the form, and every later frame is copied in it,
// whatever it looks like.
TEST_F(AviWriterTest, FirstFrameDecidesTheForm) {
  const Bytes saturn = test::test_frame(40, 1);
  const Bytes six_byte = test::frame_in_form(saturn, CinepakForm::SaturnLong);
  const Bytes standard = test::frame_in_form(saturn, CinepakForm::Standard);
  Bytes true_size = test::test_frame(50, 4);
  true_size[3] = 50;
  true_size[1] = true_size[2] = 0;
  const Bytes marked = test::frame_in_form(test::test_frame(50, 5), CinepakForm::SaturnLong);
  const Bytes plain = test::test_frame(50, 6);
  // Too short for the six-byte form, whose mark it starts.
  Bytes part_marked = test::test_frame(15, 7);
  std::copy(six_byte.begin() + 10, six_byte.begin() + 15, part_marked.begin() + 10);
  Bytes just_marked = test::test_frame(16, 8);
  std::copy(six_byte.begin() + 10, six_byte.begin() + 16, just_marked.begin() + 10);
  const struct {
    const char* name;
    Bytes first, later;
    Bytes first_copy, later_copy;
  } cases[] = {
      {"Saturn, then a true size field", saturn, true_size, without_extra(saturn, 2), without_extra(true_size, 2)},
      {"Saturn, then the six-byte mark", saturn, marked, without_extra(saturn, 2), without_extra(marked, 2)},
      {"six-byte, then no mark", six_byte, plain, without_extra(six_byte, 6), without_extra(plain, 6)},
      {"standard, then a false size field", standard, plain, standard, plain},
      {"standard, then the six-byte mark", standard, marked, standard, marked},
      {"15 bytes starting the mark", part_marked, saturn, without_extra(part_marked, 2), without_extra(saturn, 2)},
      {"16 bytes holding the mark", just_marked, test::test_frame(16, 9), without_extra(just_marked, 6),
       without_extra(test::test_frame(16, 9), 6)},
  };
  for (const auto& k : cases) {
    FilmRecipe movie;
    movie.video(k.first, 25).video(k.later, 25);
    const Converted c = convert(movie);
    ASSERT_EQ(c.avi.movi.children.size(), 2u) << k.name;
    EXPECT_EQ(c.avi.movi.children[0].data, k.first_copy) << k.name;
    EXPECT_EQ(c.avi.movi.children[1].data, k.later_copy) << k.name;
  }
}

// Conversions in one process (a batch, a fuzzer) share no state: each AVI is
// the one its own process would write, whatever ran before it.
TEST_F(AviWriterTest, ConversionsInOneProcessAreIndependent) {
  FilmRecipe small;
  for (int i = 0; i < 3; ++i) small.video(test::test_frame(30, static_cast<uint8_t>(i)), 25);
  FilmRecipe large;
  large.channels = 1;
  large.bits = 8;
  large.rate = 8000;
  for (int i = 0; i < 5; ++i) {
    large.sound(pattern(8000, static_cast<uint8_t>(i)));
    large.video(test::test_frame(500, static_cast<uint8_t>(i)), 600);
  }
  const Bytes expected[2] = {convert(small).bytes, convert(large).bytes};
  const FilmRecipe* movies[2] = {&small, &large};
  for (int run : {1, 0, 1, 0}) {
    const std::string in = dir.path("in" + std::to_string(run) + ".cpk");
    const std::string out = dir.path("in-process.avi");
    test::write_file(in, movies[run]->build());
    const char* argv[] = {"kestrel", in.c_str(), out.c_str()};
    testing::internal::CaptureStdout();
    const int status = run_kestrel(3, argv);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(test::read_file(out), expected[run]) << "movie " << run;
  }
}

// The movie's frames of many sizes between sound chunks of 1/5 second, so
// that the reads of the sound run ahead of those of the frames and the movie
// data fills the writer's buffers many times over.
FilmRecipe busy_movie(uint8_t channels, uint8_t bits, uint16_t rate, int seconds) {
  FilmRecipe movie;
  movie.channels = channels;
  movie.bits = bits;
  movie.rate = rate;
  const size_t chunk = static_cast<size_t>(rate) / 5 * channels * bits / 8;
  for (int i = 0; i < 5 * seconds; ++i) {
    movie.sound(pattern(chunk, static_cast<uint8_t>(i)));
    for (int f = 0; f < 3; ++f)
      movie.video(test::test_frame(500 + (i * 3 + f) * 397 % 9000, static_cast<uint8_t>(f)), 40, f == 0);
  }
  return movie;
}

// write_avi in this process, as the run drives it, on the given threads.
void write_avi_on_threads(const std::string& movie_path, const std::string& out_path, bool msadpcm,
                          int32_t threads) {
  ByteSource in = ByteSource::open(movie_path.c_str());
  // Owned, so that a run that fails still closes its output, as the run's own does.
  FileHandle out(std::fopen(out_path.c_str(), "wb"));
  if (!in.is_open() || out == nullptr) return;
  Console console = Console::standard();
  FilmFile film(in, console);
  film.read_header(read_be32(in));
  AudioSource sound(console);
  sound.attach_film(film);
  sound.msadpcm = msadpcm ? 1 : 0;
  write_avi(out.get(), film, sound, 0.0, threads);
}

Bytes avi_on_threads(const std::string& movie_path, const std::string& out_path, bool msadpcm, int32_t threads) {
  testing::internal::CaptureStdout();
  write_avi_on_threads(movie_path, out_path, msadpcm, threads);
  testing::internal::GetCapturedStdout();
  return test::read_file(out_path);
}

TEST_F(AviWriterTest, TheFileIsTheSameOnAnyNumberOfThreads) {
  const FilmRecipe movies[] = {busy_movie(2, 16, 22050, 4), busy_movie(1, 8, 44100, 4)};
  for (size_t m = 0; m < std::size(movies); ++m) {
    const std::string in = dir.path("busy.cpk");
    test::write_file(in, movies[m].build());
    for (bool msadpcm : {false, true}) {
      const std::string what = "movie " + std::to_string(m) + (msadpcm ? " -msadpcm" : "");
      const Converted reference = convert(movies[m], msadpcm ? std::vector<std::string>{"-msadpcm"}
                                                             : std::vector<std::string>{});
      ASSERT_GT(reference.bytes.size(), 2u * 128u * 1024u) << what;  // more than the writer's two buffers
      for (int32_t threads : {1, 2, 4})
        EXPECT_EQ(avi_on_threads(in, dir.path("t.avi"), msadpcm, threads), reference.bytes) << what << ", " << threads
                                                                                             << " threads";
    }
  }
}

// A conversion that ends on a damaged movie leaves its output as far as it
// was written: every chunk before the one that could not be read, whole, and
// nothing after it, however many threads wrote them (what the writer thread
// and the encoder's helpers held is written out before the failure reaches
// the run).
TEST_F(AviWriterTest, AFailedRunLeavesItsOutputAsFarAsItWasWritten) {
  const FilmRecipe movie = busy_movie(2, 16, 22050, 4);
  const Bytes whole = movie.build();
  const std::string in = dir.path("cut.cpk");
  test::write_file(in, Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 4)));
  for (bool msadpcm : {false, true}) {
    const Converted complete = convert(movie, msadpcm ? std::vector<std::string>{"-msadpcm"} : std::vector<std::string>{});
    std::vector<size_t> chunk_starts;
    for (const auto& chunk : complete.avi.movi.children) chunk_starts.push_back(chunk.position);
    for (int32_t threads : {1, 2, 4}) {
      const std::string what = std::string(msadpcm ? "-msadpcm, " : "") + std::to_string(threads) + " threads";
      const std::string out = dir.path("cut" + std::to_string(threads) + ".avi");
      EXPECT_FATAL(write_avi_on_threads(in, out, msadpcm, threads), "kestrel: read error\\.\n$");
      const Bytes written = test::read_file(out);
      ASSERT_GT(written.size(), 2u * 128u * 1024u) << what;
      // It ends where a chunk of the complete file begins, and its movie data
      // is that file's up to there.
      EXPECT_NE(std::find(chunk_starts.begin(), chunk_starts.end(), written.size()), chunk_starts.end()) << what;
      const auto movi = static_cast<long>(complete.avi.movi_code_position);
      ASSERT_LE(written.size(), complete.bytes.size()) << what;
      EXPECT_TRUE(std::equal(written.begin() + movi, written.end(), complete.bytes.begin() + movi)) << what;
    }
  }
}

TEST(AviHeader, FirstPassHoldsTheValuesKnownBeforeTheMovieData) {
  std::FILE* out = std::tmpfile();
  ByteSource no_input;
  Console console = Console::standard();
  FilmFile film(no_input, console);
  film.frame_count = 7;
  AudioSource sound(console);
  sound.kind = AudioKind::Film;
  sound.channels = 2;
  sound.bits = 16;
  sound.rate = 22050;
  EXPECT_EQ(write_avi_header(out, film, sound), 8);
  EXPECT_EQ(std::ftell(out), 312);
  std::rewind(out);
  Bytes bytes(312);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
  std::fclose(out);
  EXPECT_EQ(test::le32_at(bytes, 4), 0u);      // RIFF size
  EXPECT_EQ(test::le32_at(bytes, 16), 292u);   // header list
  EXPECT_EQ(test::le32_at(bytes, 32 + 16), 7u);
  EXPECT_EQ(test::le32_at(bytes, 32 + 28), 0u);
  EXPECT_EQ(test::le32_at(bytes, 32 + 32), 65535u);
  EXPECT_EQ(test::le32_at(bytes, 32 + 36), 65535u);
  EXPECT_EQ(test::le32_at(bytes, 216), 92u);   // sound stream list
  EXPECT_EQ(test::le32_at(bytes, 232 + 32), 0u);
  EXPECT_EQ(test::le32_at(bytes, 292), 16u);
}

TEST(AviHeader, CloseChunkPadsOddSizes) {
  for (int32_t size : {5, 6}) {
    std::FILE* out = std::tmpfile();
    std::fwrite("abcdxxxx", 1, 8, out);
    std::fwrite("0123456789", 1, static_cast<size_t>(size), out);
    EXPECT_EQ(close_chunk(out, 8), size);
    const long end = std::ftell(out);
    EXPECT_EQ(end, 8 + size + size % 2);
    std::rewind(out);
    Bytes bytes(static_cast<size_t>(end));
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
    EXPECT_EQ(test::le32_at(bytes, 4), static_cast<uint32_t>(size));
    if (size % 2 != 0) {
      EXPECT_EQ(bytes.back(), 0);
    }
    std::fclose(out);
  }
}

}  // namespace
}  // namespace kestrel
