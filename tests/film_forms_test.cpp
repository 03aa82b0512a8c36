// FILM movies beyond Saturn Cinepak: raw 24-bit RGB pictures into an AVI of
// uncompressed BI_RGB pictures, and the 3DO FILM. ffmpeg decodes the FILM
// and the AVI to the same pictures and sound; both AVIs play to the end in
// ffmpeg and GStreamer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/avi_reader.h"
#include "support/files.h"
#include "support/film_forms.h"
#include "support/film_writer.h"
#include "support/players.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::FilmRecipe;

// Built from the KESTREL_SOURCE_DIR definition, so the sample is found from any working directory;
// three_do_movie turns it into a movie in the three_do_film form.
const std::string kSampleMovie = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";

// Joins the payloads of every "01wb" chunk of the movi list in file order and skips all other
// chunk codes. This lets an AVI's stored sound be compared byte for byte, with no player decoding
// it.
Bytes sound_of(const test::AviFile& avi) {
  Bytes pcm;
  for (const auto& chunk : avi.movi.children)
    if (chunk.code == "01wb") pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
  return pcm;
}

// Exchanges the two 16-bit halves of each 4-byte group, which for interleaved 16-bit stereo swaps
// left and right in every frame. The loop runs only while a whole group remains, so a tail shorter
// than 4 bytes is copied unchanged: {1,2,3,4,5} becomes {3,4,1,2,5}.
Bytes swapped16(const Bytes& s16) {
  Bytes out = s16;
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    std::swap(out[i], out[i + 2]);
    std::swap(out[i + 1], out[i + 3]);
  }
  return out;
}

// One movie shape for the raw-picture test. A channels value of 0 makes a movie with no sound, and
// the test then passes an empty sound format to the decoders.
struct RawCase {
  int width;
  int height;
  int channels;
};

// Without ffmpeg nothing can be compared, so the whole test is skipped at once. Without GStreamer
// every case still checks ffmpeg's decode and the AVI layout, and the skip is reported only after
// the loop.
TEST(RawVideoFilm, PicturesAndSoundAreFfmpegsAndPlayToTheEnd) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const bool gst = test::have_program("gst-launch-1.0");
  test::TempDir dir;
  // 62 x 46: rows of 186 bytes, padded to 188 in the AVI.
  for (const RawCase c : {RawCase{62, 46, 2}, RawCase{64, 48, 0}, RawCase{33, 7, 1}}) {
    // Every case reuses the same file names, so the picture size is what tells which case a
    // failure came from.
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string film = dir.path("raw.cpk");
    // Twelve frames, so both decodes below must give exactly twelve pictures.
    ASSERT_EQ(test::make_raw_film(film, c.width, c.height, 12, c.channels).status, 0);
    const std::string avi = dir.path("raw.avi");
    const test::ProcessResult run = test::run_kestrel({film, avi});
    ASSERT_EQ(run.status, 0) << run.out;
    // Only the start of the description is fixed; the sizes and rates after the comma are not
    // checked here.
    EXPECT_NE(run.out.find("raw.cpk: SEGA Saturn FILM raw RGB, "), std::string::npos) << run.out;

    const std::string sound_format = c.channels != 0 ? "s16le" : "";
    // Both decodes are asked for the same width and height, so their pictures can be compared as
    // whole byte buffers.
    const test::Decoded from_film = test::decode_movie(film, sound_format, dir.dir(), c.width, c.height);
    ASSERT_EQ(from_film.run.status, 0) << from_film.run.err;
    ASSERT_EQ(from_film.pictures.size(), size_t{12});
    const test::Decoded from_avi = test::decode_movie(avi, sound_format, dir.dir(), c.width, c.height);
    ASSERT_EQ(from_avi.run.status, 0) << from_avi.run.err;
    EXPECT_EQ(from_avi.pictures, from_film.pictures);
    // For stereo, the FILM's sound as ffmpeg decodes it has its two channels in the other order
    // from the AVI's, so the FILM side is swapped before comparing. Mono and silent movies compare
    // as they are.
    EXPECT_EQ(c.channels == 2 ? swapped16(from_film.sound) : from_film.sound, from_avi.sound);
    const test::ProcessResult decoded = test::ffmpeg_decode_all(avi);
    // An empty standard error means ffmpeg printed no message at all while decoding the whole AVI;
    // any message fails the case even when the exit status is 0.
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "");

    // The AVI's own form: BI_RGB pictures of 24 bits, rows padded to 4 bytes,
    // every one a key frame in "00db" chunks.
    const test::AviFile file = test::read_avi(test::read_file(avi));
    ASSERT_EQ(file.error, "");
    // Each row is width times 3 bytes, rounded up to a multiple of 4: 62 gives 186 then 188, 33
    // gives 99 then 100, and 64 gives 192 unchanged.
    const uint32_t stride = (static_cast<uint32_t>(c.width) * 3 + 3) / 4 * 4;
    // Offsets 14, 16 and 20 of the stream format are the bitmap header's bit count, compression
    // and image size. The image size must be the padded stride times the height, 188 * 46 = 8648
    // for the first case.
    EXPECT_EQ(file.strf(0).u16(14), 24);
    EXPECT_EQ(file.strf(0).u32(16), 0u);
    EXPECT_EQ(file.strf(0).u32(20), stride * static_cast<uint32_t>(c.height));
    EXPECT_EQ(file.count_index("00db"), size_t{12});
    for (const test::IndexRecord& r : file.index) {
      if (r.code != "00db") continue;
      // 0x10 is the index key-frame flag. Each video record's length must equal the padded picture
      // size, the same as the format's image size.
      EXPECT_EQ(r.flags, 0x10u);
      EXPECT_EQ(r.length, stride * static_cast<uint32_t>(c.height));
    }
    // Without GStreamer this case ends after the ffmpeg and layout checks, and the next size still
    // runs.
    if (!gst) continue;
    const test::GstRaw play = test::gst_play_raw(avi, c.width, c.height, c.channels != 0 ? "S16LE" : "", dir.dir());
    ASSERT_EQ(play.run.status, 0) << play.run.err;
    // GStreamer is compared with ffmpeg's decode of the same AVI rather than with the FILM, so no
    // channel swap is needed here.
    EXPECT_EQ(play.pictures, from_avi.pictures);
    EXPECT_EQ(play.sound, from_avi.sound);
  }
  // The skip comes after the loop, so the ffmpeg results of all cases are already recorded when it
  // is reported.
  if (!gst) GTEST_SKIP() << "gst-launch-1.0 is not installed: the AVIs were not played in GStreamer";
}

// A small raw FILM: pictures of 4 x 2.
FilmRecipe small_raw(int frames) {
  // A template with no sound; callers override single fields (depth, size, codec, row lengths) to
  // make damaged or other forms.
  FilmRecipe recipe;
  recipe.codec = "raw ";
  recipe.width = 4;
  recipe.height = 2;
  for (int f = 0; f < frames; ++f) {
    Bytes picture;
    // Each 4 x 2 picture holds 24 bytes, three per pixel. Byte i of frame f is f*40+i, so frames
    // differ and stay below 256 up to frame 5 (5*40+23 = 223).
    for (int i = 0; i < 24; ++i) picture.push_back(static_cast<uint8_t>(f * 40 + i));
    recipe.video(picture, 60);
  }
  return recipe;
}

TEST(RawVideoFilm, PictureTurnsBottomUpAndBgr) {
  test::TempDir dir;
  test::write_file(dir.path("in.cpk"), small_raw(1).build());
  ASSERT_EQ(test::run_kestrel({dir.path("in.cpk"), dir.path("out.avi")}).status, 0);
  const test::AviFile avi = test::read_avi(test::read_file(dir.path("out.avi")));
  // The first "00db" chunk holds the only picture, since the movie has one frame.
  const auto chunk = std::find_if(avi.movi.children.begin(), avi.movi.children.end(),
                                  [](const test::Chunk& c) { return c.code == "00db"; });
  ASSERT_NE(chunk, avi.movi.children.end());
  // The bottom row (bytes 12..23) first, each pixel's bytes reversed.
  const Bytes expected = {14, 13, 12, 17, 16, 15, 20, 19, 18, 23, 22, 21, 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9};
  // A row is 4 * 3 = 12 bytes, already a multiple of 4, so the chunk carries no padding and is
  // exactly the 24 reordered bytes.
  EXPECT_EQ(chunk->data, expected);
}

TEST(RawVideoFilm, DamagedFieldsAreOneLine) {
  test::TempDir dir;
  struct Case {
    const char* name;
    FilmRecipe recipe;
    const char* line;
  };
  std::vector<Case> cases;
  // Each case starts from the same valid two-frame movie and changes one field, so the expected
  // line is caused by that field alone.
  auto with = [](auto edit) {
    FilmRecipe recipe = small_raw(2);
    edit(recipe);
    return recipe;
  };
  cases.push_back({"depth 16", with([](FilmRecipe& s) { s.depth = 16; }),
                   "kestrel: raw video of a depth other than 24 bits: only 24-bit RGB can be converted.\n"});
  cases.push_back({"width 0", with([](FilmRecipe& s) { s.width = 0; }),
                   "kestrel: raw video picture size out of range: this movie is damaged.\n"});
  cases.push_back({"height -1", with([](FilmRecipe& s) { s.height = -1; }),
                   "kestrel: raw video picture size out of range: this movie is damaged.\n"});
  // A width of 8193 is refused as out of range, while 4000 x 4000 in a later case passes the range
  // check and fails only on reading.
  cases.push_back({"huge picture", with([](FilmRecipe& s) { s.width = 8193; }),
                   "kestrel: raw video picture size out of range: this movie is damaged.\n"});
  // A height of 3 needs 4 * 3 * 3 = 36 bytes a picture, but each frame row still holds only 24.
  cases.push_back({"frame shorter than the picture", with([](FilmRecipe& s) { s.height = 3; }),
                   "kestrel: raw video frame shorter than its picture: this movie is damaged.\n"});
  cases.push_back({"picture beyond the file", with([](FilmRecipe& s) {
                     s.width = s.height = 4000;
                     // The first row is lengthened to the picture's 48,000,000 bytes so the frame
                     // is not shorter than its picture. The file ends long before that, so the
                     // read fails.
                     s.rows[0].length = 4000 * 4000 * 3;
                   }),
                   "kestrel: read error.\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir.path("in.cpk"), c.recipe.build());
    const test::ProcessResult run = test::run_kestrel({dir.path("in.cpk"), dir.path("out.avi")});
    EXPECT_EQ(run.status, 1);
    const std::string line = c.line;
    // Only the tail of standard output is compared, since earlier lines come first. Checking the
    // size first keeps the subtraction below from wrapping around.
    ASSERT_GE(run.out.size(), line.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line) << run.out;
  }
}

// Every prefix of a raw FILM and of a 3DO FILM: converted as far as it goes,
// or one line; never a crash.
TEST(FilmForms, EveryTruncationEndsCleanly) {
  test::TempDir dir;
  // small_raw(0) supplies the 4 x 2 size with no rows. The codec is then changed to "cvid" for
  // frames in the SaturnLong form.
  FilmRecipe three_do = small_raw(0);
  three_do.codec = "cvid";
  for (int f = 0; f < 2; ++f) {
    // Each 30-byte sound row is filled with its frame index, so the two rows differ.
    three_do.sound(Bytes(30, static_cast<uint8_t>(f)));
    three_do.video(test::frame_in_form(test::test_frame(40, static_cast<uint8_t>(f), 2, 4), test::CinepakForm::SaturnLong), 60);
  }
  for (const Bytes& whole : {small_raw(3).build(), test::three_do_film(three_do)}) {
    // Every length from 0 up to and including the full size is tried, so the empty file and the
    // complete file both run; the number of runs grows with the file size.
    for (size_t length = 0; length <= whole.size(); ++length) {
      SCOPED_TRACE(length);
      test::write_file(dir.path("in.cpk"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      const test::ProcessResult run = test::run_kestrel({dir.path("in.cpk"), dir.path("out.avi")}, 10);
      // Any status other than 0 or 1, such as one from a crash, fails at once and stops the test.
      ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << run.out << run.err;
      if (run.status == 1) {
        // A refusal must still print a line beginning with "kestrel: ".
        EXPECT_NE(run.out.find("kestrel: "), std::string::npos) << run.out;
      }
    }
  }
}

// The sample movie in the 3DO form with 8-bit mono sound, its frames with
// the six extra bytes.
FilmRecipe three_do_movie(const test::TempDir& dir) {
  const std::string movie = dir.path("movie.cpk");
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void.
  EXPECT_EQ(test::make_film_movie(kSampleMovie, movie, 2.0, 8, 1, 22050).status, 0);
  FilmRecipe recipe = test::film_recipe_of(test::read_file(movie));
  // The copy keeps every header field of the parsed movie, but its rows and data are emptied and
  // rebuilt row by row below.
  FilmRecipe three_do = recipe;
  three_do.rows.clear();
  three_do.data.clear();
  for (const test::FilmRow& row : recipe.rows) {
    // Row offsets index into the recipe's data buffer, so each stored chunk is sliced from there.
    const Bytes stored(recipe.data.begin() + row.offset, recipe.data.begin() + row.offset + row.length);
    // An info of -1 marks a sound row. Every other row is a picture, rewritten in the SaturnLong
    // form with its own duration.
    if (row.info == -1) {
      three_do.sound(stored);
    } else {
      // The third argument is true only for rows whose info is exactly 0.
      three_do.video(test::frame_in_form(stored, test::CinepakForm::SaturnLong), row.duration, row.info == 0);
    }
  }
  return three_do;
}

TEST(ThreeDoFilm, PicturesAndSoundAreFfmpegsAndPlayToTheEnd) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  const std::string film = dir.path("lemmings.cpk");
  test::write_file(film, test::three_do_film(three_do_movie(dir)));
  const std::string avi = dir.path("out.avi");
  const test::ProcessResult run = test::run_kestrel({film, avi});
  ASSERT_EQ(run.status, 0) << run.out;
  // The 2.00 seconds and the 8-bit mono sound at 22050 Hz are the values passed to make_film_movie
  // above.
  EXPECT_NE(run.out.find("lemmings.cpk: 3DO FILM Cinepak, 160x112(24), Monaural 8bits 22050Hz, 15fps, 2.00sec\n"),
            std::string::npos)
      << run.out;

  const test::Decoded from_film = test::decode_movie(film, "u8", dir.dir(), 160, 112);
  ASSERT_EQ(from_film.run.status, 0) << from_film.run.err;
  ASSERT_FALSE(from_film.pictures.empty());
  const test::Decoded from_avi = test::decode_movie(avi, "u8", dir.dir(), 160, 112);
  ASSERT_EQ(from_avi.run.status, 0) << from_avi.run.err;
  // The picture hashes are compared only after collapse_repeats, so the two decodes need to agree
  // on the run of distinct pictures rather than on how often each repeats.
  EXPECT_EQ(test::collapse_repeats(from_avi.hashes), test::collapse_repeats(from_film.hashes));
  EXPECT_EQ(from_avi.sound, from_film.sound);
  // The AVI's stored "01wb" payloads must equal the FILM's sound as ffmpeg decodes it, not only
  // the AVI's decoded sound.
  EXPECT_EQ(sound_of(test::read_avi(test::read_file(avi))), from_film.sound);
  const test::ProcessResult decoded = test::ffmpeg_decode_all(avi);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(decoded.err, "");
  if (!test::have_program("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const test::GstPlay play = test::gst_play(avi, "U8", 160, 112, dir.dir());
  ASSERT_EQ(play.run.status, 0) << play.run.err;
  EXPECT_EQ(play.sound, from_film.sound);
  // GStreamer's sound is compared byte for byte, but its pictures only by count.
  EXPECT_EQ(play.pictures.size(), from_avi.pictures.size());
}

TEST(ThreeDoFilm, SoundAloneBecomesWave) {
  test::TempDir dir;
  FilmRecipe recipe;
  // The codec field is four zero bytes and the only row is sound, so the movie is described as
  // sound alone and a wave file is written.
  recipe.codec = std::string(4, '\0');
  const Bytes signed8 = {0x00, 0x7F, 0x80, 0xFF, 0x10};
  recipe.sound(signed8);
  test::write_file(dir.path("in.snd"), test::three_do_film(recipe));
  const test::ProcessResult run = test::run_kestrel({dir.path("in.snd"), dir.path("out.wav")});
  ASSERT_EQ(run.status, 0) << run.out;
  // 0.00sec, since five samples at 22050 Hz last about 0.0002 seconds.
  EXPECT_NE(run.out.find("in.snd: SEGA Saturn FILM sound, Monaural 8bits 22050Hz, 0.00sec\n"), std::string::npos)
      << run.out;
  const Bytes wave = test::read_file(dir.path("out.wav"));
  // A 44-byte wave header, 5 sound bytes and one pad byte, since RIFF chunks are padded to an even
  // length.
  ASSERT_EQ(wave.size(), size_t{44} + 5 + 1);
  // Offset 24 of the wave header is the sample rate.
  EXPECT_EQ(test::le32_at(wave, 24), 22050u);
  // Signed samples become unsigned by flipping the top bit: 0x00 to 0x80, 0x7F to 0xFF, 0x80 to
  // 0x00, 0xFF to 0x7F, 0x10 to 0x90.
  EXPECT_EQ(Bytes(wave.begin() + 44, wave.begin() + 49), (Bytes{0x80, 0xFF, 0x00, 0x7F, 0x90}));
}

}  // namespace
}  // namespace kestrel
