// Plain PCM AIFF and AIFC through the whole program: into WAVE in the
// sound-only job's conventions, and as the external sound of a movie; ffmpeg
// is the oracle of the samples, GStreamer plays the AVIs to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/aiff_writer.h"
#include "support/avi_reader.h"
#include "support/files.h"
#include "support/players.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::AiffRecipe;
using test::Bytes;

const std::string kSampleMovie = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";
constexpr const char* kBanner = "wren ver. 0.22 - SEGA Saturn ADPCM (*.adp) -> MS Windows WAVE (*.wav)\n";

bool have_ffmpeg() { return test::have_program("ffmpeg"); }

// A second of two tones, written by ffmpeg's AIFF muxer with the given codec.
std::string ffmpeg_aiff(const test::TempDir& dir, const std::string& codec) {
  const std::string out = dir.path("tones-" + codec + ".aiff");
  const test::ProcessResult run = test::run_program(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1:r=22050", "-f", "lavfi", "-i",
       "sine=f=660:d=1:r=22050", "-filter_complex", "amerge", "-c:a", codec, out});
  EXPECT_EQ(run.status, 0) << run.err;
  // The status is checked with EXPECT because gtest's ASSERT macros return void and cannot be used
  // in a function returning a path; a failed run then shows up again when a later check reads the
  // file.
  return out;
}

// Samples of a rising ramp in the file layout of `bytes` a sample, so that
// byte order and sign mistakes show.
Bytes ramp(int32_t samples, int32_t bytes, bool little = false) {
  Bytes out;
  for (int32_t i = 0; i < samples; ++i) {
    // Unsigned arithmetic takes the product modulo 2^32, so large indices wrap instead of
    // overflowing; index 0 gives 0.
    const auto v = static_cast<uint32_t>(i * 2654435761u);
    for (int32_t b = 0; b < bytes; ++b) {
      // By default the most significant of the low `bytes` bytes goes first. For bytes = 2, b = 0
      // takes shift 8 and b = 1 takes shift 0; `little` reverses this. Only the low `bytes` bytes
      // of v are ever written.
      const int32_t shift = little ? 8 * b : 8 * (bytes - 1 - b);
      // The modulo keeps the shift below 32, since shifting a 32-bit value by 32 or more is
      // undefined.
      out.push_back(static_cast<uint8_t>(v >> (shift % 32)));
    }
  }
  return out;
}

// Pairs an ffmpeg audio codec with the words kestrel's description must print after "Format : "
// for the file ffmpeg writes with it.
struct Ffmpeg {
  const char* codec;
  const char* form;  // the Format line's words
};

// pcm_s16le, pcm_u8 and the two float codecs come out as AIFC with the compression type shown. The
// other codecs come out as plain AIFF.
const Ffmpeg kFfmpegForms[] = {
    {"pcm_s16be", "AIFF PCM"},        {"pcm_s16le", "AIFC (sowt) PCM"}, {"pcm_s24be", "AIFF PCM"},
    {"pcm_s32be", "AIFF PCM"},        {"pcm_s8", "AIFF PCM"},           {"pcm_u8", "AIFC (raw ) PCM"},
    {"pcm_f32be", "AIFC (fl32) float"}, {"pcm_f64be", "AIFC (fl64) float"},
};

// For each codec, the run must print the expected description lines. ffmpeg's decoding of the WAVE
// must equal its decoding of the AIFF, and the WAVE's format tag must match integer or float.
TEST(AiffPcm, EveryFormFfmpegWritesBecomesTheSameSamplesInWave) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  for (const Ffmpeg& form : kFfmpegForms) {
    SCOPED_TRACE(form.codec);
    const std::string in = ffmpeg_aiff(dir, form.codec);
    const std::string out = dir.path("out.wav");
    const test::ProcessResult run = test::run_kestrel({in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    // The banner and the three description lines must appear back to back. The sample count 22050
    // is one second at the 22050 Hz that ffmpeg_aiff asks for.
    EXPECT_NE(run.err.find(std::string(kBanner) + "Format : " + form.form + "\nChannels : 2\nSamples : 22050\n"),
              std::string::npos)
        << run.err;
    // Decoding both files to 64-bit little-endian floats lets every sample format be compared byte
    // for byte in one common form.
    const Bytes expected = test::ffmpeg_samples(in, "f64le", dir.path("a.raw"));
    // 22050 frames × 2 channels × 8 bytes = 352800 bytes.
    ASSERT_EQ(expected.size(), size_t{22050} * 2 * 8);
    EXPECT_EQ(test::ffmpeg_samples(out, "f64le", dir.path("b.raw")), expected);
    const Bytes wave = test::read_file(out);
    const bool is_float = std::string(form.form).find("float") != std::string::npos;
    // Offset 20 is the format tag of the fmt chunk that follows the 12-byte RIFF header and the
    // 8-byte chunk header: 3 for IEEE float, 1 for PCM.
    EXPECT_EQ(test::le16_at(wave, 20), is_float ? 3 : 1);
  }
}

TEST(AiffPcm, AsAMoviesSoundPlaysToTheEndWithTheSameSamples) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Without GStreamer, the ffmpeg checks still run for every codec. The skip after the loop then
  // marks the test as not fully played.
  const bool gst = test::have_program("gst-launch-1.0");
  test::TempDir dir;
  for (const char* codec : {"pcm_s16le", "pcm_s24be", "pcm_u8", "pcm_f32be", "pcm_f64be"}) {
    SCOPED_TRACE(codec);
    const std::string in = ffmpeg_aiff(dir, codec);
    const std::string avi = dir.path("out.avi");
    // With three arguments the movie job runs, taking the AIFF as the sound of the sample movie.
    // Its messages go to standard output, which is why the failure prints run.out.
    const test::ProcessResult run = test::run_kestrel({kSampleMovie, in, avi});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes expected = test::ffmpeg_samples(in, "f64le", dir.path("a.raw"));
    const Bytes got = test::ffmpeg_samples(avi, "f64le", dir.path("b.raw"));
    // The movie runs longer than the sound: the rest is silence.
    ASSERT_GE(got.size(), expected.size());
    // Only the leading part of the AVI's sound, as long as the AIFF's own samples, must match.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // A full ffmpeg decode of the AVI must end with status 0 and print nothing on standard error.
    const test::ProcessResult decoded = test::ffmpeg_decode_all(avi);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "");
    if (!gst) continue;
    // The sound GStreamer plays must equal ffmpeg's decoding of the same AVI, and it must show 45
    // pictures.
    const test::GstPlay play = test::gst_play(avi, "F64LE", 160, 112, dir.dir());
    ASSERT_EQ(play.run.status, 0) << play.run.err;
    EXPECT_EQ(play.sound, got);
    EXPECT_EQ(play.pictures.size(), size_t{45});
  }
  // Reached only after every codec passed its ffmpeg checks. The skip reports that the GStreamer
  // part did not run.
  if (!gst) GTEST_SKIP() << "gst-launch-1.0 is not installed: the AVIs were not played in GStreamer";
}

// The compression types and layouts ffmpeg reads but does not write, and the
// chunk orders a file may come in.
struct Fixture {
  const char* name;
  AiffRecipe recipe;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> list;
  // 200 16-bit samples in two channels make 100 stereo frames of 400 bytes.
  AiffRecipe twos{.aifc = true, .compression = "twos", .channels = 2, .bits = 16, .samples = ramp(200, 2)};
  list.push_back({"twos", twos});
  // 301 mono samples × 3 bytes = 903 bytes of sound, an odd count.
  AiffRecipe in24{.aifc = true, .compression = "in24", .channels = 1, .bits = 24, .samples = ramp(301, 3)};
  list.push_back({"in24, odd data", in24});
  AiffRecipe in32{.aifc = true, .compression = "in32", .channels = 2, .bits = 32, .samples = ramp(200, 4)};
  list.push_back({"in32", in32});
  // The ramp fills all 16 bits of each container, so ffmpeg's reading of the declared 12 bits is
  // the reference for what kestrel keeps.
  AiffRecipe twelve{.channels = 1, .bits = 12, .samples = ramp(100, 2)};
  list.push_back({"12-bit in 16", twelve});
  AiffRecipe eight{.channels = 1, .bits = 8, .samples = ramp(99, 1)};
  // SSND comes before COMM, with a NAME chunk between them. 99 one-byte samples make its sound
  // data odd in length.
  eight.order = {"SSND", "NAME", "COMM"};
  list.push_back({"SSND first, an odd chunk between", eight});
  // The sound begins six bytes into SSND's data. ANNO and APPL chunks surround COMM.
  AiffRecipe offset{.channels = 2, .bits = 16, .ssnd_offset = 6, .samples = ramp(64, 2)};
  offset.order = {"ANNO", "COMM", "APPL", "SSND"};
  list.push_back({"SSND offset", offset});
  return list;
}

// Each fixture is written with the test's own AIFF writer and converted. ffmpeg's decoding of the
// input is then compared with its decoding of the output.
TEST(AiffPcm, FixturesFfmpegReadsConvertToItsSamples) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string in = dir.path("in.aiff");
    const std::string out = dir.path("out.wav");
    test::write_file(in, f.recipe.build());
    const test::ProcessResult run = test::run_kestrel({in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes expected = test::ffmpeg_samples(in, "f64le", dir.path("a.raw"));
    // An empty oracle would let an empty output pass, so ffmpeg must find samples first.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::ffmpeg_samples(out, "f64le", dir.path("b.raw")), expected);
  }
}

// The sustain loop of INST, between its MARK positions, as the "smpl" chunk
// of one loop: the end marker lies behind the loop's last sample.
struct LoopCase {
  const char* name;
  // The sustain loop's play mode as the cases use it: 0 no loop, 1 forward, 2 forward and back.
  uint16_t mode;
  uint32_t begin;
  uint32_t end;
  // Whether a smpl chunk is expected in the WAVE.
  bool kept;
  uint32_t type;  // smpl: 0 forward, 1 alternating
};

// The sound is 100 samples long. An end of 101 lies past it, and begin 50 with end 50 leaves an
// empty loop; both are dropped.
const LoopCase kLoops[] = {
    {"forward", 1, 10, 90, true, 0},
    {"forward and back", 2, 0, 100, true, 1},
    {"no loop mode", 0, 10, 90, false, 0},
    {"end beyond the sound", 1, 10, 101, false, 0},
    {"begin behind the end", 1, 50, 50, false, 0},
};

// The WAVE carries a smpl chunk only for kept loops, and the RIFF size must count it either way.
TEST(AiffPcm, SustainLoopBecomesSmplInsideTheSoundOnly) {
  test::TempDir dir;
  for (const LoopCase& c : kLoops) {
    SCOPED_TRACE(c.name);
    AiffRecipe recipe{.channels = 1, .bits = 16, .rate = 11025, .samples = ramp(100, 2)};
    // Marker 7 is not referred to by the sustain loop, so the loop's markers must be found by id,
    // not by position. The names differ in length.
    recipe.markers = {{7, 0, "x"}, {1, c.begin, "begin"}, {2, c.end, "end!"}};
    // The loop's begin is marker id 1 and its end marker id 2.
    recipe.sustain = test::AiffSustain{c.mode, 1, 2};
    // INST comes before the COMM and MARK it depends on, so the loop can only be resolved once the
    // whole file is read.
    recipe.order = {"INST", "COMM", "MARK", "SSND"};
    test::write_file(dir.path("in.aiff"), recipe.build());
    const test::ProcessResult run = test::run_kestrel({dir.path("in.aiff"), dir.path("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes wave = test::read_file(dir.path("out.wav"));
    // 44 header bytes + 100 16-bit samples (200 bytes) + a smpl chunk of 68 bytes: an 8-byte
    // header, 36 fixed bytes and one 24-byte loop record.
    ASSERT_EQ(wave.size(), size_t{44} + 200 + (c.kept ? 68 : 0));
    EXPECT_EQ(test::le32_at(wave, 4), wave.size() - 8);
    if (!c.kept) continue;
    // The smpl chunk follows the data directly, at 44 + 200 = 244.
    EXPECT_EQ(test::tag_at(wave, 244), "smpl");
    // Past the 8-byte chunk header, offset 28 of smpl's fixed part holds the number of loops.
    EXPECT_EQ(test::le32_at(wave, 244 + 8 + 28), 1u);  // one loop
    // The loop record starts 36 bytes into the chunk body. It holds the type at +4, the start at
    // +8 and the end at +12.
    EXPECT_EQ(test::le32_at(wave, 244 + 8 + 36 + 4), c.type);
    EXPECT_EQ(test::le32_at(wave, 244 + 8 + 36 + 8), c.begin);
    // smpl's end is the last sample of the loop, one before the AIFF end marker: marker 90 becomes
    // 89.
    EXPECT_EQ(test::le32_at(wave, 244 + 8 + 36 + 12), c.end - 1);
  }
}

// Nine one-byte samples make the data chunk odd. Its pad byte must sit between the data and the
// smpl chunk built from MARK and INST, which come after SSND.
TEST(AiffPcm, OddDataGetsItsPadByteAheadOfTheLoop) {
  test::TempDir dir;
  AiffRecipe recipe{.channels = 1, .bits = 8, .rate = 8000, .samples = ramp(9, 1)};
  recipe.markers = {{1, 2, ""}, {2, 8, ""}};
  // The default sustain still yields a kept loop, as the size check below requires.
  recipe.sustain = test::AiffSustain{};
  recipe.order = {"COMM", "SSND", "MARK", "INST"};
  test::write_file(dir.path("in.aiff"), recipe.build());
  const test::ProcessResult run = test::run_kestrel({dir.path("in.aiff"), dir.path("out.wav")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes wave = test::read_file(dir.path("out.wav"));
  // 44 + 9 bytes of data + 1 pad byte + 68 bytes of smpl.
  ASSERT_EQ(wave.size(), size_t{44} + 9 + 1 + 68);
  // The data chunk's size at offset 40 counts the 9 samples only, not the pad.
  EXPECT_EQ(test::le32_at(wave, 40), 9u);
  EXPECT_EQ(wave[53], 0);
  EXPECT_EQ(test::tag_at(wave, 54), "smpl");
  // 8-bit AIFF is signed, 8-bit WAVE unsigned.
  const Bytes stored = ramp(9, 1);
  // Adding 128 modulo 256 moves signed to unsigned: stored 0x00 becomes 0x80, and 0xFF (−1)
  // becomes 0x7F.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(wave[44 + i], static_cast<uint8_t>(stored[i] + 128));
}

// Damaged headers: one line on standard error after the banner, status 255,
// and no output file, as the job refuses before it creates one.
struct Damage {
  const char* name;
  AiffRecipe recipe;
  const char* line;
};

// Each recipe sets one bad field. `add` gives recipes without samples the same 40 16-bit samples,
// so only the named field differs.
std::vector<Damage> damages() {
  const Bytes pcm = ramp(40, 2);
  std::vector<Damage> list;
  auto add = [&](const char* name, AiffRecipe recipe, const char* line) {
    if (recipe.samples.empty()) recipe.samples = pcm;
    list.push_back({name, recipe, line});
  };
  add("no channels", AiffRecipe{.channels = 0}, "Error: channel count out of range: cannot handle this AIFF.\n");
  add("too many channels", AiffRecipe{.channels = 40000},
      "Error: channel count out of range: cannot handle this AIFF.\n");
  // 32767 channels × 3 bytes = 98301 bytes a frame, beyond 65535. It is reported as a channel
  // count error.
  add("frame beyond 64 KB", AiffRecipe{.channels = 32767, .bits = 24},
      "Error: channel count out of range: cannot handle this AIFF.\n");
  add("no bits", AiffRecipe{.bits = 0}, "Error: sample size out of range: cannot handle this AIFF.\n");
  add("48 bits", AiffRecipe{.bits = 48}, "Error: sample size out of range: cannot handle this AIFF.\n");
  add("rate 0", AiffRecipe{.rate = 0}, "Error: sample rate out of range: cannot handle this AIFF.\n");
  add("rate 2^40", AiffRecipe{.rate = 1099511627776.0}, "Error: sample rate out of range: cannot handle this AIFF.\n");
  add("rate not a number", AiffRecipe{.rate_bytes = Bytes{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      "Error: sample rate out of range: cannot handle this AIFF.\n");
  // 8 channels × 4 bytes × 4,000,000 = 128,000,000 bytes a second, beyond 64 MB (67,108,864).
  add("second beyond 64 MB", AiffRecipe{.channels = 8, .bits = 32, .rate = 4e6},
      "Error: sample rate out of range: cannot handle this AIFF.\n");
  AiffRecipe short_comm{.aifc = true, .comm_size = 10};
  short_comm.order = {"SSND", "COMM"};  // the walk finds SSND before it loses its step
  add("short COMM", short_comm, "Error: COMM chunk too short: this AIFF is damaged.\n");
  add("unknown compression", AiffRecipe{.aifc = true, .compression = "ima4"},
      "Error: unsupported AIFC compression: only NONE, twos, sowt, raw , in24, in32, fl32 and fl64 can be "
      "converted.\n");
  // A 10-byte SSND holds its 8 bytes of offset and block size and 2 more, fewer than the offset of
  // 4.
  add("SSND offset beyond its chunk", AiffRecipe{.ssnd_offset = 4, .ssnd_size = 10},
      "Error: SSND offset beyond its chunk: this AIFF is damaged.\n");
  AiffRecipe no_comm;
  no_comm.aifc = true;
  no_comm.order = {"SSND"};
  add("no COMM", no_comm, "Error: COMM not found: this AIFF has no format.\n");
  return list;
}

// The output is removed first, so the existence check proves the refused run did not create it.
TEST(AiffPcm, DamagedHeadersEndWithOneLineAndNoOutput) {
  test::TempDir dir;
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    test::write_file(dir.path("in.aiff"), d.recipe.build());
    const std::string out = dir.path("out.wav");
    std::filesystem::remove(out);
    const test::ProcessResult run = test::run_kestrel({dir.path("in.aiff"), out});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, std::string(kBanner) + d.line);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Every prefix of a file with every kind of chunk: a conversion of what is
// there or one line, never a crash; sizes beyond the file clip the sound.
// A form with neither SSND nor APCM is not plainly PCM: the XA-ADPCM job
// refuses it with its own words, as it always has.
TEST(AiffPcm, FormWithoutSoundDataKeepsTheXaJobsRefusal) {
  // A form with only COMM and NAME goes to the XA-ADPCM job. Only the last line of standard error
  // is checked, since what comes before it is that job's own.
  test::TempDir dir;
  for (const bool aifc : {false, true}) {
    AiffRecipe recipe{.aifc = aifc};
    recipe.order = {"COMM", "NAME"};
    test::write_file(dir.path("in.aiff"), recipe.build());
    const test::ProcessResult run = test::run_kestrel({dir.path("in.aiff"), dir.path("out.wav")});
    EXPECT_EQ(run.status, 255);
    // AIFC forms get "not aiff file." and plain AIFF forms get "not ADPCM(XA) file.".
    const std::string line = aifc ? "not aiff file.\n" : "not ADPCM(XA) file.\n";
    ASSERT_GE(run.err.size(), line.size());
    EXPECT_EQ(run.err.substr(run.err.size() - line.size()), line) << run.err;
  }
}

TEST(AiffPcm, EveryTruncationEndsCleanly) {
  test::TempDir dir;
  // 20 16-bit samples in two channels are 10 frames of 40 bytes. The sustain markers lie at frames
  // 1 and 9.
  AiffRecipe recipe{.channels = 2, .bits = 16, .ssnd_offset = 2, .samples = ramp(20, 2)};
  recipe.markers = {{1, 1, "a"}, {2, 9, "b"}};
  recipe.sustain = test::AiffSustain{};
  recipe.order = {"COMM", "MARK", "INST", "SSND"};
  const Bytes whole = recipe.build();
  // Below four bytes there is no "FORM" to tell the job by: the movie job refuses it.
  for (size_t length = 4; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    test::write_file(dir.path("in.aiff"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    const test::ProcessResult run = test::run_kestrel({dir.path("in.aiff"), dir.path("out.wav")}, 10);
    // Any status other than 0 or 255, such as death by a signal, fails the case.
    ASSERT_TRUE(run.status == 0 || run.status == 255) << run.status << run.err;
    if (run.status == 255) {
      const size_t lines = static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n'));
      EXPECT_TRUE(lines == 2 || lines == 6) << run.err;  // the banner (and the notes) and one line
    }
  }
  // An SSND size far past the end of the file must not stop the conversion.
  const AiffRecipe huge = [&] {
    AiffRecipe h = recipe;
    h.ssnd_size = 0x7FFFFFF0;
    return h;
  }();
  test::write_file(dir.path("in.aiff"), huge.build());
  const test::ProcessResult run = test::run_kestrel({dir.path("in.aiff"), dir.path("out.wav")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The 40 bytes of sound actually present and the kept loop's 68-byte smpl: 44 + 40 + 68.
  EXPECT_EQ(test::read_file(dir.path("out.wav")).size(), size_t{44} + 40 + 68);
}

// The movie job refuses an unsupported compression with status 1. It prints one line on standard
// output, led by the file name and "kestrel:", and writes no AVI.
TEST(AiffPcm, AsAMoviesSoundDamageIsOneKestrelLine) {
  test::TempDir dir;
  AiffRecipe recipe{.aifc = true, .compression = "ulaw", .samples = ramp(10, 2)};
  test::write_file(dir.path("in.aiff"), recipe.build());
  const std::string avi = dir.path("out.avi");
  const test::ProcessResult run = test::run_kestrel({kSampleMovie, dir.path("in.aiff"), avi});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("in.aiff: kestrel: unsupported AIFC compression: only NONE, twos, sowt, raw , in24, in32, "
                         "fl32 and fl64 can be converted.\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(std::filesystem::exists(avi));
}

}  // namespace
}  // namespace kestrel
