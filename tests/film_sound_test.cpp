// FILM files of sound alone (codec field 0, or no video rows): into WAVE in
// the movie job's conventions, and as the external sound of a movie. ffmpeg
// decodes the same files as the oracle; stereo FILM sound comes out in the
// movie job's channel order (the second plane first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/adx_writer.h"
#include "support/aiff_writer.h"
#include "support/avi_reader.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/players.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::FilmRecipe;

// The Cinepak sample movie, from which make_film_movie builds a FILM with the chosen sound; the
// second test also uses it as the picture source.
const std::string kSampleMovie = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";
// Four zero bytes for the header's codec field: the codec field 0 that marks a FILM of sound
// alone.
const std::string kNoCodec(4, '\0');

// The sound rows of `movie` alone, with the given codec field.
FilmRecipe sound_only(const FilmRecipe& movie, const std::string& codec) {
  // Starting from a copy keeps the movie's sound header fields (channels, bits, rate) unchanged.
  // Only the row list is rebuilt.
  FilmRecipe sound = movie;
  sound.codec = codec;
  sound.rows.clear();
  // Sound rows carry info -1. Keeping only those, in their original order, leaves no video rows at
  // all.
  for (const test::FilmRow& row : movie.rows)
    if (row.info == -1) sound.rows.push_back(row);
  return sound;
}

// Relies on the 44-byte WAVE header the program writes: the data length is the little-endian word
// at byte 40, and the samples start at byte 44.
Bytes wave_data(const Bytes& wave) { return Bytes(wave.begin() + 44, wave.begin() + 44 + test::le32_at(wave, 40)); }

// Puts ffmpeg's stereo output into the movie job's channel order. Each 4-byte frame L0 L1 R0 R1
// becomes R0 R1 L0 L1. A trailing part-frame of fewer than 4 bytes is left as it is, and mono
// comes back unchanged.
Bytes swapped(const Bytes& s16, int channels) {
  if (channels != 2) return s16;
  Bytes out = s16;
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    std::swap(out[i], out[i + 2]);
    std::swap(out[i + 1], out[i + 3]);
  }
  return out;
}

// The 8-bit form of the same swap: each 2-byte stereo frame trades its two bytes.
Bytes swapped8(const Bytes& u8, int channels) {
  if (channels != 2) return u8;
  Bytes out = u8;
  for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

// One sound form to test, with the description the program should print for it.
struct Form {
  int bits;
  int channels;
  const char* line;
};

TEST(FilmSound, SoundAloneBecomesTheSamplesFfmpegDecodes) {
  // ffmpeg is the oracle here, so without it nothing can be compared.
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  for (const Form form : {Form{16, 2, "Stereo 16bits 22050Hz"}, Form{16, 1, "Monaural 16bits 22050Hz"},
                          Form{8, 2, "Stereo 8bits 22050Hz"}, Form{8, 1, "Monaural 8bits 22050Hz"}}) {
    const std::string movie = dir.path("movie.cpk");
    // Arguments: 2.0 seconds of sound, the form's bits and channels, and 22050 Hz.
    ASSERT_EQ(test::make_film_movie(kSampleMovie, movie, 2.0, form.bits, form.channels, 22050).status, 0);
    const FilmRecipe recipe = test::film_recipe_of(test::read_file(movie));
    // Both ways a FILM can hold sound alone: codec field 0, or a real codec with no video rows.
    for (const std::string& codec : {kNoCodec, std::string("cvid")}) {
      SCOPED_TRACE(std::to_string(form.bits) + " bits, " + std::to_string(form.channels) + " channels, codec " +
                   (codec == kNoCodec ? "0" : codec));
      const std::string in = dir.path("sound.snd");
      test::write_file(in, sound_only(recipe, codec).build());
      const std::string out = dir.path("out.wav");
      const test::ProcessResult run = test::run_kestrel({in, out});
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("sound.snd: SEGA Saturn FILM sound, " + std::string(form.line) + ", 2.00sec\n"),
                std::string::npos)
          << run.out;
      const Bytes wave = test::read_file(out);
      // The little-endian word at byte 34 of the WAVE header is bits per sample.
      EXPECT_EQ(test::le16_at(wave, 34), form.bits);
      // ffmpeg is asked for WAVE's PCM forms: signed 16-bit little-endian, or unsigned 8-bit.
      const std::string format = form.bits == 16 ? "s16le" : "u8";
      const Bytes expected = test::ffmpeg_samples(in, format, dir.path("a.raw"));
      // Stops a failed ffmpeg run from passing by comparing two empty buffers.
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(wave_data(wave), form.bits == 16 ? swapped(expected, form.channels) : swapped8(expected, form.channels));
    }
  }
}

TEST(FilmSound, AsAMoviesSoundPlaysToTheEnd) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  const std::string movie = dir.path("movie.cpk");
  // A 3-second, 16-bit stereo, 22050 Hz sound, so the printed line below must read 3.00sec.
  ASSERT_EQ(test::make_film_movie(kSampleMovie, movie, 3.0, 16, 2, 22050).status, 0);
  const std::string sound = dir.path("sound.snd");
  test::write_file(sound, sound_only(test::film_recipe_of(test::read_file(movie)), kNoCodec).build());
  // Converting the sound alone first gives the reference samples for the AVI's sound stream.
  ASSERT_EQ(test::run_kestrel({sound, dir.path("sound.wav")}).status, 0);

  const std::string avi = dir.path("out.avi");
  const test::ProcessResult run = test::run_kestrel({kSampleMovie, sound, avi});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("sound.snd: SEGA Saturn FILM sound, Stereo 16bits 22050Hz, 3.00sec\n"), std::string::npos);
  const test::AviFile file = test::read_avi(test::read_file(avi));
  Bytes pcm;
  // Joins the data of every "01wb" chunk, in file order, into one PCM buffer.
  for (const auto& chunk : file.movi.children)
    if (chunk.code == "01wb") pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
  EXPECT_EQ(pcm, wave_data(test::read_file(dir.path("sound.wav"))));
  const test::ProcessResult decoded = test::ffmpeg_decode_all(avi);
  EXPECT_EQ(decoded.status, 0);
  // ffmpeg must also print nothing on stderr, not just exit with status 0.
  EXPECT_EQ(decoded.err, "");
  // This skip comes after the ffmpeg checks, so they still count when GStreamer is missing.
  if (!test::have_program("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const test::GstPlay play = test::gst_play(avi, "S16LE", 160, 112, dir.dir());
  ASSERT_EQ(play.run.status, 0) << play.run.err;
  EXPECT_EQ(play.sound, pcm);
  EXPECT_EQ(play.pictures.size(), size_t{45});
}

// A FILM whose sound chunks hold ADX: decoded as in a movie, the same
// samples as the ADX file itself gives.
TEST(FilmSound, AdxChunksDecodeAsTheAdxFile) {
  test::TempDir dir;
  test::AdxRecipe adx;
  adx.channels = 2;
  adx.rate = 22050;
  std::vector<int16_t> pcm;
  // 1600 stereo frames of sines with amplitude 8000, at 0.02 and 0.05 radians per sample. The two
  // channels differ, so swapped channels would show.
  for (int i = 0; i < 32 * 50; ++i)
    for (int ch = 0; ch < 2; ++ch) pcm.push_back(static_cast<int16_t>(8000 * std::sin((0.02 + 0.03 * ch) * i)));
  adx.data = test::encode_adx_groups(pcm, 2, adx.cutoff, adx.rate);
  const Bytes file = adx.build();
  test::write_file(dir.path("in.adx"), file);
  // Converting the ADX file directly gives the reference WAVE.
  ASSERT_EQ(test::run_kestrel({dir.path("in.adx"), dir.path("adx.wav")}).status, 0);

  FilmRecipe recipe;
  recipe.codec = kNoCodec;
  recipe.channels = 2;
  recipe.bits = 16;
  recipe.rate = 22050;
  recipe.compression = 2;
  // Cuts the whole ADX file, header included, into 700-byte sound chunks; the last one takes the
  // remainder. A 1500-byte file, for example, becomes chunks of 700, 700 and 100 bytes.
  for (size_t at = 0; at < file.size(); at += 700)
    recipe.sound(Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + 700))));
  test::write_file(dir.path("in.snd"), recipe.build());
  const test::ProcessResult run = test::run_kestrel({dir.path("in.snd"), dir.path("out.wav")});
  ASSERT_EQ(run.status, 0) << run.out;
  // The duration is left unchecked, hence the trailing ", ".
  EXPECT_NE(run.out.find("in.snd: SEGA Saturn FILM sound, Stereo ADX 22050Hz, "), std::string::npos) << run.out;
  // Whole files are compared, so the WAVE headers must match too.
  EXPECT_EQ(test::read_file(dir.path("out.wav")), test::read_file(dir.path("adx.wav")));
}

// Three 44-byte sound chunks and no video rows. The header fields are cast to their field widths,
// so 255 channels still fit in the channel byte.
FilmRecipe small_sound(int channels, int bits, int rate) {
  FilmRecipe recipe;
  recipe.codec = kNoCodec;
  recipe.channels = static_cast<uint8_t>(channels);
  recipe.bits = static_cast<uint8_t>(bits);
  recipe.rate = static_cast<uint16_t>(rate);
  for (int c = 0; c < 3; ++c) {
    Bytes chunk;
    // Chunk c starts at byte value c*50 and steps by 7 (wrapping at 256), so each chunk's bytes
    // differ.
    for (int i = 0; i < 44; ++i) chunk.push_back(static_cast<uint8_t>(c * 50 + i * 7));
    recipe.sound(chunk);
  }
  return recipe;
}

// Refusals: one "kestrel: ..." line, status 1, no output.
TEST(FilmSound, RefusalsAreOneLineAndLeaveNoOutput) {
  test::TempDir dir;
  struct Case {
    const char* name;
    FilmRecipe recipe;
    std::vector<std::string> words;  // IN and OUT stand for the files
    std::string line;
  };
  // No channels, bits or rate: neither a picture codec nor a usable sound.
  FilmRecipe silent = small_sound(0, 0, 0);
  // For "huge frame", 255 channels of 255 bits make about 8 KB per sample frame. At 65535 Hz that
  // is about 530 MB a second, far over 64 MB.
  const Case cases[] = {
      {"named with a sound", small_sound(2, 16, 22050), {"IN", "OTHER", "OUT"},
       "kestrel: this FILM holds sound and no picture: convert it alone into WAVE (kestrel IN.snd OUT.wav), or name "
       "it as a movie's sound.\n"},
      {"-msadpcm", small_sound(2, 16, 22050), {"-msadpcm", "IN", "OUT"},
       "kestrel: -msadpcm is for the sound of an AVI: FILM sound becomes a PCM WAVE.\n"},
      {"no bits", small_sound(2, 0, 22050), {"IN", "OUT"},
       "kestrel: sound sample frame of 0 bytes: cannot use this sound.\n"},
      {"no rate", small_sound(2, 16, 0), {"IN", "OUT"}, "kestrel: sound rate of 0 Hz: cannot use this sound.\n"},
      {"huge frame", small_sound(255, 255, 65535), {"IN", "OUT"},
       "kestrel: sound of more than 64 MB a second: this movie is damaged.\n"},
      {"no codec and no sound", silent, {"IN", "OUT"}, "kestrel: cvid not found: this is not Cinepak.\n"},
  };
  // Gives the OTHER word a real file to name.
  test::write_file(dir.path("other.wav"), test::AiffRecipe{}.build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir.path("in.snd"), c.recipe.build());
    std::vector<std::string> words;
    for (const std::string& w : c.words)
      words.push_back(w == "IN" ? dir.path("in.snd") : w == "OUT" ? dir.path("out.wav") : w == "OTHER" ? dir.path("other.wav") : w);
    const test::ProcessResult run = test::run_kestrel(words);
    EXPECT_EQ(run.status, 1);
    // Only the tail of the output is compared, so earlier lines are allowed. The min keeps substr
    // in range when the output is shorter than the expected line; the comparison then simply
    // fails.
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), c.line.size())), c.line) << run.out;
    // No case may leave out.wav behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.wav")));
  }
}

// Every prefix of a small FILM of sound: converted as far as it goes, or one
// line; never a crash. Rows beyond the file are a read error.
TEST(FilmSound, EveryTruncationEndsCleanly) {
  test::TempDir dir;
  const Bytes whole = small_sound(2, 16, 8000).build();
  for (size_t length = 8; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    test::write_file(dir.path("in.snd"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    // The second argument is a time limit in seconds, so a hang fails this length instead of
    // stalling the run.
    const test::ProcessResult run = test::run_kestrel({dir.path("in.snd"), dir.path("out.wav")}, 10);
    // A crash or timeout gives some other status, which ends the loop.
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << run.out << run.err;
    if (run.status == 1) {
      EXPECT_NE(run.out.find("kestrel: "), std::string::npos);
    }
  }
  FilmRecipe many = small_sound(2, 16, 8000);
  // A row count of 2^31-1 against only three real rows: the table would need about 32 GB at 16
  // bytes a row, far past the end of the file.
  many.row_count = 0x7FFFFFFF;
  test::write_file(dir.path("in.snd"), many.build());
  const test::ProcessResult run = test::run_kestrel({dir.path("in.snd"), dir.path("out.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("kestrel: read error.\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kestrel
