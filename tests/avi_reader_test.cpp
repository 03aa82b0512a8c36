#include <gtest/gtest.h>

#include "avi/avi_reader.h"
#include "io/strict_io.h"
#include "support/avi_reader.h"
#include "support/fatal.h"
#include "support/film_writer.h"
#include "support/files.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;

// An AVI of kestrel's own: four frames held for 1, 2, 1 and 3 frame periods
// (the index repeats a held frame; the last is held to the end of the sound),
// the third not a key frame, and a second and a half of 16-bit stereo sound.
class AviReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FilmRecipe movie;
    movie.channels = 2;
    movie.bits = 16;
    movie.rate = 8000;
    movie.width = 32;
    movie.height = 16;
    const int32_t durations[] = {25, 50, 25, 75};
    for (int32_t i = 0; i < 4; ++i)
      movie.video(test::test_frame(60 + 10 * i, static_cast<uint8_t>(i), 16, 32), durations[i], i != 2);
    movie.sound(Bytes(32000, 1)).sound(Bytes(16000, 2));
    test::write_file(dir.path("m.cpk"), movie.build());
    const test::ProcessResult run = test::run_kestrel({dir.path("m.cpk"), dir.path("m.avi")});
    ASSERT_EQ(run.status, 0) << run.out;
    avi = test::read_file(dir.path("m.avi"));
  }

  AviMovie read(const Bytes& file) {
    test::write_file(dir.path("t.avi"), file);
    ByteSource input = ByteSource::open(dir.path("t.avi").c_str());
    return read_avi(input);
  }

  test::TempDir dir;
  Bytes avi;
};

TEST_F(AviReaderTest, KestrelsAviGivesItsFramesWithTheirRepeatsAndItsSound) {
  const AviMovie movie = read(avi);
  ASSERT_TRUE(movie.has_video);
  EXPECT_EQ(movie.index, AviIndexKind::Idx1);
  EXPECT_TRUE(movie.keys_known);
  EXPECT_EQ(movie.video.compression, kCinepakCompression);
  EXPECT_EQ(movie.video.handler, riff_code("cvid"));
  EXPECT_EQ(movie.video.width, 32);
  EXPECT_EQ(movie.video.height, 16);
  EXPECT_EQ(movie.video.rate, 1000000u);
  EXPECT_EQ(movie.video.scale, 41666u);
  ASSERT_EQ(movie.frames.size(), 4u);
  // The last frame is held to the end of the sound: 1.5 s are 36 periods.
  const uint32_t repeats[] = {1, 2, 1, 32};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(movie.frames[i].repeats, repeats[i]) << i;
    EXPECT_EQ(movie.frames[i].key, i != 2) << i;
    // The copy leaves the two Saturn bytes out.
    EXPECT_EQ(movie.frames[i].size, 60 + 10 * i - 2) << i;
    EXPECT_EQ(test::tag_at(avi, static_cast<size_t>(movie.frames[i].offset) - 8), "00dc");
  }
  ASSERT_TRUE(movie.has_sound);
  EXPECT_EQ(movie.sound.format_tag, kWaveFormatPcmTag);
  EXPECT_EQ(movie.sound.channels, 2);
  EXPECT_EQ(movie.sound.bits_per_sample, 16);
  EXPECT_EQ(movie.sound.samples_per_sec, 8000u);
  uint32_t sound_bytes = 0;
  for (const AviChunkRef& chunk : movie.sound_chunks) {
    EXPECT_EQ(test::tag_at(avi, static_cast<size_t>(chunk.offset) - 8), "01wb");
    sound_bytes += chunk.size;
  }
  EXPECT_EQ(sound_bytes, 48000u);
}

// Where the index is missing or does not lead to the chunks it names, the
// movie data is walked: every frame once, its key flag left to its bytes.
TEST_F(AviReaderTest, AMissingOrDamagedIndexIsReplacedByAWalkThroughTheMovieData) {
  const test::AviFile parsed = test::read_avi(avi);
  ASSERT_EQ(parsed.error, "");
  size_t idx1 = avi.size() - 8 - parsed.index.size() * 16;
  ASSERT_EQ(test::tag_at(avi, idx1), "idx1");

  Bytes junk = avi;
  std::copy_n("JUNK", 4, junk.begin() + static_cast<std::ptrdiff_t>(idx1));
  Bytes shifted = avi;
  shifted[idx1 + 8 + 8] ^= 0x40;  // the first record's offset
  for (const Bytes& file : {junk, shifted}) {
    const AviMovie movie = read(file);
    EXPECT_EQ(movie.index, AviIndexKind::Scan);
    EXPECT_FALSE(movie.keys_known);
    ASSERT_EQ(movie.frames.size(), 4u);
    for (const AviFrame& frame : movie.frames) EXPECT_EQ(frame.repeats, 1u);
    EXPECT_EQ(movie.sound_chunks.size(), 2u);
  }
}

TEST_F(AviReaderTest, DamagedFilesEndWithOneLine) {
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  Bytes wave = avi;
  std::copy_n("WAVE", 4, wave.begin() + 8);
  Bytes no_header = avi;
  std::copy_n("JUNK", 4, no_header.begin() + 12);
  Bytes long_list = avi;
  long_list[16 + 3] = 0x7F;  // the header list's size runs past the file
  const Case cases[] = {
      {"cut inside the movie data", Bytes(avi.begin(), avi.begin() + static_cast<std::ptrdiff_t>(avi.size() / 2)),
       "AVI cut short"},
      {"cut inside the lead", Bytes(avi.begin(), avi.begin() + 11), "not a RIFF AVI file"},
      {"a WAVE", wave, "not a RIFF AVI file"},
      {"no header list", no_header, "header list \\(hdrl\\) missing"},
      {"a list past the file", long_list, "AVI cut short"},
  };
  for (const Case& c : cases) EXPECT_FATAL(read(c.file), c.message) << c.what;
}

// ffmpeg's AVIs: rate and scale as the frame rate, every frame once.
TEST_F(AviReaderTest, FfmpegsAviGivesEveryFrameAndItsSound) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const test::ProcessResult made = test::run_program(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x16:rate=10:duration=1", "-f", "lavfi", "-i",
       "sine=sample_rate=8000:duration=1", "-c:v", "cinepak", "-c:a", "pcm_s16le", "-y", dir.path("f.avi")});
  ASSERT_EQ(made.status, 0) << made.err;
  const AviMovie movie = read(test::read_file(dir.path("f.avi")));
  EXPECT_EQ(movie.index, AviIndexKind::Idx1);
  EXPECT_EQ(movie.video.rate / movie.video.scale, 10u);
  ASSERT_EQ(movie.frames.size(), 10u);
  EXPECT_TRUE(movie.frames[0].key);
  for (const AviFrame& frame : movie.frames) EXPECT_EQ(frame.repeats, 1u);
  uint32_t sound_bytes = 0;
  for (const AviChunkRef& chunk : movie.sound_chunks) sound_bytes += chunk.size;
  EXPECT_EQ(sound_bytes, 16000u);
}

}  // namespace
}  // namespace kestrel
