/*
 * Builds FILM files from FilmRecipe fixtures and checks how kestrel reads their headers, both by
 * running the program and by calling FilmFile directly. frames_of, with_sound and unmarked shape a
 * fixture. description_cases pairs each shape with the text that must follow the movie's name and,
 * for refusals, exit status 1. The process tests write each fixture to one reused path and run
 * kestrel to an AVI. ReadMovie reads a header in this process, so the frame timing and the split
 * of the row table into video and sound lists can be inspected field by field.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "io/strict_io.h"
#include "film/film_file.h"
#include "support/console.h"
#include "support/fatal.h"
#include "support/film_writer.h"
#include "support/process.h"
#include "support/sound_fixture.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::FilmRecipe;

// A movie of `count` video frames of `ticks` each, with 30-byte frames.
FilmRecipe frames_of(int count, int32_t ticks, int32_t timescale = 600) {
  // Each frame is a 30-byte test_frame seeded with its index, so frames differ; the timescale
  // defaults to 600 ticks a second.
  FilmRecipe fixture;
  fixture.timescale = timescale;
  for (int i = 0; i < count; ++i) fixture.video(test::test_frame(30, static_cast<uint8_t>(i)), ticks);
  return fixture;
}

// Takes the fixture by value and returns the changed copy, so the caller's fixture is untouched
// and calls can nest.
FilmRecipe with_sound(FilmRecipe fixture, uint8_t channels, uint8_t bits, uint16_t rate) {
  fixture.channels = channels;
  fixture.bits = bits;
  fixture.rate = rate;
  return fixture;
}

FilmRecipe unmarked(FilmRecipe fixture, const char* version) {
  // The magic and the four tags are all set to values other than the usual ones, so only the
  // version decides: "1.09" is still read as a movie and "1.08" is refused as not a FILM.
  fixture.magic = "\x12\x34\x56\x78";
  fixture.version = version;
  fixture.fdsc = "abcd";
  fixture.codec = "efgh";
  fixture.stab = "ijkl";
  return fixture;
}

struct DescriptionCase {
  const char* name;
  FilmRecipe fixture;
  std::string line;  // what follows "<movie>: " up to the first line end
  int status;        // 1 for a refusal; -1: not checked (the conversion goes on)
};

std::vector<DescriptionCase> description_cases() {
  // Each sound row is 40 * 11025 / 2 = 220500 bytes. At 4 bytes a stereo 16-bit frame that is
  // 55125 frames, or 5 seconds, so the two rows give 10 seconds. That is far past the 3 * 40 / 600
  // = 0.2 seconds of pictures, so the length comes from the sound.
  FilmRecipe stereo = with_sound(frames_of(3, 40), 2, 16, 11025);
  stereo.sound(Bytes(40 * 11025 / 2)).sound(Bytes(40 * 11025 / 2));
  // Three channels of 8 bits take 3 bytes a frame, so 4000 bytes are 1333 frames, 0.17 seconds at
  // 8000 Hz, longer than the single 25-tick picture.
  FilmRecipe unknown_size = with_sound(frames_of(1, 25), 3, 8, 8000);
  unknown_size.width = 65535;
  unknown_size.height = 65535;
  unknown_size.sound(Bytes(4000));
  FilmRecipe odd_durations = frames_of(2, 40);
  // Durations 40, 40, 0 and -20 add up to 60 ticks, 0.10 seconds at 600; the status is not
  // checked.
  odd_durations.video(test::test_frame(30, 9), 0).video(test::test_frame(30, 9), -20);
  FilmRecipe not_key = frames_of(1, 30);
  // A row pushed by hand with offset 0, length 30, info -2 and duration 30. It counts as a
  // picture, giving 60 ticks, 0.10 seconds.
  not_key.rows.push_back({0, 30, -2, 30});
  FilmRecipe no_rows = frames_of(0, 0);
  FilmRecipe negative_rows = frames_of(2, 40);
  // A negative row count is read as no rows at all: 0.00 seconds and status 0.
  negative_rows.row_count = -3;
  FilmRecipe huge_rows = frames_of(1, 40);
  // A row count far beyond the file's size makes the table read fail after the partial description
  // is printed.
  huge_rows.row_count = 0x7FFFFFFF;
  FilmRecipe no_fdsc = frames_of(1, 40);
  no_fdsc.fdsc = "FDSX";
  FilmRecipe no_cvid = frames_of(1, 40);
  no_cvid.codec = "rle ";
  FilmRecipe no_stab = frames_of(1, 40);
  no_stab.stab = "STAX";
  FilmRecipe any_version = frames_of(1, 40);
  any_version.version = "zzzz";
  // Mono at 4 bits, which the program reports as a sample frame of 0 bytes and refuses.
  FilmRecipe empty_frame = with_sound(frames_of(1, 40), 1, 4, 11025);
  FilmRecipe no_rate = with_sound(frames_of(1, 40), 1, 8, 0);

  // Shared by both timescale cases; the partial description comes first on the same line.
  const std::string not_positive = "kestrel: timescale is not positive: cannot time this movie.\n";
  // Worked lengths: 3 * 40 / 600 = 0.20 s; 2 * 41 / 600 = 0.137, printed 0.14; 3 * 30 / 10 = 9.00
  // s; 100 * 40 / 600 = 6.67 s. A refusal's message follows whatever part of the description was
  // printed before it.
  return {
      {"frames of 40 ticks", frames_of(3, 40), "SEGA Saturn Cinepak, Noaudio, 24fps, 0.20sec\n", 0},
      {"frames of 20 ticks", frames_of(3, 20), "SEGA Saturn Cinepak, Noaudio, 30fps, 0.10sec\n", 0},
      {"shortest 41 ticks", frames_of(2, 41), "SEGA Saturn Cinepak, Noaudio, 24fps, 0.14sec\n", 0},
      {"timescale 15", frames_of(3, 1, 15), "SEGA Saturn Cinepak, Noaudio, 15fps, 0.20sec\n", 0},
      {"timescale 10", frames_of(3, 30, 10), "SEGA Saturn Cinepak, Noaudio, 0.4fps, 9.00sec\n", 0},
      {"100 frames", frames_of(100, 40), "SEGA Saturn Cinepak, Noaudio, 24fps, 6.67sec\n", 0},
      {"length from sound alone", stereo,
       "SEGA Saturn Cinepak, 320x224(24), Stereo 16bits 11025Hz, 24fps, 10.00sec\n", -1},
      {"three channels, sizes from the frame", unknown_size,
       "SEGA Saturn Cinepak, 65535x65535(24), Monaural 8bits 8000Hz, 24fps, 0.17sec\n", -1},
      {"durations of 0 and less", odd_durations, "SEGA Saturn Cinepak, Noaudio, 24fps, 0.10sec\n", -1},
      {"info -2 is video", not_key, "SEGA Saturn Cinepak, Noaudio, 24fps, 0.10sec\n", 0},
      {"no rows", no_rows, "SEGA Saturn Cinepak, Noaudio, 24fps, 0.00sec\n", 0},
      {"negative row count", negative_rows, "SEGA Saturn Cinepak, Noaudio, 24fps, 0.00sec\n", 0},
      {"any version when marked", any_version, "SEGA Saturn Cinepak, Noaudio, 24fps, 0.07sec\n", 0},
      {"unmarked 1.09", unmarked(frames_of(2, 40), "1.09"),
       "SEGA Saturn Cinepak, Noaudio, 24fps, 0.13sec\n", 0},
      {"unmarked 1.08", unmarked(frames_of(2, 40), "1.08"),
       "kestrel: FILM not found: this is not Cinepak.\n", 1},
      {"no FDSC", no_fdsc, "kestrel: FDSC not found: this is not Cinepak.\n", 1},
      {"no cvid", no_cvid, "kestrel: cvid not found: this is not Cinepak.\n", 1},
      {"no STAB", no_stab, "SEGA Saturn Cinepak, Noaudio, kestrel: STAB not found: this is not Cinepak.\n", 1},
      {"row count beyond the file", huge_rows, "SEGA Saturn Cinepak, Noaudio, kestrel: read error.\n", 1},
      {"timescale 0", frames_of(1, 40, 0), "SEGA Saturn Cinepak, Noaudio, " + not_positive, 1},
      {"timescale -600", frames_of(1, 40, -600), "SEGA Saturn Cinepak, Noaudio, " + not_positive, 1},
      {"sample frame of 0 bytes", empty_frame,
       "SEGA Saturn Cinepak, 320x224(24), Monaural 4bits 11025Hz, "
       "kestrel: sound sample frame of 0 bytes: cannot use this sound.\n",
       1},
      {"sound rate 0", no_rate,
       "SEGA Saturn Cinepak, 320x224(24), Monaural 8bits 0Hz, kestrel: sound rate of 0 Hz: cannot use this sound.\n",
       1},
  };
}

TEST(FilmHeaderProcess, DescriptionLineAndStatus) {
  test::TempDir dir;
  const std::string movie = dir.path("movie.cpk");
  for (const DescriptionCase& c : description_cases()) {
    test::write_file(movie, c.fixture.build());
    const auto r = test::run_kestrel({movie, dir.path("out.avi")});
    // rfind with position 0 tests that the output begins with the banner.
    EXPECT_EQ(r.out.rfind(test::banner(), 0), 0u) << c.name;
    // line_after gives the text after the movie's path up to the first line end, which for a
    // refusal includes the "kestrel: " message.
    EXPECT_EQ(test::line_after(r.out, movie), c.line) << c.name;
    // Cases marked -1 let the conversion go on and their status is not checked, but every case
    // must end without a signal.
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    }
    EXPECT_EQ(r.signal, 0) << c.name;
  }
}

TEST(FilmHeaderProcess, EveryTruncationOfTheHeaderIsAReadError) {
  test::TempDir dir;
  const std::string movie = dir.path("cut.cpk");
  const Bytes whole = frames_of(2, 40).build();
  // The header is 64 bytes and the two rows 16 each, so lengths 4 to 95 cut every file inside the
  // header or the table; shorter files are not tried here.
  for (size_t length = 4; length < 64 + 2 * 16; ++length) {
    test::write_file(movie, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
    const auto r = test::run_kestrel({movie, dir.path("out.avi")});
    EXPECT_EQ(r.status, 1) << length;
    EXPECT_NE(test::line_after(r.out, movie).find("kestrel: read error.\n"), std::string::npos) << length;
  }
}

// Reads a FILM header in this process; the description goes to standard output.
struct ReadMovie {
  // Members are built in declaration order (file, console, then film), so film gets a source and
  // console that already exist. The first big-endian word of the source is read and handed to
  // read_header.
  explicit ReadMovie(const FilmRecipe& fixture) : file(fixture.build()), film(file.source, console) {
    film.read_header(read_be32(file.source));
  }
  test::InputFile file;
  // Console::standard() sends the printed description to standard output.
  Console console = Console::standard();
  FilmFile film;
};

// Worked: 40-tick frames at 600 keep 25 ticks, giving 1000000 * 25 / 600 = 41666 microseconds.
// 20-tick frames use 20, giving 33333. At timescale 15, one tick gives 66666. A movie with no
// frames keeps 25.
TEST(FilmHeader, FrameTimingFollowsTheShortestFrame) {
  const struct {
    FilmRecipe fixture;
    int32_t frame_duration;
    int32_t usec_per_frame;
  } cases[] = {
      {frames_of(3, 40), 25, 41666},
      {frames_of(3, 20), 20, 33333},
      {frames_of(2, 41), 25, 41666},
      {frames_of(3, 1, 15), 1, 1000000 / 15},
      {frames_of(3, 30, 10), 6, 600000},  // 25 halved to 12, then to 6
      {frames_of(0, 0), 25, 41666},
  };
  for (const auto& c : cases) {
    ReadMovie m(c.fixture);
    EXPECT_EQ(m.film.frame_duration, c.frame_duration);
    EXPECT_EQ(m.film.usec_per_frame, c.usec_per_frame);
  }
}

TEST(FilmHeader, TableSplitsIntoVideoAndSoundInFileOrder) {
  // Starts from a default recipe, which gives the 320 x 224 size at depth 24 checked at the end.
  FilmRecipe fixture = with_sound(FilmRecipe{}, 1, 16, 22050);
  // Row offsets are stored relative to the header length. With 200, the first chunk sits at 200,
  // the sound after 10 bytes at 210, the next video at 216 and the next sound at 228.
  fixture.header_length = 200;
  // The false argument makes the second picture a non-key frame, seen below as info 0x80000000
  // with duration 0.
  fixture.video(Bytes(10), 30).sound(Bytes(6)).video(Bytes(12), 0, false).sound(Bytes(8));
  fixture.rows.push_back({-300, 4, 5, 10});  // offsets wrap in 32 bits with the header length
  ReadMovie m(fixture);
  const FilmFile& f = m.film;
  ASSERT_EQ(f.video_count, 3);
  ASSERT_EQ(f.sound_count, 2);
  EXPECT_EQ(f.frame_count, 3);
  EXPECT_EQ(f.video_samples[0].offset, 200);
  EXPECT_EQ(f.video_samples[0].length, 10);
  EXPECT_EQ(f.video_samples[1].offset, 216);
  EXPECT_EQ(f.video_samples[1].info, static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(f.video_samples[1].duration, 0);
  // -300 + 200 = -100, kept as a signed 32-bit offset.
  EXPECT_EQ(f.video_samples[2].offset, -100);
  EXPECT_EQ(f.video_samples[2].info, 5);
  EXPECT_EQ(f.sound_samples[0].offset, 210);
  EXPECT_EQ(f.sound_samples[1].offset, 228);
  EXPECT_EQ(f.sound_samples[1].info, -1);
  // Of the picture durations 30, 0 and 10, the 0 is not taken, and 10, below the default 25,
  // becomes the frame duration.
  EXPECT_EQ(f.frame_duration, 10);
  EXPECT_EQ(f.sound_channels, 1);
  EXPECT_EQ(f.sound_bits, 16);
  EXPECT_EQ(f.sound_rate, 22050);
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.height, 224);
  EXPECT_EQ(f.depth, 24);
}

}  // namespace
}  // namespace kestrel
