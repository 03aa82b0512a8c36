// kestrel.exe, the Windows build (cmake/mingw-w64-x86_64.cmake), run under wine
// on the inputs of every job and compared with this build: the same exit
// status, the same console text (whose lines end with CR LF on Windows) and the
// same output bytes. Then what only Windows has: names that pass through
// UTF-16, and other spellings of one file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "soundconv/conversion_failure.h"
#include "support/adx_writer.h"
#include "support/avi_fixture.h"
#include "support/chd_writer.h"
#include "support/disc_writer.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/process.h"
#include "support/raw_avi.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::FilmRecipe;

constexpr int kRunSeconds = 120;
constexpr const char* kWindowsExe = KESTREL_WINDOWS_EXE;

// The words of one run and its output file, relative to the folder it runs in;
// the inputs are in "../in".
struct Case {
  std::vector<std::string> words;
  std::string output;
  int status;  // what the Linux build gives
};

struct Outcome {
  test::ProcessResult run;
  bool written = false;
  Bytes output;
};

// Windows' text mode ends console lines with CR LF.
std::string unix_lines(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lines += text[i];
  return lines;
}

std::string first_difference(const Bytes& a, const Bytes& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(at);
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + seed * 11) ^ (i >> 7));
  return b;
}

std::vector<int16_t> xa_sound(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(static_cast<int32_t>(i * 97 % 4000) * 8 - 16000);
  return pcm;
}

Bytes movie_with_sound(uint8_t channels, uint8_t bits, uint16_t rate) {
  FilmRecipe movie;
  movie.channels = channels;
  movie.bits = bits;
  movie.rate = rate;
  const size_t second = size_t{rate} * channels * bits / 8;
  movie.sound(pattern(second / 2, 1)).video(test::test_frame(60, 1), 25);
  movie.sound(pattern(second / 2, 2)).video(test::test_frame(50, 2), 40, false);
  movie.sound(pattern(second / 3, 3)).video(test::test_frame(70, 3), 13).video(test::test_frame(40, 4), 300);
  return movie.build();
}

Bytes silent_movie() {
  FilmRecipe movie;
  const int32_t durations[] = {25, 50, 25, 600};
  for (uint8_t i = 0; i < 4; ++i) movie.video(test::test_frame(40 + i, i), durations[i], i != 2);
  return movie.build();
}

// `parameters_disagree` changes the second copy of the first sound unit's
// parameter, for the decoder's warning.
Bytes xa_aiff(uint16_t channels, double rate, size_t samples, bool parameters_disagree = false) {
  test::XaAiffRecipe aiff;
  aiff.channels = channels;
  aiff.rate = test::extended_bytes(rate);
  aiff.blocks = test::encode_xa_blocks(xa_sound(samples), channels);
  if (parameters_disagree) aiff.blocks[4] = static_cast<uint8_t>(aiff.blocks[0] ^ 0x11);
  return aiff.build();
}

Bytes wave(uint16_t channels, uint16_t bits, uint32_t rate, size_t bytes) {
  test::WaveRecipe fixture;
  fixture.channels = channels;
  fixture.bits = bits;
  fixture.rate = rate;
  fixture.data = pattern(bytes, 5);
  return fixture.build();
}

// CRI ADX with a loop and an end mark, and a movie whose sound chunks hold it.
// With `counted` false the header counts 0 samples, as ffmpeg writes it into a pipe or a movie.
Bytes adx(uint8_t channels, uint32_t rate, size_t frames, bool counted = true) {
  test::AdxRecipe fixture;
  fixture.channels = channels;
  fixture.rate = rate;
  fixture.loop_flag = 1;
  fixture.loop_start = 100;
  fixture.loop_end = static_cast<uint32_t>(frames / 2);
  fixture.data = test::encode_adx_groups(xa_sound(frames * channels), channels, fixture.cutoff, rate);
  fixture.sample_frames = counted ? static_cast<int64_t>(frames) : 0;
  const Bytes end = test::adx_end_group(channels);
  fixture.data.insert(fixture.data.end(), end.begin(), end.end());
  return fixture.build();
}

Bytes adx_movie(const Bytes& sound) {
  FilmRecipe movie;
  movie.channels = 2;
  movie.bits = 16;
  movie.rate = 22050;
  movie.compression = 2;
  const size_t cut = sound.size() / 3;
  movie.sound(Bytes(sound.begin(), sound.begin() + 30)).video(test::test_frame(60, 1), 25);
  movie.sound(Bytes(sound.begin() + 30, sound.begin() + static_cast<long>(cut))).video(test::test_frame(50, 2), 40);
  movie.sound(Bytes(sound.begin() + static_cast<long>(cut), sound.end())).video(test::test_frame(70, 3), 300);
  return movie.build();
}

Bytes prefix_of(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

class WindowsBuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("WINEPREFIX", KESTREL_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  }

  void SetUp() override {
    if (std::string(kWindowsExe).empty())
      GTEST_SKIP() << "no kestrel.exe given (configure with -DKESTREL_WINDOWS_EXE=...): the Windows build is not "
                      "compared";
    std::filesystem::create_directories(dir.path("in/folder"));
    const Bytes sample = test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk");
    const Bytes pcm16 = movie_with_sound(2, 16, 11025);
    const Bytes xa_stereo = xa_aiff(2, 18900.0, 8000);
    const Bytes xa_mono = xa_aiff(1, 37800.0, 6000);
    const Bytes adx_stereo = adx(2, 22050, 30000);
    const Bytes adx_uncounted = adx(2, 22050, 30000, false);
    const struct {
      const char* name;
      Bytes bytes;
    } inputs[] = {
        {"sample.cpk", sample},
        {"pcm16.cpk", pcm16},
        {"pcm8.cpk", movie_with_sound(1, 8, 8000)},
        {"silent.cpk", silent_movie()},
        {"xa_stereo.adp", xa_stereo},
        {"xa_mono.adp", xa_mono},
        {"caution.adp", xa_aiff(1, 37800.0, 6000, true)},
        {"w16.wav", wave(2, 16, 22050, 22050 * 4 * 2)},
        // Three seconds: long enough for the ADX encoder's vector lanes.
        {"w44.wav", wave(2, 16, 44100, 44100 * 4 * 3)},
        {"w8.wav", wave(1, 8, 11025, 11025 + 301)},
        {"w3.wav", wave(3, 16, 11025, 11025 * 6)},
        {"short.cpk", prefix_of(sample, 100)},
        {"cut.cpk", prefix_of(sample, sample.size() / 2)},
        {"cut.adp", prefix_of(xa_stereo, 30)},
        {"オープニング映像.cpk", pcm16},
        {"Café_élan.adp", xa_stereo},
        {"音楽.adp", xa_mono},
        {"adx_stereo.adx", adx_stereo},
        {"adx_mono.adx", adx(1, 44100, 20000)},
        {"adx_movie.cak", adx_movie(adx_stereo)},
        {"adx_uncounted.adx", adx_uncounted},
        {"adx_uncounted.cak", adx_movie(adx_uncounted)},
        {"kestrel.avi", test::avi_of_film(test::small_movie(12, {25, 40, 50}, 8000 * 4))},
        {"edited.avi", test::uncompressed_avi(64, 48, 12, 12)},
    };
    for (const auto& input : inputs) test::write_file(in(input.name), input.bytes);
  }

  std::string in(const std::string& name) const { return dir.path("in/" + name); }

  // Runs `program` + the case's words in a fresh folder of its own.
  Outcome run(const std::string& folder_name, std::vector<std::string> program, const Case& c) const {
    const std::string folder = dir.path(folder_name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    program.insert(program.end(), c.words.begin(), c.words.end());
    Outcome outcome;
    outcome.run = test::run_program(program, kRunSeconds, folder);
    const std::string output = folder + "/" + c.output;
    outcome.written = std::filesystem::exists(output);
    if (outcome.written && std::filesystem::is_regular_file(output)) outcome.output = test::read_file(output);
    return outcome;
  }

  Outcome run_windows(const Case& c) const { return run("windows", {"wine", kWindowsExe}, c); }

  // Runs both builds on the case and compares all they did; returns the
  // Windows build's outcome.
  Outcome expect_same(const Case& c) const {
    std::string label;
    for (const std::string& word : c.words) label += "[" + word + "] ";
    const Outcome on_linux = run("linux", {KESTREL_BINARY}, c);
    const Outcome on_windows = run_windows(c);
    EXPECT_EQ(on_linux.run.status, c.status) << label << on_linux.run.out << on_linux.run.err;
    EXPECT_FALSE(on_windows.run.timed_out) << label;
    EXPECT_EQ(on_windows.run.status, on_linux.run.status) << label;
    EXPECT_EQ(unix_lines(on_windows.run.out), on_linux.run.out) << label;
    EXPECT_EQ(unix_lines(on_windows.run.err), on_linux.run.err) << label;
    EXPECT_EQ(on_windows.written, on_linux.written) << label;
    EXPECT_TRUE(on_windows.output == on_linux.output)
        << label << "outputs differ: " << first_difference(on_linux.output, on_windows.output);
    return on_windows;
  }

  test::TempDir dir;
};

TEST_F(WindowsBuildTest, NeedsNoDllBesidesThoseOfWindows) {
  const auto dump = test::run_program({"x86_64-w64-mingw32-objdump", "-p", kWindowsExe});
  ASSERT_EQ(dump.status, 0) << dump.err;
  const std::string marker = "DLL Name: ";
  std::istringstream lines(dump.out);
  int dlls = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string dll = line.substr(at + marker.size());
    std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_TRUE(dll == "KERNEL32.DLL" || dll == "MSVCRT.DLL" || dll == "SHELL32.DLL") << dll;
    ++dlls;
  }
  EXPECT_GT(dlls, 0) << dump.out;
}

TEST_F(WindowsBuildTest, EveryJobGivesTheSameBytes) {
  const std::string sample = "../in/sample.cpk", pcm16 = "../in/pcm16.cpk", pcm8 = "../in/pcm8.cpk",
                    silent = "../in/silent.cpk", xa_stereo = "../in/xa_stereo.adp", xa_mono = "../in/xa_mono.adp",
                    w16 = "../in/w16.wav", w8 = "../in/w8.wav", caution = "../in/caution.adp";
  const Case cases[] = {
      {{sample, "out.avi"}, "out.avi", 0},
      {{"-msadpcm", sample, "out.avi"}, "out.avi", 0},
      {{pcm16, "out.avi"}, "out.avi", 0},
      {{"-m", pcm16, "out.avi"}, "out.avi", 0},
      {{pcm8, "out.avi"}, "out.avi", 0},
      {{"-msadpcm", pcm8, "out.avi"}, "out.avi", 0},
      {{silent, "out.avi"}, "out.avi", 0},
      {{silent, xa_stereo, "out.avi"}, "out.avi", 0},
      {{"-msadpcm", silent, xa_mono, "out.avi"}, "out.avi", 0},
      {{pcm16, w8, "out.avi"}, "out.avi", 0},
      {{"-msadpcm", sample, w16, "out.avi"}, "out.avi", 0},
      {{silent, caution, "out.avi"}, "out.avi", 0},
      // Delays, read alike on both systems: hex numbers, words that begin with
      // a number, words that are none.
      {{"+1.5", pcm16, w16, "out.avi"}, "out.avi", 0},
      {{"-0.5", sample, xa_stereo, "out.avi"}, "out.avi", 0},
      {{"-msadpcm", "-2", pcm8, w8, "out.avi"}, "out.avi", 0},
      {{"0x1p-1", silent, w8, "out.avi"}, "out.avi", 0},
      {{"  1.5abc", silent, xa_mono, "out.avi"}, "out.avi", 0},
      {{"-ms", "1e-1s", pcm16, xa_stereo, "out.avi"}, "out.avi", 0},
      {{"abc", silent, w16, "out.avi"}, "out.avi", 0},
      // The sound-only job.
      {{xa_stereo, "out.wav"}, "out.wav", 0},
      {{xa_mono, "out.wav"}, "out.wav", 0},
      {{"-msadpcm", xa_mono, "out.wav"}, "out.wav", 0},
      {{caution, "out.wav"}, "out.wav", 0},
      // CRI ADX: into WAVE, as the external sound, as a movie's own sound.
      {{"../in/adx_stereo.adx", "out.wav"}, "out.wav", 0},
      {{"../in/adx_mono.adx", "out.wav"}, "out.wav", 0},
      {{"-0.5", silent, "../in/adx_mono.adx", "out.avi"}, "out.avi", 0},
      {{"../in/adx_movie.cak", "out.avi"}, "out.avi", 0},
      {{"-msadpcm", "../in/adx_movie.cak", "out.avi"}, "out.avi", 0},
      {{"../in/adx_uncounted.adx", "out.wav"}, "out.wav", 0},
      {{"+0.5", silent, "../in/adx_uncounted.adx", "out.avi"}, "out.avi", 0},
      {{"../in/adx_uncounted.cak", "out.avi"}, "out.avi", 0},
      // Pictures and sound out: the pictures decoded into an AVI, as PNG
      // files (one compared here, all in the batches), a movie's sound as WAVE.
      {{"-rgb", sample, "out.avi"}, "out.avi", 0},
      {{"-msadpcm", "-rgb", "-0.5", sample, xa_stereo, "out.avi"}, "out.avi", 0},
      {{"--png", sample, "frames"}, "frames/000030.png", 0},
      {{pcm16, "out.wav"}, "out.wav", 0},
      {{"../in/adx_movie.cak", "out.wav"}, "out.wav", 0},
      // Back to the Saturn: an AVI into a FILM, with ADX, dubs, a refusal.
      {{"../in/kestrel.avi", "out.cpk"}, "out.cpk", 0},
      {{"-adx", "../in/kestrel.avi", "out.cpk"}, "out.cpk", 0},
      {{"+0.5", sample, w16, "out.cpk"}, "out.cpk", 0},
      {{"-adx", "-0.5", sample, "../in/adx_stereo.adx", "out.CAK"}, "out.CAK", 0},
      {{sample, "../in/adx_mono.adx", "out.cpk"}, "out.cpk", 1},
      {{"-adx", "../in/silent.cpk", "../in/w44.wav", "out.cpk"}, "out.cpk", 0},
      // Uncompressed pictures encoded as Cinepak, alone and with new sound.
      {{"--rate", "100", "../in/edited.avi", "out.cpk"}, "out.cpk", 0},
      {{"--blocks", "v1", "--keyint", "0.5", "-0.25", "../in/edited.avi", "../in/w16.wav", "out.cpk"}, "out.cpk", 0},
  };
  for (const Case& c : cases) expect_same(c);
}

TEST_F(WindowsBuildTest, FailuresEndTheSame) {
  const std::string silent = "../in/silent.cpk", w16 = "../in/w16.wav", xa_mono = "../in/xa_mono.adp";
  const Case cases[] = {
      {{}, "out.avi", 1},
      {{"../in/missing.cpk", "out.avi"}, "out.avi", 1},
      {{"../in/folder", "out.avi"}, "out.avi", 1},
      {{silent, "../in/folder", "out.avi"}, "out.avi", 1},
      {{silent, w16, "no/such/folder/out.avi"}, "no/such/folder/out.avi", 1},
      {{"../in/short.cpk", "out.avi"}, "out.avi", 1},
      {{"../in/cut.cpk", "out.avi"}, "out.avi", 1},
      {{xa_mono, w16, "out.avi"}, "out.avi", 1},
      {{"-msadpcm", silent, "../in/w3.wav", "out.avi"}, "out.avi", 1},
      {{"inf", silent, w16, "out.avi"}, "out.avi", 1},
      {{"nan", silent, w16, "out.avi"}, "out.avi", 1},
      {{"-INFINITY", silent, w16, "out.avi"}, "out.avi", 1},
      {{"nan(7)", silent, w16, "out.avi"}, "out.avi", 1},
      {{"1e999", silent, w16, "out.avi"}, "out.avi", 1},
      {{"-1e7", silent, w16, "out.avi"}, "out.avi", 1},
      {{silent, w16, "../in/w16.wav"}, "out.avi", 1},
      {{"../in/cut.adp", "out.wav"}, "out.wav", kConversionFailed},
      {{"../in/missing.adp", "out.wav"}, "out.wav", 1},
      {{"../in/adx_stereo.adx", w16, "out.avi"}, "out.avi", 1},
      {{"-msadpcm", "../in/adx_stereo.adx", "out.wav"}, "out.wav", 1},
  };
  for (const Case& c : cases) expect_same(c);
  EXPECT_EQ(test::read_file(in("silent.cpk")), silent_movie());
}

// The files below `folder`, each with its bytes, the names with "/".
std::vector<std::pair<std::string, Bytes>> tree_of(const std::string& folder) {
  std::vector<std::pair<std::string, Bytes>> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files.emplace_back(std::filesystem::relative(entry.path(), folder).generic_string(), test::read_file(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

std::string last_line(const std::string& text) {
  const std::string lines = unix_lines(text);
  const size_t end = lines.empty() ? 0 : lines.size() - 1;
  const size_t start = lines.rfind('\n', end == 0 ? 0 : end - 1);
  return start == std::string::npos ? lines : lines.substr(start + 1);
}

// Batches: items end in any order on either system, so the summary, the status
// and every output file with its bytes are compared.
TEST_F(WindowsBuildTest, BatchesGiveTheSameFiles) {
  std::filesystem::create_directories(in("batch/MOVIE"));
  std::filesystem::copy_file(in("sample.cpk"), in("batch/MOVIE/OPENING.CPK"));
  std::filesystem::copy_file(in("cut.cpk"), in("batch/MOVIE/CUT.CPK"));
  std::filesystem::copy_file(in("xa_stereo.adp"), in("batch/VOICE.ADP"));
  std::filesystem::copy_file(in("adx_mono.adx"), in("batch/BGM.ADX"));
  std::filesystem::copy_file(in("w16.wav"), in("batch/SOUND.WAV"));
  // The same files as a disc: an ISO, and a BIN/CUE set with an audio track.
  const Bytes iso = test::make_iso(in("batch"));
  ASSERT_FALSE(iso.empty()) << "xorriso is needed for the disc images (Debian package xorriso)";
  test::write_file(in("GAME.iso"), iso);
  test::write_file(in("GAME (Track 1).bin"), test::raw_sectors(iso, test::RawForm::Mode1));
  test::write_file(in("GAME (Track 2).bin"), test::cd_audio(30, 7));
  const std::string cue = "FILE \"GAME (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                          "FILE \"GAME (Track 2).bin\" MOTOROLA\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  test::write_file(in("GAME.cue"), Bytes(cue.begin(), cue.end()));
  // And as Alcohol and Nero images, with the audio track's subchannel kept.
  const std::vector<test::ImageTrack> tracks = {{1, 2448, test::raw_sectors(iso, test::RawForm::Mode1), {}},
                                                {0, 2448, test::cd_audio(30, 7), test::cd_audio(5, 1)}};
  const test::MdsSet alcohol = test::mds_image(tracks);
  test::write_file(in("ALCOHOL.mds"), alcohol.mds);
  test::write_file(in("ALCOHOL.mdf"), alcohol.mdf);
  test::write_file(in("NERO.nrg"), test::nrg_image(tracks, test::NrgVersion::V2, test::NrgWriting::DiscAtOnce));
  test::write_file(in("NERO1.nrg"), test::nrg_image(tracks, test::NrgVersion::V1, test::NrgWriting::TrackAtOnce));
  // And as CHDs: chdman's of the cue (cdlz, cdzl, cdfl) and a hand-laid one (cdzs, cdzl, stored).
  Bytes raw = test::raw_sectors(iso, test::RawForm::Mode1);
  test::add_mode1_ecc(raw);
  test::HandChd hand;
  hand.tracks = {{"MODE1_RAW", raw, 2352, 0}, {"AUDIO", test::cd_audio(30, 7), 2352, 0}};
  hand.forms = {test::HunkForm::Deflate, test::HunkForm::Stored};
  test::write_file(in("HAND.chd"), hand.build());
  std::vector<std::string> chds = {"--out", "out", "../in/HAND.chd"};
  if (test::chdman_createcd(in("GAME.cue"), in("GAME.chd"))) chds.push_back("../in/GAME.chd");
  const std::vector<std::vector<std::string>> batches = {
      {"--out", "out", "../in/batch"},
      {"--out", "out", "../in/GAME.iso", "../in/GAME.cue"},
      // The MDF and another spelling of the MDS stand for the one MDS: one disc.
      {"--out", "out", "../in/ALCOHOL.mds", "../in/ALCOHOL.mdf", "../in/NERO.nrg", "../in/NERO1.nrg"},
      chds,
      {"-msadpcm", "--out=out", "../in/silent.cpk", "../in/pcm16.cpk", "../in/オープニング映像.cpk"},
      // Words that name one input twice, or a movie last: batches, each input converted once.
      {"--out", "out", "../in/silent.cpk", "../in/silent.cpk"},
      {"--out", "out", "../in/xa_mono.adp", "../in/xa_mono.adp", "../in/adx_stereo.adx", "../in/adx_stereo.adx"},
      {"-rgb", "--out", "out", "../in/batch"},
      {"--png", "--out", "out", "../in/GAME.iso", "../in/sample.cpk"},
  };
  for (const auto& words : batches) {
    std::string label;
    for (const std::string& word : words) label += "[" + word + "] ";
    const Case c{words, "out", 0};
    const Outcome on_linux = run("linux", {KESTREL_BINARY}, c);
    const auto linux_files = tree_of(dir.path("linux/out"));
    const Outcome on_windows = run_windows(c);
    EXPECT_FALSE(on_windows.run.timed_out) << label;
    EXPECT_EQ(on_windows.run.status, on_linux.run.status) << label << on_windows.run.out;
    EXPECT_EQ(last_line(on_windows.run.out), last_line(on_linux.run.out)) << label;
    const auto windows_files = tree_of(dir.path("windows/out"));
    EXPECT_FALSE(linux_files.empty()) << label;
    EXPECT_TRUE(windows_files == linux_files) << label << on_linux.run.out << on_windows.run.out;
  }
}

TEST_F(WindowsBuildTest, NamesInAnyLanguage) {
  const Case cases[] = {
      {{"../in/オープニング映像.cpk", "../in/Café_élan.adp", "出力ムービー.avi"}, "出力ムービー.avi", 0},
      {{"-0.25", "../in/オープニング映像.cpk", "../in/音楽.adp", "Ñandú.avi"}, "Ñandú.avi", 0},
      {{"../in/音楽.adp", "Música.wav"}, "Música.wav", 0},
      {{"../in/存在しない.cpk", "x.avi"}, "x.avi", 1},
  };
  for (const Case& c : cases) {
    const Outcome windows = expect_same(c);
    // The output has the name it was given, and the input's name prints as
    // the UTF-8 it was typed in, as on Linux.
    EXPECT_EQ(windows.written, c.status == 0) << c.output;
    const std::string printed = c.status == 0 ? ": " : ": cannot open file.\r\n";
    EXPECT_NE(windows.run.out.find(c.words[c.words.size() - 2] + printed), std::string::npos) << windows.run.out;
  }
}

TEST_F(WindowsBuildTest, AnotherSpellingOfAnInputIsRefused) {
  const Bytes movie = test::read_file(in("silent.cpk"));
  const Bytes sound = test::read_file(in("w16.wav"));
  const Bytes aiff = test::read_file(in("xa_mono.adp"));
  const std::string refused = "kestrel: the output is one of the input files: refusing to overwrite it.\n";
  const Case movie_cases[] = {
      {{"../in/silent.cpk", "../in/w16.wav", "..\\IN\\W16.WAV"}, "out.avi", 1},
      {{"../in/silent.cpk", "../in/w16.wav", "..\\in\\folder\\..\\w16.wav"}, "out.avi", 1},
  };
  for (const Case& c : movie_cases) {
    const Outcome windows = run_windows(c);
    EXPECT_EQ(windows.run.status, 1) << c.words.back();
    const std::string out = unix_lines(windows.run.out);
    ASSERT_GE(out.size(), refused.size()) << c.words.back();
    EXPECT_EQ(out.substr(out.size() - refused.size()), refused) << c.words.back();
  }
  // Two spellings of one movie or sound file (letter case, slashes) are a
  // batch of one file: converted once, beside it, and never written over.
  // So is a folder and a file in it named in other letters.
  std::filesystem::copy_file(in("silent.cpk"), in("folder/silent.cpk"));
  for (const Case& c : {Case{{"../in/silent.cpk", "..\\IN\\.\\Silent.Cpk"}, "out.avi", 0},
                        Case{{"../in/xa_mono.adp", "..\\IN\\XA_MONO.ADP"}, "out.wav", 0},
                        Case{{"../in/folder", "..\\IN\\FOLDER\\SILENT.CPK"}, "out.avi", 0}}) {
    const Outcome windows = run_windows(c);
    EXPECT_EQ(windows.run.status, 0) << c.words.back() << windows.run.out;
    EXPECT_NE(unix_lines(windows.run.out).find("1 converted, 0 failed, 0 skipped\n"), std::string::npos)
        << windows.run.out;
  }
  EXPECT_EQ(test::read_file(in("silent.cpk")), movie);
  EXPECT_EQ(test::read_file(in("w16.wav")), sound);
  EXPECT_EQ(test::read_file(in("xa_mono.adp")), aiff);

  // Another file that exists already is an output like any other.
  test::write_file(in("older.avi"), Bytes(10, 1));
  const Outcome converted = run_windows({{"../in/silent.cpk", "..\\IN\\OLDER.AVI"}, "out.avi", 0});
  EXPECT_EQ(converted.run.status, 0) << converted.run.out;
  EXPECT_GT(test::read_file(in("older.avi")).size(), 10u);
}

}  // namespace
}  // namespace kestrel
