// Back to the Saturn: FILM movies from AVIs and dubs, run as a user runs them.
#include <cmath>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "support/avi_fixture.h"
#include "support/avi_reader.h"
#include "support/film_forms.h"
#include "support/film_writer.h"
#include "support/files.h"
#include "support/players.h"
#include "support/process.h"
#include "support/wave_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::FilmRecipe;

// Reads a big-endian 32-bit word; at + 3 must lie inside b.
uint32_t be32_at(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Writes v little-endian, byte i taking bits 8i to 8i+7: 0x12345678 becomes 78 56 34 12.
void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A FILM's rows as stored: offset (absolute), length, info, duration.
struct Row {
  // Fields in the table's order; rows_of makes offset absolute by adding the header length.
  uint32_t offset, length, info, duration;
  // An info of all ones, -1 as a signed value, marks a sound row.
  bool sound() const { return info == 0xFFFFFFFFu; }
};

std::vector<Row> rows_of(const Bytes& film) {
  // The header length sits at byte 4, the row count at byte 60, and 16-byte rows start at byte 64,
  // each word big-endian.
  const uint32_t header = be32_at(film, 4);
  std::vector<Row> rows;
  for (uint32_t r = 0; r < be32_at(film, 60); ++r) {
    const size_t at = 64 + 16 * size_t{r};
    // Stored offsets count from the end of the header, so adding the header length makes them file
    // positions; the sum wraps in 32 bits.
    rows.push_back({be32_at(film, at) + header, be32_at(film, at + 4), be32_at(film, at + 8), be32_at(film, at + 12)});
  }
  return rows;
}

// offset + length must lie within film.
Bytes chunk_of(const Bytes& film, const Row& row) {
  return Bytes(film.begin() + row.offset, film.begin() + row.offset + row.length);
}

// Each test gets its own TempDir, so files never carry over between tests.
class FilmOutTest : public ::testing::Test {
 protected:
  test::TempDir dir;

  test::ProcessResult kestrel(const std::vector<std::string>& words) { return test::run_kestrel(words); }
  std::string path(const std::string& name) { return dir.path(name); }

  // The files left in the folder: no temporary file may stay behind.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // Only names are kept, sorted, so comparisons do not depend on the order in which the
    // directory lists them.
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // FILM -> AVI -> FILM -> AVI: the second AVI must be the first.
  void expect_round_trip(const Bytes& movie, const std::string& what) {
    test::write_file(path("m.cpk"), movie);
    // Outputs from the previous case are removed first. kestrel refuses to write over a file that
    // holds a FILM movie, as RefusalsAreOneLineAndLeaveNoOutput shows.
    for (const char* name : {"a1.avi", "f2.cpk", "a2.avi"}) std::filesystem::remove(path(name));
    auto run = kestrel({path("m.cpk"), path("a1.avi")});
    ASSERT_EQ(run.status, 0) << what << run.out;
    run = kestrel({path("a1.avi"), path("f2.cpk")});
    ASSERT_EQ(run.status, 0) << what << run.out;
    run = kestrel({path("f2.cpk"), path("a2.avi")});
    ASSERT_EQ(run.status, 0) << what << run.out;
    const Bytes first = test::read_file(path("a1.avi"));
    const Bytes second = test::read_file(path("a2.avi"));
    // The four-iterator mismatch stops at the shorter end, so the AVIs are equal only when both
    // iterators reach their ends. Otherwise the first differing offset and both sizes are
    // reported.
    const auto differ = std::mismatch(first.begin(), first.end(), second.begin(), second.end());
    EXPECT_TRUE(differ.first == first.end() && differ.second == second.end())
        << what << ": the AVIs differ from byte " << (differ.first - first.begin()) << " (sizes " << first.size()
        << " and " << second.size() << ")";
  }
};

FilmRecipe movie_of(int32_t frames, const std::vector<int32_t>& durations, int32_t timescale, uint8_t channels,
                  uint8_t bits, uint16_t rate, size_t sound_bytes) {
  // The sound fields are set after small_movie so the header describes the sound rows added below.
  FilmRecipe movie = test::small_movie(frames, durations, 0);
  movie.timescale = timescale;
  movie.channels = channels;
  movie.bits = bits;
  movie.rate = rate;
  // With sound_bytes of 0, no sound row is added and the movie is silent.
  if (sound_bytes > 0) {
    Bytes sound(sound_bytes);
    // The i >> 7 term shifts the pattern every 128 bytes, so the data is not a plain repeat of i *
    // 11 modulo 256.
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i * 11 + (i >> 7));
    // Two chunks of unequal size, as real movies have them.
    const size_t first = sound_bytes / 3 / 4 * 4;
    movie.sound(Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(first)));
    movie.sound(Bytes(sound.begin() + static_cast<std::ptrdiff_t>(first), sound.end()));
  }
  return movie;
}

TEST_F(FilmOutTest, FilmToAviToFilmToAviGivesTheFirstAviBack) {
  const struct {
    const char* what;
    FilmRecipe movie;
  } cases[] = {
      {"16-bit stereo, mixed durations, sound past the pictures",
       movie_of(14, {25, 40, 50, 25, 75}, 600, 2, 16, 8000, 8000 * 4 * 3 / 2)},
      {"8-bit mono at a time base of 15", movie_of(9, {1, 2, 1, 3}, 15, 1, 8, 11025, 11025 * 2)},
      {"pictures past the sound", movie_of(30, {25, 30}, 600, 2, 16, 8000, 4000)},
      {"no sound, frames of 20 ticks", movie_of(7, {20, 20, 60}, 600, 0, 0, 0, 0)},
      {"24 frames a second at a time base of 24", movie_of(10, {1, 1, 2}, 24, 2, 16, 8000, 16000)},
  };
  // Each case is round-tripped three times: as built, with its frames rewritten in the Standard
  // form, and in the SaturnLong form. The first case's 48000 bytes are 1.5 s of 16-bit stereo at
  // 8000 Hz; the third's 4000 bytes are only 0.125 s.
  for (const auto& c : cases) {
    expect_round_trip(c.movie.build(), c.what);
    expect_round_trip(test::movie_in_form(c.movie.build(), test::CinepakForm::Standard),
                      std::string(c.what) + ", standard frames");
    expect_round_trip(test::movie_in_form(c.movie.build(), test::CinepakForm::SaturnLong),
                      std::string(c.what) + ", six extra bytes");
  }
  // The sample movie goes through the same round trip.
  expect_round_trip(test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"), "the sample");
}

// The FILM holds each AVI frame in the Saturn form, its key flag in the
// table, and its time in the time base found again.
TEST_F(FilmOutTest, TheFilmOfAnAviHoldsSaturnFramesKeyFlagsAndTheOriginalTimeBase) {
  const FilmRecipe movie = movie_of(6, {40}, 600, 2, 16, 8000, 8000);
  test::write_file(path("m.avi"), test::avi_of_film(movie));
  // The output name ends in ".CAK" in capitals and is still written as a FILM, read back below.
  const auto run = kestrel({path("m.avi"), path("o.CAK")});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("m.avi: RIFF AVI Cinepak, 32x16, Stereo 16bits 8000Hz, 24fps, 0.25sec\n"), std::string::npos)
      << run.out;
  const Bytes film = test::read_file(path("o.CAK"));
  // Byte 56 of the FILM header is the time base.
  EXPECT_EQ(be32_at(film, 56), 600u) << "the time base of kestrel's AVI is found again";
  const std::vector<Row> rows = rows_of(film);
  int32_t frame = 0;
  uint32_t ticks = 0;
  for (const Row& row : rows) {
    if (row.sound()) {
      // Every sound row is stored with a duration of 1.
      EXPECT_EQ(row.duration, 1u);
      continue;
    }
    // Frame k is expected to be the test frame of 40 + 3k bytes seeded with k; a movie without
    // data would give empty frames.
    const Bytes original = movie.data.size() > 0 ? test::test_frame(40 + 3 * frame, static_cast<uint8_t>(frame), 16, 32)
                                                  : Bytes{};
    Bytes stored = chunk_of(film, row);
    ASSERT_EQ(stored.size(), original.size());
    // Bytes 1 to 3 hold the frame's size less 8 as a big-endian 24-bit number, and bytes 10 and 11
    // are zero; from byte 12 on, the frame is unchanged.
    EXPECT_EQ((uint32_t{stored[1]} << 16 | uint32_t{stored[2]} << 8 | stored[3]), stored.size() - 8);
    EXPECT_EQ(stored[10], 0);
    EXPECT_EQ(stored[11], 0);
    EXPECT_TRUE(std::equal(original.begin() + 12, original.end(), stored.begin() + 12)) << frame;
    // Frames 0 and 3 are key frames; the rest are not.
    const bool key = frame % 3 == 0 || frame == 0;
    // Info is the tick count of all earlier pictures, with the top bit set for a non-key frame.
    // Frame 1, after one frame of 40 ticks, gives 40 | 0x80000000.
    EXPECT_EQ(row.info, ticks | (key ? 0u : 0x80000000u)) << frame;
    ticks += row.duration;
    ++frame;
  }
  EXPECT_EQ(frame, 6);
  // The sound runs ahead: the first row is sound.
  EXPECT_TRUE(rows.front().sound());
}

// Fills frames * channels 16-bit values with a sine of amplitude 9000, stepping 0.05 radians a
// value, written little-endian. Interleaved channels take successive values, so they differ
// slightly.
test::WaveRecipe wave_of(uint32_t rate, uint16_t channels, size_t frames) {
  test::WaveRecipe wave;
  wave.rate = rate;
  wave.channels = channels;
  wave.data.resize(frames * channels * 2);
  for (size_t i = 0; i < wave.data.size() / 2; ++i) {
    const auto v = static_cast<int16_t>(9000.0 * std::sin(0.05 * static_cast<double>(i)));
    wave.data[2 * i] = static_cast<uint8_t>(v);
    wave.data[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  }
  return wave;
}

// A dub keeps every video chunk, duration and key flag; new sound of the
// original's format and length keeps the original's table; kestrel reads the
// new sound back as it was given.
TEST_F(FilmOutTest, ADubKeepsTheVideoChunksAndWithSoundOfTheSameLengthTheTable) {
  const Bytes original = test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk");
  test::write_file(path("m.cpk"), original);
  const std::vector<Row> before = rows_of(original);
  size_t sound_bytes = 0;
  // Total bytes of the sample's sound rows.
  for (const Row& row : before) sound_bytes += row.sound() ? row.length : 0;

  // Two new sounds. The first is sound_bytes / 4 frames, the original's length, since the sample's
  // sound is 16-bit stereo as the delay test states. The second is 44100 frames, two seconds at
  // 22050 Hz.
  for (const size_t frames : {sound_bytes / 4, size_t{22050 * 2}}) {
    test::write_file(path("new.wav"), wave_of(22050, 2, frames).build());
    // An old dub is removed, since a FILM at the output path would be refused.
    std::filesystem::remove(path("dub.cpk"));
    const auto run = kestrel({path("m.cpk"), path("new.wav"), path("dub.cpk")});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes dub = test::read_file(path("dub.cpk"));
    const std::vector<Row> after = rows_of(dub);
    std::vector<Row> old_video, new_video;
    // Picture rows are paired in order, so each new picture must keep the old one's chunk, info
    // and duration.
    for (const Row& r : before) if (!r.sound()) old_video.push_back(r);
    for (const Row& r : after) if (!r.sound()) new_video.push_back(r);
    ASSERT_EQ(new_video.size(), old_video.size());
    for (size_t i = 0; i < old_video.size(); ++i) {
      EXPECT_EQ(chunk_of(dub, new_video[i]), chunk_of(original, old_video[i])) << i;
      EXPECT_EQ(new_video[i].info, old_video[i].info);
      EXPECT_EQ(new_video[i].duration, old_video[i].duration);
    }
    // Only with the same length must the table keep its row count, the place of each sound row and
    // every row's length.
    const bool same_length = frames == sound_bytes / 4;
    if (same_length) {
      ASSERT_EQ(after.size(), before.size());
      for (size_t r = 0; r < after.size(); ++r) {
        EXPECT_EQ(after[r].sound(), before[r].sound()) << r;
        EXPECT_EQ(after[r].length, before[r].length) << r;
      }
    }
    // kestrel gives the new sound back.
    std::filesystem::remove(path("dub.avi"));
    ASSERT_EQ(kestrel({path("dub.cpk"), path("dub.avi")}).status, 0);
    const test::AviFile avi = test::read_avi(test::read_file(path("dub.avi")));
    Bytes heard;
    for (const test::Chunk& chunk : avi.movi.children)
      if (chunk.code == "01wb") heard.insert(heard.end(), chunk.data.begin(), chunk.data.end());
    const Bytes given = wave_of(22050, 2, frames).data;
    // The AVI may hold more sound than was given, so only its start is compared.
    ASSERT_GE(heard.size(), given.size());
    EXPECT_TRUE(std::equal(given.begin(), given.end(), heard.begin())) << "frames " << frames;
  }
}

TEST_F(FilmOutTest, APositiveDelayHoldsTheFirstPictureAndANegativeOnePutsSilenceAhead) {
  test::write_file(path("m.cpk"), test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"));
  test::write_file(path("new.wav"), wave_of(22050, 1, 22050).build());
  // A leading "+0.4" or "-0.4" word sets the delay of the new sound in seconds.
  ASSERT_EQ(kestrel({"+0.4", path("m.cpk"), path("new.wav"), path("late.cpk")}).status, 0);
  ASSERT_EQ(kestrel({"-0.4", path("m.cpk"), path("new.wav"), path("early.cpk")}).status, 0);
  const std::vector<Row> late = rows_of(test::read_file(path("late.cpk")));
  const auto first_video = [](const std::vector<Row>& rows) {
    for (const Row& r : rows) if (!r.sound()) return r;
    return Row{};
  };
  // The first picture's duration is its original 1 tick plus the added delay.
  EXPECT_EQ(first_video(late).duration, 1u + 6u) << "0.4 s at 15 ticks a second";
  // The movie's own sound was 16-bit stereo: the mono sound is stored so, with
  // 0.4 s of silence ahead of it.
  const Bytes early = test::read_file(path("early.cpk"));
  // Bytes 37 and 38 of the header hold the channel count and bits, those of the movie's own sound.
  EXPECT_EQ(early[37], 2);
  EXPECT_EQ(early[38], 16);
  size_t sound = 0;
  for (const Row& r : rows_of(early)) sound += r.sound() ? r.length : 0;
  // 22050 mono frames of the new sound plus 0.4 * 22050 = 8820 frames of silence, each stored as 4
  // bytes of 16-bit stereo.
  EXPECT_EQ(sound, (22050u + 8820u) * 4u);
}

// Each refusal is one line, exit status 1, and leaves no file behind.
TEST_F(FilmOutTest, RefusalsAreOneLineAndLeaveNoOutput) {
  const Bytes avi = test::avi_of_film(movie_of(5, {25, 50}, 600, 2, 16, 8000, 8000));
  const test::AviFile parsed = test::read_avi(avi);
  ASSERT_EQ(parsed.error, "");
  // Each position is that of a chunk's header, so adding 8 skips its code and size to reach the
  // payload.
  const size_t video_format = parsed.strf(0).position + 8;
  const size_t video_header = parsed.strh(0).position + 8;
  const size_t sound_format = parsed.strf(1).position + 8;
  Bytes mjpg = avi;
  // Offset 16 of the bitmap header is the compression code, here replaced by "MJPG".
  std::copy_n("MJPG", 4, mjpg.begin() + static_cast<std::ptrdiff_t>(video_format + 16));
  Bytes adpcm = avi;
  // Byte 0 of the wave format is the format tag; 1 is PCM, so 2 is refused.
  adpcm[sound_format] = 2;
  Bytes wide = avi;
  // Offset 4 of the bitmap header is the width, set to 0.
  put_le32(wide, video_format + 4, 0);
  Bytes no_rate = avi;
  // Offset 24 of the stream header is the rate, set to 0.
  put_le32(no_rate, video_header + 24, 0);
  Bytes six_channels = avi;
  // Offset 2 of the wave format is the channel count.
  six_channels[sound_format + 2] = 6;
  // Keeping two thirds of the file leaves the movie's chunks unfinished.
  const Bytes cut(avi.begin(), avi.begin() + static_cast<std::ptrdiff_t>(avi.size() * 2 / 3));
  // held.cpk holds the sample, so the refusal to overwrite a FILM can be checked and the file
  // compared unchanged at the end.
  test::write_file(path("held.cpk"), test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"));
  // Sound at 44100 Hz, against the sample's 22050.
  test::write_file(path("fast.wav"), wave_of(44100, 2, 1000).build());
  test::WaveRecipe wide_wave = wave_of(8000, 2, 100);
  wide_wave.bits = 24;
  test::write_file(path("wide.wav"), wide_wave.build());

  const struct {
    const char* what;
    Bytes file;
    std::vector<std::string> words;  // "IN" is the AVI, "OUT" the output
    // A regular-expression fragment, so the parenthesis in the sox hint is escaped.
    std::string line;
  } cases[] = {
      {"a codec that is not Cinepak", mjpg, {"IN", "OUT"}, "the AVI's video is 'MJPG'"},
      {"sound that is not PCM", adpcm, {"IN", "OUT"}, "the sound is not PCM"},
      {"sound of six channels", six_channels, {"IN", "OUT"}, "more than 2 channels"},
      {"a width of 0", wide, {"IN", "OUT"}, "picture size out of range"},
      {"a frame rate of 0", no_rate, {"IN", "OUT"}, "frame rate of 0"},
      {"an AVI cut short", cut, {"IN", "OUT"}, "AVI cut short"},
      {"-msadpcm", avi, {"-msadpcm", "IN", "OUT"}, "-msadpcm is for the sound of an AVI"},
      {"an output that holds a FILM", avi, {"IN", path("held.cpk")}, "held.cpk holds a FILM movie: refusing"},
      {"a new sound at another rate", test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"),
       {"IN", path("fast.wav"), "OUT"},
       "the new sound's rate is 44100 Hz and the movie's 22050 Hz: resample it first \\(sox .*fast.wav -r 22050"},
      {"a new sound of 24 bits", avi, {"IN", path("wide.wav"), "OUT"}, "neither 8 nor 16 bits"},
  };
  // The snapshot is taken with in.avi already written, alongside held.cpk and the two waves, so
  // those do not count as leftovers.
  const std::vector<std::string> before_files = [&] {
    test::write_file(path("in.avi"), avi);
    return files();
  }();
  for (const auto& c : cases) {
    test::write_file(path("in.avi"), c.file);
    std::vector<std::string> words;
    // "IN" and "OUT" are replaced by the real paths; other words pass unchanged.
    for (const std::string& w : c.words) words.push_back(w == "IN" ? path("in.avi") : w == "OUT" ? path("out.cpk") : w);
    const auto run = kestrel(words);
    EXPECT_EQ(run.status, 1) << c.what << run.out;
    // Takes the output from the last "kestrel: " onward, or all of it when there is none.
    const std::string last = run.out.substr(run.out.rfind("kestrel: ") == std::string::npos ? 0 : run.out.rfind("kestrel: "));
    // The last line must start with "kestrel: ", contain the case's fragment and end with a full
    // stop and a line end.
    EXPECT_TRUE(std::regex_search(last, std::regex("^kestrel: .*" + c.line + ".*\\.\n$"))) << c.what << ": " << run.out;
    // The folder must hold exactly the same names, so neither out.cpk nor any temporary file may
    // remain.
    EXPECT_EQ(files(), before_files) << c.what;
  }
  // The refused output is left byte for byte as it was.
  EXPECT_EQ(test::read_file(path("held.cpk")), test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"));
}

TEST_F(FilmOutTest, TheSaturnsLimitsAreToldWithoutRefusing) {
  // 40 frames of 10 ticks at 600 give 60 frames a second. 330 x 244 is 80520 in area, more than
  // 320 x 240 = 76800, and neither side divides by 8.
  FilmRecipe movie = movie_of(40, {10}, 600, 2, 16, 8000, 8000);
  movie.width = 330;
  movie.height = 244;
  test::write_file(path("m.avi"), test::avi_of_film(movie));
  const auto run = kestrel({path("m.avi"), path("o.cpk")});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Saturn: the picture's sides (330x244) are not multiples of 8.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Saturn: the picture (330x244) is larger than 320x240 in area.\n"), std::string::npos);
  EXPECT_NE(run.out.find("Saturn: 60 frames a second, more than the player's 30.\n"), std::string::npos);
  // The warnings do not stop the conversion: the status is 0 and the output exists.
  EXPECT_TRUE(std::filesystem::exists(path("o.cpk")));
}

// Signal-to-noise ratio of `heard` against `source`, in dB, over the frames
// both hold.
double snr_db(const std::vector<int16_t>& source, const std::vector<int16_t>& heard) {
  // Sums the squared source and the squared difference over the shorter length. Noise is floored
  // at 1.0 so identical inputs give a finite value: 1e8 of signal with no noise gives 80 dB.
  double signal = 0.0;
  double noise = 0.0;
  for (size_t i = 0; i < std::min(source.size(), heard.size()); ++i) {
    const double s = source[i];
    const double miss = s - heard[i];
    signal += s * s;
    noise += miss * miss;
  }
  return 10.0 * std::log10(signal / std::max(noise, 1.0));
}

// ffmpeg reads the FILMs: the pictures of an AVI made into a FILM are the
// source's, and so is the sound, its two channels where kestrel's reader
// puts them (first half second channel).
TEST_F(FilmOutTest, FfmpegReadsTheFilmWithThePicturesAndSoundOfTheSource) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string sample = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";
  ASSERT_EQ(kestrel({sample, path("s.avi")}).status, 0);
  // s.avi is made from the sample, then s.cpk from s.avi, so both hold the same pictures and
  // sound.
  ASSERT_EQ(kestrel({path("s.avi"), path("s.cpk")}).status, 0);
  const test::Decoded source = test::decode_movie(path("s.avi"), "s16le", dir.dir());
  const test::Decoded film = test::decode_movie(path("s.cpk"), "s16le", dir.dir());
  ASSERT_EQ(film.run.status, 0) << film.run.err;
  EXPECT_EQ(film.hashes, source.hashes);
  // The channel swap is applied to the FILM's samples only.
  EXPECT_EQ(test::swap_channels(test::s16_samples(film.sound)), test::s16_samples(source.sound));
  EXPECT_EQ(test::ffmpeg_decode_all(path("s.cpk")).err, "");
}

// CRI ADX out: read back by kestrel within a few dB of ffmpeg's own encoder
// on the same sound, and read by ffmpeg as one stream of the whole length.
TEST_F(FilmOutTest, AdxSoundComesBackAsCloseAsFfmpegsOwnEncoderGetsIt) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // lavfi generates three seconds of a two-channel test sound at 22050 Hz and writes it as 16-bit
  // PCM; ffmpeg then encodes the same wave with its own ADX encoder.
  const auto made = test::run_program(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
       "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*1250*t)*sin(2*PI*0.7*t)|0.3*sin(2*PI*660*t)+0.05*sin(2*PI*3100*t):"
       "s=22050:d=3",
       "-c:a", "pcm_s16le", "-y", path("src.wav")});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(test::run_program({"ffmpeg", "-v", "error", "-i", path("src.wav"), "-c:a", "adpcm_adx", "-y",
                               path("ref.adx")})
                .status,
            0);
  const std::string sample = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";
  // -adx dubs the generated wave into the sample movie with ADX sound.
  auto run = kestrel({"-adx", sample, path("src.wav"), path("adx.cpk")});
  ASSERT_EQ(run.status, 0) << run.out;
  const Bytes film = test::read_file(path("adx.cpk"));
  EXPECT_EQ(film[39], 2) << "compression byte 2: CRI ADX";
  ASSERT_EQ(kestrel({path("adx.cpk"), path("ours.avi")}).status, 0);
  // kestrel decodes both ADX streams, so the comparison below is between the two encoders.
  ASSERT_EQ(kestrel({path("ref.adx"), path("ref.wav")}).status, 0);

  const std::vector<int16_t> source = test::s16_samples(test::decode_sound(path("src.wav"), "s16le", path("1.raw")).bytes);
  const std::vector<int16_t> ours = test::s16_samples(test::decode_sound(path("ours.avi"), "s16le", path("2.raw")).bytes);
  const std::vector<int16_t> theirs = test::s16_samples(test::decode_sound(path("ref.wav"), "s16le", path("3.raw")).bytes);
  ASSERT_GE(ours.size(), source.size());
  const double ours_db = snr_db(source, ours);
  const double theirs_db = snr_db(source, theirs);
  // Ours may be up to 3 dB below ffmpeg's encoder and must reach 25 dB on its own.
  EXPECT_GT(ours_db, theirs_db - 3.0) << ours_db << " dB against ffmpeg's " << theirs_db << " dB";
  EXPECT_GT(ours_db, 25.0);

  // ffmpeg reads the FILM's ADX sound directly; it must cover the whole source and reach 20 dB.
  const test::DecodedSound by_ffmpeg = test::decode_sound(path("adx.cpk"), "s16le", path("4.raw"));
  ASSERT_EQ(by_ffmpeg.run.status, 0) << by_ffmpeg.run.err;
  const std::vector<int16_t> heard = test::s16_samples(by_ffmpeg.bytes);
  EXPECT_GE(heard.size(), source.size());
  EXPECT_GT(snr_db(source, heard), 20.0);
}

}  // namespace
}  // namespace kestrel
