/*
 * Runs the built converter as a separate process on small generated inputs and checks its console
 * text, exit status and the AVI it writes. Before each test, the fixture writes a three-frame
 * silent Cinepak film and a one-second stereo WAVE into a temporary folder. Each test passes these
 * paths to the run helpers, sometimes with a leading delay or option word or another sound file.
 * Successful runs are checked by reading the AVI back and comparing its audio chunks with the PCM
 * that went in. Failing runs are checked by their last line, status 1 and, where it matters, by no
 * output file being left behind.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "support/avi_reader.h"
#include "support/console.h"
#include "support/film_writer.h"
#include "support/process.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::FilmRecipe;

// Builds a film of video rows only, one per frame, each from test_frame with the frame index as
// its second argument so that no two frames are alike; with the default three frames the program
// reports 0.12sec at 24fps, since 3/24 is 0.125.
FilmRecipe silent_movie(int frames = 3) {
  FilmRecipe movie;
  for (int i = 0; i < frames; ++i) movie.video(test::test_frame(40, static_cast<uint8_t>(i)), 25);
  return movie;
}

// Fills n bytes with i*31+7 modulo 256, so bytes 0, 1 and 2 are 7, 38 and 69; with no long runs of
// one value, a dropped, doubled or shifted byte in the converted sound fails a plain byte
// comparison.
Bytes ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// Joins, in file order, the data of every top-level movi chunk coded 01wb (the audio chunks of
// stream 1), so the result can be compared with the whole PCM that went in rather than chunk by
// chunk.
Bytes sound_of(const test::AviFile& avi) {
  Bytes pcm;
  for (const auto& chunk : avi.movi.children)
    if (chunk.code == "01wb") pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
  return pcm;
}

class ConversionRunTest : public ::testing::Test {
 protected:
  // Writes both inputs again for every test. 11025*4 bytes are 11025 stereo 16-bit frames, which
  // is the 1.00sec the program reports at 11025Hz. The output path is only named here, so
  // output_exists tells whether a run created it.
  void SetUp() override {
    movie = dir.path("m.cpk");
    wav = dir.path("s.wav");
    out = dir.path("o.avi");
    test::write_file(movie, silent_movie().build());
    wave.channels = 2;
    wave.rate = 11025;
    wave.data = ramp(11025 * 4);
    test::write_file(wav, wave.build());
  }

  bool output_exists() const { return std::filesystem::exists(out); }

  test::TempDir dir;
  std::string movie, wav, out;
  test::WaveRecipe wave;
};

// With a WAVE given, the film's own silent sound is replaced: the audio chunks must hold exactly
// the WAVE's bytes, and the progress text must end with 3/3 for the film's three frames.
TEST_F(ConversionRunTest, ExternalWaveReplacesTheMovieSound) {
  const auto r = test::run_kestrel({movie, wav, out});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::line_after(r.out, movie), "SEGA Saturn Cinepak, Noaudio, 24fps, 0.12sec\n");
  EXPECT_EQ(test::line_after(r.out, wav), "WAVE, Stereo 16bits 11025Hz, 1.00sec\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 4), "3/3\n");
  const test::AviFile avi = test::read_avi(test::read_file(out));
  ASSERT_EQ(avi.error, "");
  EXPECT_EQ(avi.main(24), 2u);
  EXPECT_EQ(sound_of(avi), wave.data);
}

TEST_F(ConversionRunTest, ExternalXaAiffIsDescribedAndDecoded) {
  // A sawtooth from -8192 up to 7936 in steps of 256, repeating every 64 samples, encoded as one
  // channel of XA blocks; 4032 samples at 11025Hz last 0.3657 s, which is shown as 0.37sec.
  std::vector<int16_t> pcm(4032);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 64) * 256 - 8192);
  test::XaAiffRecipe aiff;
  aiff.channels = 1;
  aiff.blocks = test::encode_xa_blocks(pcm, 1);
  const std::string adp = dir.path("s.adp");
  test::write_file(adp, aiff.build());
  const auto r = test::run_kestrel({movie, adp, out});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::line_after(r.out, adp), "SEGA Saturn XA-ADPCM AIFF, Monaural 4bits 11025Hz, 0.37sec\n");
  const test::AviFile avi = test::read_avi(test::read_file(out));
  ASSERT_EQ(avi.error, "");
  // Stream 1's format in the WAVEFORMATEX layout has the channel count at offset 2 and the bits
  // per sample at offset 14. The 4-bit XA input must therefore be stored decoded as 16-bit mono,
  // 4032 samples of 2 bytes each.
  EXPECT_EQ(avi.strf(1).u16(2), 1u);
  EXPECT_EQ(avi.strf(1).u16(14), 16u);
  EXPECT_EQ(sound_of(avi).size(), 4032u * 2u);
}

// The progress count reaches a pipe in the stream's buffered writes, the
// decoder's warning at once on standard error: with both streams in one pipe
// the warning still comes right behind the count of the frame that read its
// block.
TEST_F(ConversionRunTest, WarningKeepsItsPlaceInTheProgressWhenBothStreamsShareAPipe) {
  test::XaAiffRecipe aiff;
  aiff.channels = 1;
  // Every sample is the constant 100, so the only warning the decoder can give here comes from the
  // bit flipped below.
  aiff.blocks = test::encode_xa_blocks(std::vector<int16_t>(4032, 100), 1);
  aiff.blocks[0] ^= 0x01;  // unit 0's first parameter copy; the decoder uses the second
  const std::string adp = dir.path("s.adp");
  test::write_file(adp, aiff.build());
  // Goes through the shell so that 2>&1 puts standard error into the same pipe as standard output.
  // Each path is single-quoted so that a name with spaces stays one word. KESTREL_BINARY is joined
  // to the quote characters as adjacent string literals.
  const auto r = test::run_program({"sh", "-c", "'" KESTREL_BINARY "' '" + movie + "' '" + adp + "' '" + out + "' 2>&1"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Progress counts end in a carriage return rather than a newline, and only 3/3 ends the line;
  // the warning must sit between 0/3 and 1/3, so the order of the merged output is what is tested.
  EXPECT_NE(r.out.find("0/3\rCAUTION! Check scalefactor or filter value!\n1/3\r2/3\r3/3\n"), std::string::npos)
      << r.out;
}

TEST_F(ConversionRunTest, NegativeDelayIsLeadingSilence) {
  const auto r = test::run_kestrel({"-0.5", movie, wav, out});
  ASSERT_EQ(r.status, 0) << r.out;
  // The PCM must be exactly the silence followed by the untouched WAVE data, so the delay adds
  // bytes at the front and changes none of the rest.
  const Bytes pcm = sound_of(test::read_avi(test::read_file(out)));
  const size_t silence = 5512 * 4;  // 0.5 x 11025 frames, truncated
  // 5512 frames of 4 bytes each make 22048 zero bytes in front of the 44100 bytes of the WAVE.
  ASSERT_EQ(pcm.size(), silence + wave.data.size());
  EXPECT_EQ(Bytes(pcm.begin(), pcm.begin() + silence), Bytes(silence, 0));
  EXPECT_EQ(Bytes(pcm.begin() + silence, pcm.end()), wave.data);
}

TEST_F(ConversionRunTest, FilesThatCannotBeOpenedAreNamedAfterTheDescriptions) {
  // A sound file that cannot be opened fails after the film has been described. The substr taken
  // from the path's first appearance must be the whole error line, so that line is the last text,
  // and no output is created.
  auto r = test::run_kestrel({movie, dir.path("missing.wav"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::line_after(r.out, movie), "SEGA Saturn Cinepak, Noaudio, 24fps, 0.12sec\n");
  EXPECT_EQ(r.out.substr(r.out.find(dir.path("missing.wav"))), dir.path("missing.wav") + ": cannot open file.\n");
  EXPECT_FALSE(output_exists());

  // Output into a folder that does not exist: both inputs are described before the open fails. The
  // 20 subtracted is the length of ": cannot open file.\n", so the comparison covers the full path
  // plus that text.
  const std::string nowhere = dir.path("no/such/folder/o.avi");
  r = test::run_kestrel({movie, wav, nowhere});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::line_after(r.out, wav), "WAVE, Stereo 16bits 11025Hz, 1.00sec\n");
  EXPECT_EQ(r.out.substr(r.out.size() - nowhere.size() - 20), nowhere + ": cannot open file.\n");
}

TEST_F(ConversionRunTest, RefusalsBeforeTheOutputIsCreated) {
  // A copy of the fixture's WAVE with three channels and 11025*6 bytes (one second at 6 bytes per
  // frame). It is a readable WAVE, but -msadpcm refuses it.
  test::WaveRecipe three = wave;
  three.channels = 3;
  three.data = ramp(11025 * 6);
  const std::string wav3 = dir.path("three.wav");
  test::write_file(wav3, three.build());
  const std::string delay_refused = "kestrel: delay out of range: give a number of seconds.\n";
  // Every case must be refused before an output file exists. inf and nan are not finite, 1e999 is
  // beyond the range of a double, and -1e7 is a finite delay that is still refused.
  const struct {
    std::vector<std::string> words;
    std::string last_line;
  } cases[] = {
      {{"inf", movie, wav, out}, delay_refused},
      {{"nan", movie, wav, out}, delay_refused},
      {{"1e999", movie, wav, out}, delay_refused},
      {{"-1e7", movie, wav, out}, delay_refused},
      {{"-msadpcm", movie, wav3, out}, "kestrel: -msadpcm needs mono or stereo sound.\n"},
  };
  for (const auto& c : cases) {
    const auto r = test::run_kestrel(c.words);
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << c.words[0];
    EXPECT_FALSE(output_exists()) << c.words[0];
  }
}

TEST_F(ConversionRunTest, OutputNamingAnInputIsRefusedAndTheInputKept) {
  // Byte copies of both inputs, compared at the end to show that no run wrote to either of them.
  const Bytes movie_bytes = test::read_file(movie);
  const Bytes wave_bytes = test::read_file(wav);
  const std::string refused = "kestrel: the output is one of the input files: refusing to overwrite it.\n";
  // The hard link gives the movie a second name whose text differs but which is the same file on
  // disk.
  std::filesystem::create_hard_link(movie, dir.path("link.cpk"));
  // The output is named as the WAVE, once plainly and once through a /./ spelling after a delay
  // word. Both runs must fail with the refusal as the last text.
  for (const auto& words : {std::vector<std::string>{movie, wav, wav},
                            std::vector<std::string>{"+1", movie, wav, dir.dir() + "/./" + std::filesystem::path(wav).filename().string()}}) {
    const auto r = test::run_kestrel(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - refused.size()), refused);
  }
  // The movie named again, under any spelling or link, makes the words a
  // batch of one file, converted once beside itself, and the movie stays as it was.
  for (const auto& words : {std::vector<std::string>{movie, dir.dir() + "/./m.cpk"},
                            std::vector<std::string>{movie, dir.path("link.cpk")}}) {
    const auto r = test::run_kestrel(words);
    EXPECT_EQ(r.status, 0) << r.out;
    // The summary closes the batch output: one file converted, none failed and none skipped.
    EXPECT_TRUE(r.out.ends_with("1 converted, 0 failed, 0 skipped\n")) << r.out;
  }
  EXPECT_EQ(test::read_file(movie), movie_bytes);
  EXPECT_EQ(test::read_file(wav), wave_bytes);
}

TEST_F(ConversionRunTest, FullDiskIsAWriteError) {
  // Opening /dev/full succeeds, but every write to it fails for lack of space, so the error can
  // only come from writing. The second run checks the same for the -msadpcm path.
  for (const auto& words : {std::vector<std::string>{movie, "/dev/full"},
                            std::vector<std::string>{"-msadpcm", movie, wav, "/dev/full"}}) {
    const auto r = test::run_kestrel(words);
    EXPECT_EQ(r.status, 1);
    const std::string want = "kestrel: write error.\n";
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
  }
}

TEST_F(ConversionRunTest, DamagedVideoRowsEndCleanly) {
  const std::string short_frame = "kestrel: video frame too short: this is not a Cinepak frame.\n";
  // tiny is one good frame followed by an 11-byte frame; unknown_size has its width set to 65535
  // and carries a single 23-byte frame.
  FilmRecipe tiny = silent_movie(1);
  tiny.video(Bytes(11), 25);
  FilmRecipe unknown_size = silent_movie(0);
  unknown_size.width = 65535;
  unknown_size.video(Bytes(23), 25);
  // Each form's shortest frame is refused one byte shorter; a first frame too
  // short for any form decides none.
  FilmRecipe six_byte = silent_movie(0);
  six_byte.video(test::frame_in_form(test::test_frame(40, 0), test::CinepakForm::SaturnLong), 25);
  six_byte.video(Bytes(15), 25);
  FilmRecipe standard = silent_movie(0);
  standard.video(test::frame_in_form(test::test_frame(40, 0), test::CinepakForm::Standard), 25);
  standard.video(Bytes(9), 25);
  FilmRecipe nine_bytes = silent_movie(0);
  nine_bytes.video(Bytes{0, 0, 0, 9, 0, 0, 0, 0, 0}, 25);
  FilmRecipe standard_size = silent_movie(0);
  standard_size.height = 65535;
  standard_size.video(test::frame_in_form(test::test_frame(23, 0), test::CinepakForm::Standard), 25);
  FilmRecipe six_byte_size = silent_movie(0);
  six_byte_size.height = 65535;
  six_byte_size.video(test::frame_in_form(test::test_frame(23, 0), test::CinepakForm::SaturnLong), 25);
  // The last three films add a raw row after one good frame. By their case names, that row lies
  // past the file, has a negative length or starts before the file. The first and the last of
  // these must end in a read or seek error rather than the short-frame line.
  FilmRecipe beyond = silent_movie(1);
  beyond.rows.push_back({0, 0x7FFFFFF0, 0, 25});
  FilmRecipe negative = silent_movie(1);
  negative.rows.push_back({0, -5, 0, 25});
  FilmRecipe before_start = silent_movie(1);
  before_start.rows.push_back({-1000, 40, 0, 25});
  const struct {
    const char* name;
    FilmRecipe fixture;
    std::string last_line;
  } cases[] = {
      {"11-byte frame", tiny, short_frame},
      {"23-byte frame giving the size", unknown_size, short_frame},
      {"15-byte frame in the six-byte form", six_byte, short_frame},
      {"9-byte frame in the standard form", standard, short_frame},
      {"9-byte first frame with a true size field", nine_bytes, short_frame},
      {"21-byte standard frame giving the size", standard_size, short_frame},
      {"27-byte six-byte frame giving the size", six_byte_size, short_frame},
      {"frame beyond the file", beyond, "kestrel: read error.\n"},
      {"negative length", negative, short_frame},
      {"offset before the file", before_start, "kestrel: seek error.\n"},
  };
  for (const auto& c : cases) {
    // The same movie path is rewritten for each case, so each run reads only that case's film; the
    // ASSERT_GE keeps the substr below from starting before the beginning of the output.
    test::write_file(movie, c.fixture.build());
    const auto r = test::run_kestrel({movie, out});
    EXPECT_EQ(r.status, 1) << c.name;
    ASSERT_GE(r.out.size(), c.last_line.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
