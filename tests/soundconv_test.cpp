// The sound-only job: XA-ADPCM AIFF in, 16-bit PCM WAVE out, text on standard
// error, failures with status 255.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "app/run.h"
#include "audio/xa_adpcm.h"
#include "io/byte_source.h"
#include "io/console.h"
#include "io/strict_io.h"
#include "soundconv/xa_to_wave.h"
#include "support/files.h"
#include "support/process.h"
#include "support/sound_fixture.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::le16_at;
using test::le32_at;
using test::ProcessResult;
using test::run_kestrel;
using test::TempDir;
using test::XaAiffRecipe;

// Each block decodes to 4032 samples (18 groups of 8 units of 28 samples, as the channel test
// below lays out), at 2 bytes each, so one block gives 8064 bytes of PCM whether it is mono or
// stereo.
constexpr int kBlockPcmBytes = 2 * 4032;
// Standard error of the sound-only job must begin with this text; the header test checks it as a
// prefix.
constexpr const char* kWren = "wren ver. 0.22";

// A block takes 2324 bytes in the file: 18 groups of 128 bytes plus 20 bytes of fill, as the
// layout built in the channel test shows. These blocks are all zero bytes.
Bytes zero_blocks(int count) { return Bytes(static_cast<size_t>(count) * 2324, 0); }

// Two tones and a slow swell: every filter and range gets used.
std::vector<int16_t> ramp_sound(size_t samples) {
  // The two sines peak at 9000 and 6000, so the sum stays within ±15000 and the cast to int16_t
  // cannot overflow; the swell scales it between 0 and 1.
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i);
    const double swell = 0.5 + 0.5 * std::sin(t / 9000.0);
    pcm[i] = static_cast<int16_t>(swell * (9000.0 * std::sin(t / 7.0) + 6000.0 * std::sin(t / 41.0)));
  }
  return pcm;
}

// Builds the four description lines the job prints on standard error, e.g. four_lines(2, 2016, 4,
// 11025) for one stereo block, where 4032 samples make 2016 frames.
std::string four_lines(int channels, long frames, int bits, long rate) {
  return "Channels : " + std::to_string(channels) + "\nSamples : " + std::to_string(frames) +
         "\nbits/sample : " + std::to_string(bits) + "\nSampling frequency : " + std::to_string(rate) +
         "\n";
}

// Result of one full program run: its status and captured streams, plus the bytes of the output
// file.
struct Converted {
  ProcessResult run;
  Bytes wave;
};

// Writes the AIFF as in.adp, appends the input and then the output path after any option words,
// and runs the program. The words are taken by value, so the caller's vector is left unchanged. If
// no output file was created, wave stays empty.
Converted convert(const TempDir& dir, const Bytes& aiff, std::vector<std::string> words = {}) {
  const std::string in = dir.path("in.adp");
  const std::string out = dir.path("out.wav");
  test::write_file(in, aiff);
  words.push_back(in);
  words.push_back(out);
  Converted c{run_kestrel(words), {}};
  if (std::filesystem::exists(out)) c.wave = test::read_file(out);
  return c;
}

// ---- the WAVE side, in process ----

template <typename Write>
Bytes written_by(Write write) {
  // The byte count comes from ftell after the write, so the writer must leave the file position at
  // the end of what it wrote.
  std::FILE* f = std::tmpfile();
  write(f);
  Bytes bytes(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

// The expected fields follow from rate and channels: bytes per second = rate × channels × 2 and
// block align = channels × 2. For example, 11025 Hz stereo gives 44100 and 4. The RIFF size is the
// data size plus 36, the 44-byte header less its first 8 bytes.
TEST(WaveHeader, FieldsFollowRateAndChannels) {
  struct Case { int32_t rate, channels, data; uint32_t per_second, align; };
  const Case cases[] = {{11025, 2, 8064, 44100, 4}, {11025, 1, 8064, 22050, 2}, {44100, 2, 0, 176400, 4}};
  for (const Case& c : cases) {
    const Bytes h = written_by([&](std::FILE* f) { write_wave_header(f, c.rate, c.channels, c.data); });
    ASSERT_EQ(h.size(), 44u);
    EXPECT_EQ(test::tag_at(h, 0), "RIFF");
    EXPECT_EQ(le32_at(h, 4), static_cast<uint32_t>(c.data) + 36);
    EXPECT_EQ(test::tag_at(h, 8), "WAVE");
    EXPECT_EQ(test::tag_at(h, 12), "fmt ");
    EXPECT_EQ(le32_at(h, 16), 16u);
    EXPECT_EQ(le16_at(h, 20), 1u);
    EXPECT_EQ(le16_at(h, 22), static_cast<uint32_t>(c.channels));
    EXPECT_EQ(le32_at(h, 24), static_cast<uint32_t>(c.rate));
    EXPECT_EQ(le32_at(h, 28), c.per_second) << c.rate << " Hz, " << c.channels << " channels";
    EXPECT_EQ(le16_at(h, 32), c.align);
    EXPECT_EQ(le16_at(h, 34), 16u);
    EXPECT_EQ(test::tag_at(h, 36), "data");
    EXPECT_EQ(le32_at(h, 40), static_cast<uint32_t>(c.data));
  }
}

// ---- the AIFF header, in process ----

TEST(XaAiffHeader, CommSizeLocatesApcmAndBlockCountTruncates) {
  // APCM starts at 12 + 8 + COMM size, rounded up to even, and block data starts 16 bytes after
  // it. For example, size 18 puts APCM at 38 and the first block at 54. The block count is (APCM
  // size − 8) / 2324, truncated: 8 + 2·2324 + 100 gives 2.
  struct Case { uint32_t comm_size; int64_t apcm_size; int blocks; int64_t first_block; };
  const Case cases[] = {
      {18, -1, 2, 54},                 // APCM at 38
      {19, -1, 2, 56},                 // odd size: pad byte, APCM at 40
      {22, -1, 2, 58},                 // longer COMM passed over, APCM at 42
      {18, 8 + 2 * 2324 + 100, 2, 54}, // a partial block in the count is dropped
      {18, 8, 0, 54},
      {18, 3, 0, 54},                  // below 8: no blocks, never negative
  };
  for (const Case& c : cases) {
    XaAiffRecipe fixture;
    fixture.comm_size = c.comm_size;
    fixture.apcm_size = c.apcm_size;
    fixture.channels = 1;
    // A fractional rate checks that the extended-float rate comes back as 11025, with the fraction
    // dropped.
    fixture.rate = test::extended_bytes(11025.75);
    fixture.blocks = zero_blocks(2);
    test::InputFile f(fixture.build());
    Console console = Console::quiet();  // the four lines are the run's, tested there
    int32_t rate = 0;
    int32_t channels = 0;
    EXPECT_EQ(read_xa_aiff_header(f.source, console, rate, channels), c.blocks) << "COMM size " << c.comm_size;
    // After the header read, the source must sit exactly on the first block, whatever padding or
    // extra COMM bytes came before.
    EXPECT_EQ(f.source.tell(), c.first_block) << "COMM size " << c.comm_size;
    EXPECT_EQ(rate, 11025);
    EXPECT_EQ(channels, 1);
  }
}

// ---- the hand-over from main ----

TEST(SoundOnlyJob, HandOverPrintsReturnThenItsOwnTextOnStandardError) {
  // The job is run without options and with -msadpcm, and both must give the same result.
  for (const std::vector<std::string>& option : {std::vector<std::string>{}, {"-msadpcm"}}) {
    TempDir dir;
    XaAiffRecipe fixture;
    fixture.blocks = zero_blocks(1);
    const Converted c = convert(dir, fixture.build(), option);
    EXPECT_EQ(c.run.status, 0);
    // Standard output carries only the banner and "path: " ended by a carriage return; everything
    // else the job prints must be on standard error.
    EXPECT_EQ(c.run.out, std::string(kBannerTitle) + kBannerFormats + dir.path("in.adp") + ": \r");
    // rfind with start position 0 matches only at the start, so this checks that kWren is a
    // prefix.
    EXPECT_EQ(c.run.err.rfind(kWren, 0), 0u) << c.run.err;
    // The default recipe is stereo at 11025 Hz, so one block is described as 2016 frames.
    EXPECT_NE(c.run.err.find(four_lines(2, 2016, 4, 11025)), std::string::npos) << c.run.err;
    EXPECT_EQ(c.wave.size(), 44u + kBlockPcmBytes);
  }
}

// Three or four words naming an AIFF are not a sound-only job. The run must stop with status 1
// after "path: " with no carriage return, print nothing on standard error and create no output
// file.
TEST(SoundOnlyJob, AiffWithThreeOrFourWordsEndsWithStatusOne) {
  TempDir dir;
  XaAiffRecipe fixture;
  const std::string in = dir.path("in.adp");
  test::write_file(in, fixture.build());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{in, in, dir.path("o.avi")}, {"+1", in, in, dir.path("o.avi")}}) {
    const ProcessResult r = run_kestrel(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kBannerTitle) + kBannerFormats + in + ": ");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path("o.avi")));
  }
}

// ---- sizes of the data ----

TEST(SoundOnlyJob, OnlyWholeCountedBlocksAreDecoded) {
  // data_blocks is the number of whole blocks both counted by the APCM size and present in the
  // file. A chunk after the counted block is not decoded. A third counted block cut short by the
  // end of the file is dropped.
  struct Case { const char* what; uint16_t channels; int blocks; int64_t apcm_size; size_t trailer; int data_blocks; };
  const Case cases[] = {
      {"one stereo block", 2, 1, -1, 0, 1},
      {"one mono block", 1, 1, -1, 0, 1},
      {"no blocks", 2, 0, 8, 0, 0},
      {"APCM size below one block", 2, 1, 8 + 2323, 0, 0},
      {"a chunk after the counted blocks", 2, 2, 8 + 2324, 2324 + 8, 1},
      {"the file ends inside the last block", 1, 2, 8 + 3 * 2324, 1000, 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    XaAiffRecipe fixture;
    fixture.channels = c.channels;
    fixture.blocks = zero_blocks(c.blocks);
    fixture.apcm_size = c.apcm_size;
    fixture.trailer = Bytes(c.trailer, 0x11);
    const Converted r = convert(dir, fixture.build());
    // The data size is blocks × 8064 whatever the channel count, and both RIFF sizes must match
    // it.
    const uint32_t data = static_cast<uint32_t>(c.data_blocks) * kBlockPcmBytes;
    EXPECT_EQ(r.run.status, 0) << c.what << "\n" << r.run.err;
    ASSERT_EQ(r.wave.size(), 44u + data) << c.what;
    EXPECT_EQ(le32_at(r.wave, 4), data + 36) << c.what;
    EXPECT_EQ(le32_at(r.wave, 40), data) << c.what;
    EXPECT_EQ(le16_at(r.wave, 22), c.channels) << c.what;
  }
}

// The reference WAVE comes from a full program run. The in-process conversions with 1, 2 and 4
// threads must match it byte for byte.
TEST(SoundOnlyJob, TheWaveIsTheSameOnAnyNumberOfThreads) {
  // Enough blocks to fill the background writer's buffers a few times.
  for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
    TempDir dir;
    XaAiffRecipe fixture;
    fixture.channels = channels;
    fixture.blocks = test::encode_xa_blocks(ramp_sound(70 * 4032), channels);
    test::write_file(dir.path("in.adp"), fixture.build());
    const Converted reference = convert(dir, fixture.build());
    ASSERT_EQ(reference.run.status, 0) << reference.run.err;
    for (int32_t threads : {1, 2, 4}) {
      const std::string in = dir.path("in.adp");
      const std::string out = dir.path("t" + std::to_string(threads) + ".wav");
      ByteSource input = ByteSource::open(in.c_str());
      Console console = Console::quiet();  // the job's text is the run's, tested there
      EXPECT_NO_THROW(convert_xa_aiff_to_wave(input, in.c_str(), out.c_str(), nullptr, threads, console)) << threads;
      EXPECT_EQ(test::read_file(out), reference.wave) << channels << " channels, " << threads << " threads";
    }
  }
}

// Runs of blocks are decoded ahead of writing (in vector lanes where the
// processor has them): the WAVE is still the block decoder's, block after
// block, and each damaged unit still prints its one warning.
TEST(SoundOnlyJob, LongDamagedSoundGivesTheBlockDecodersBytesAndWarnings) {
  // A fixed seed makes the random blocks, and so their damaged units, the same on every run.
  std::mt19937 random(31);
  for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
    TempDir dir;
    XaAiffRecipe fixture;
    fixture.channels = channels;
    fixture.blocks = Bytes(75 * 2324);  // two runs of 32 blocks and a shorter one
    for (uint8_t& b : fixture.blocks) b = static_cast<uint8_t>(random());
    // One decoder instance is used for all 75 blocks, so filter history carries from block to
    // block as it must in the job.
    XaDecoder decoder;
    Bytes expected(75 * kBlockPcmBytes);
    int damaged = 0;
    // Standard error is captured around the reference decoding so that its own warnings are set
    // aside and not mixed into the test output.
    testing::internal::CaptureStderr();
    for (size_t b = 0; b < 75; ++b) {
      decoder.decode_block(fixture.blocks.data() + b * 2324, channels, expected.data() + b * kBlockPcmBytes);
      damaged += xa_damaged_units(fixture.blocks.data() + b * 2324);
    }
    testing::internal::GetCapturedStderr();
    const Converted r = convert(dir, fixture.build());
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(r.wave.size(), 44 + expected.size()) << channels;
    EXPECT_TRUE(Bytes(r.wave.begin() + 44, r.wave.end()) == expected) << channels << " channels";
    size_t warnings = 0;
    // Counts every occurrence of the warning text; restarting at at + 1 finds each one once.
    for (size_t at = r.run.err.find(kXaParameterWarning); at != std::string::npos;
         at = r.run.err.find(kXaParameterWarning, at + 1))
      ++warnings;
    // Random data must really contain damaged units, or the equal counts below would prove
    // nothing.
    EXPECT_GT(damaged, 0);
    EXPECT_EQ(warnings, static_cast<size_t>(damaged)) << channels << " channels";
  }
}

// ---- decoded data: channel routing and history ----

// A group whose unit u has parameter byte params[u] (both copies) and every
// nibble equal to nibbles[u].
Bytes unit_group(const uint8_t (&params)[8], const uint8_t (&nibbles)[8]) {
  // The first 16 bytes of a group hold parameters: unit u's byte sits at (u/4)·8 + u%4 and again 4
  // bytes later, so unit 5 uses bytes 9 and 13. Sample i of unit u sits in byte 16 + 4i + u/2, in
  // the low nibble for even u and the high nibble for odd u. For example, unit 3, sample 2 is the
  // high nibble of byte 25.
  Bytes g(128, 0);
  for (int u = 0; u < 8; ++u) {
    const size_t first = static_cast<size_t>((u / 4) * 8 + u % 4);
    g[first] = g[first + 4] = params[u];
    for (int i = 0; i < 28; ++i) {
      uint8_t& b = g[static_cast<size_t>(16 + 4 * i + u / 2)];
      b = static_cast<uint8_t>(u % 2 == 0 ? (b & 0xF0) | nibbles[u] : (b & 0x0F) | (nibbles[u] << 4));
    }
  }
  return g;
}

// Expected samples of one channel, worked out by hand-written filter steps with
// shift 12 (range 0) everywhere.
struct ChannelModel {
  // s1 and s2 are the last two outputs. They persist across calls, so history runs on from unit to
  // unit of the same channel.
  int32_t s1 = 0, s2 = 0;
  std::vector<int16_t> out;
  void unit(int filter, int nibble) {
    static const int32_t k0[4] = {0, 240, 460, 392};
    static const int32_t k1[4] = {0, 0, -208, -220};
    for (int i = 0; i < 28; ++i) {
      // Division by 256 truncates toward zero. For example, filter 1 with s1 = 4096, s2 = 0 and
      // nibble 0 gives 4096·240/256 = 3840. The sum is clamped to the int16_t range before it
      // becomes history.
      const int32_t v = std::clamp(nibble * 4096 + (s1 * k0[filter] + s2 * k1[filter]) / 256, -32768, 32767);
      s2 = s1;
      s1 = v;
      out.push_back(static_cast<int16_t>(v));
    }
  }
};

TEST(SoundOnlyJob, ChannelsTakeTheirUnitsAndCarryHistoryAcrossGroupsAndBlocks) {
  // Filters differ per unit so that a swapped or reset history changes the data.
  const uint8_t start_params[8] = {0x10, 0x20, 0x30, 0x00, 0x20, 0x10, 0x30, 0x20};
  // Nibbles 0xF and 0xE are −1 and −2 as signed values, so the start group also tests negative
  // samples.
  const uint8_t start_nibbles[8] = {1, 0xF, 0, 2, 0, 0, 0xE, 0};
  const uint8_t decay_params[8] = {0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30};
  const uint8_t decay_nibbles[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t load_params[8] = {0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x00, 0x00};
  const uint8_t load_nibbles[8] = {0, 0, 0, 0, 0, 0, 3, 0xD};
  // Block 0: a start group, 16 decay groups, a group that loads new values in
  // its last units; block 1: decay groups that must continue from those.
  std::vector<Bytes> groups{unit_group(start_params, start_nibbles)};
  for (int g = 0; g < 16; ++g) groups.push_back(unit_group(decay_params, decay_nibbles));
  groups.push_back(unit_group(load_params, load_nibbles));
  for (int g = 0; g < 18; ++g) groups.push_back(unit_group(decay_params, decay_nibbles));
  Bytes blocks;
  for (size_t g = 0; g < groups.size(); ++g) {
    blocks.insert(blocks.end(), groups[g].begin(), groups[g].end());
    // After every 18th group, 20 fill bytes close a 2324-byte block, so the 36 groups make two
    // blocks.
    if (g % 18 == 17) blocks.insert(blocks.end(), 20, 0);
  }

  for (const uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
    ChannelModel model[2];
    for (const Bytes& g : groups)
      for (int u = 0; u < 8; ++u) {
        const uint8_t p = g[static_cast<size_t>((u / 4) * 8 + u % 4)];
        const uint8_t n = u % 2 == 0 ? g[16 + u / 2] & 0x0F : g[16 + u / 2] >> 4;
        // In stereo, even units go to the first channel and odd units to the second; in mono,
        // every unit feeds one channel in order.
        model[channels == 2 ? u % 2 : 0].unit(p >> 4, n < 8 ? n : n - 16);
      }
    std::vector<int16_t> expected;
    // Both models produce the same number of samples in stereo, so they interleave frame by frame.
    for (size_t i = 0; i < model[0].out.size(); ++i) {
      expected.push_back(model[0].out[i]);
      if (channels == 2) expected.push_back(model[1].out[i]);
    }

    TempDir dir;
    XaAiffRecipe fixture;
    fixture.channels = channels;
    fixture.blocks = blocks;
    const Converted c = convert(dir, fixture.build());
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    // 36 groups × 8 units × 28 samples = 8064 samples, at 2 bytes each after the 44-byte header.
    ASSERT_EQ(c.wave.size(), 44 + 2 * expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(static_cast<int16_t>(le16_at(c.wave, 44 + 2 * i)), expected[i])
          << channels << " channels, sample " << i;
  }
}

// ---- failures: a message on standard error and status 255 ----

TEST(SoundOnlyJob, HeaderFailuresEndWithTheirMessageAndAnEmptyOutput) {
  // described says whether the four description lines are printed before the failure, i.e. whether
  // the job got past the COMM chunk.
  struct Case { const char* what; XaAiffRecipe fixture; const char* message; bool described; };
  // Each case starts from a one-block recipe and changes one thing in it.
  auto recipe_with = [](auto change) {
    XaAiffRecipe s;
    s.blocks = zero_blocks(1);
    change(s);
    return s;
  };
  const Case cases[] = {
      {"AIFC form", recipe_with([](XaAiffRecipe& s) { s.form_type = "AIFC"; }), "not aiff file.\n", false},
      {"no COMM first", recipe_with([](XaAiffRecipe& s) { s.comm = "COMT"; }), "unsupported aiff file.\n", false},
      // With SSND in its place the file is plain PCM AIFF, which converts.
      {"no APCM", recipe_with([](XaAiffRecipe& s) { s.apcm = "ANNO"; }), "not ADPCM(XA) file.\n", true},
      {"block size", recipe_with([](XaAiffRecipe& s) { s.block_size = 2048; }), "unsupported XA format.\n", true},
      {"three channels", recipe_with([](XaAiffRecipe& s) { s.channels = 3; }),
       "Error: unsupported channel count; only 1 (mono) or 2 (stereo) can be converted.\n", true},
      {"no channels", recipe_with([](XaAiffRecipe& s) { s.channels = 0; }),
       "Error: unsupported channel count; only 1 (mono) or 2 (stereo) can be converted.\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Converted r = convert(dir, c.fixture.build());
    EXPECT_EQ(r.run.status, 255) << c.what;
    ASSERT_GE(r.run.err.size(), std::string(c.message).size()) << c.what;
    // Only the end of standard error is compared, since the description lines may come before the
    // message.
    EXPECT_EQ(r.run.err.substr(r.run.err.size() - std::string(c.message).size()), c.message) << c.what;
    EXPECT_EQ(r.run.err.find("Channels :") != std::string::npos, c.described) << c.what;
    // The output file must exist but be empty: it is created before the header fails, and nothing
    // is written to it.
    EXPECT_TRUE(std::filesystem::exists(dir.path("out.wav"))) << c.what;
    EXPECT_TRUE(r.wave.empty()) << c.what;
  }
}

TEST(SoundOnlyJob, FileEndingInsideItsHeaderIsRefused) {
  XaAiffRecipe fixture;
  const Bytes whole = fixture.build();
  // Every cut, from inside the FORM header to one byte short of the whole file, must be reported
  // as a header that ends early.
  for (const size_t length : {size_t{10}, size_t{20}, size_t{37}, size_t{45}, whole.size() - 1}) {
    TempDir dir;
    const Converted r = convert(dir, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
    EXPECT_EQ(r.run.status, 255) << length << " bytes";
    EXPECT_NE(r.run.err.find("Error: the file ends inside its header.\n"), std::string::npos) << r.run.err;
  }
}

TEST(SoundOnlyJob, OutputThatCannotBeOpenedReturns255) {
  TempDir dir;
  XaAiffRecipe fixture;
  test::write_file(dir.path("in.adp"), fixture.build());
  // The parent directory does not exist, so the output cannot be opened.
  const ProcessResult r = run_kestrel({dir.path("in.adp"), dir.path("missing/out.wav")});
  EXPECT_EQ(r.status, 255);
  // Everything after the first line of standard error must be exactly the message.
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Error: cannot open file.\n");
}

TEST(SoundOnlyJob, OutputNamingTheInputIsRefusedAndTheInputKept) {
  TempDir dir;
  XaAiffRecipe fixture;
  fixture.blocks = zero_blocks(1);
  const Bytes aiff = fixture.build();
  const std::string in = dir.path("in.adp");
  test::write_file(in, aiff);
  std::filesystem::create_hard_link(in, dir.path("link.adp"));
  // On the command line such words are a batch of the input twice; the job
  // itself refuses to write over its input under any name.
  for (const std::string& out : {in, dir.dir() + "/./in.adp", dir.path("link.adp")}) {
    Console quiet = Console::quiet();
    ByteSource input = ByteSource::open(in.c_str());
    try {
      convert_xa_aiff_to_wave(input, in.c_str(), out.c_str(), nullptr, 1, quiet);
      ADD_FAILURE() << out << " was written";
    } catch (const ConversionFailure& failure) {
      EXPECT_EQ(failure.status, 255) << out;
      EXPECT_EQ(failure.message, "Error: the output file is the input file; refusing to overwrite it.\n") << out;
    }
    // The input must be byte-for-byte unchanged after each refused attempt.
    EXPECT_EQ(test::read_file(in), aiff) << out;
  }
  const ProcessResult r = run_kestrel({in, dir.path("link.adp")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(test::read_file(in), aiff);
}

TEST(SoundOnlyJob, FailedWritesEndWith255) {
  // Writes to /dev/full fail with no space left, which gives a write failure that does not depend
  // on the file system.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
  // With blocks the writes fail; with none only the final flush of the header does.
  struct Case { int blocks; const char* message; };
  const Case cases[] = {{3, "Error: cannot write the output file.\n"},
                        {0, "Error: cannot finish the output file.\n"}};
  for (const Case& c : cases) {
    TempDir dir;
    XaAiffRecipe fixture;
    fixture.blocks = zero_blocks(c.blocks);
    test::write_file(dir.path("in.adp"), fixture.build());
    const ProcessResult r = run_kestrel({dir.path("in.adp"), "/dev/full"});
    EXPECT_EQ(r.status, 255) << c.blocks << " blocks";
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// ---- real tools and sound quality ----

std::vector<int16_t> stereo_sine(int frames, int rate) {
  // Interleaved stereo: 440 Hz at amplitude 12000 in the first channel and 1000 Hz at 9000 in the
  // second, rounded to the nearest integer.
  std::vector<int16_t> pcm;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    pcm.push_back(static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * std::numbers::pi * 440.0 * t))));
    pcm.push_back(static_cast<int16_t>(std::lround(9000.0 * std::sin(2 * std::numbers::pi * 1000.0 * t))));
  }
  return pcm;
}

// The TempDir member keeps out.wav on disk for the life of the object, so outside tools can read
// the converted file after construction.
struct SineFile {
  TempDir dir;
  std::vector<int16_t> pcm;
  Converted converted;
  explicit SineFile(int frames) : pcm(stereo_sine(frames, 44100)) {
    XaAiffRecipe fixture;
    fixture.rate = test::extended_bytes(44100.0);
    fixture.blocks = test::encode_xa_blocks(pcm, 2);
    converted = convert(dir, fixture.build());
  }
};

TEST(SoundOnlyJob, SineComesBackCloseToTheOriginal) {
  const SineFile sine(44100);
  ASSERT_EQ(sine.converted.run.status, 0) << sine.converted.run.err;
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < sine.pcm.size(); ++i) {
    const double decoded = static_cast<int16_t>(le16_at(sine.converted.wave, 44 + 2 * i));
    signal += static_cast<double>(sine.pcm[i]) * sine.pcm[i];
    noise += (decoded - sine.pcm[i]) * (decoded - sine.pcm[i]);
  }
  // SNR = 10·log10(signal energy / noise energy). The noise floor of 1 avoids division by zero on
  // an exact decode. Above 30 dB, the noise energy is under a thousandth of the signal's.
  const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
  std::printf("SNR of a 440/1000 Hz stereo sine through XA-ADPCM and back: %.1f dB\n", snr);
  EXPECT_GT(snr, 30.0);
}

TEST(SoundOnlyJob, SoxReadsTheWave) {
  if (!test::have_program("sox")) GTEST_SKIP() << "sox is not installed: the WAVE was not checked by sox";
  const SineFile sine(44100);
  ASSERT_EQ(sine.converted.run.status, 0) << sine.converted.run.err;
  // Frames are the data size over 4: two channels of 2-byte samples.
  const uint32_t frames = le32_at(sine.converted.wave, 40) / 4;
  const ProcessResult info = test::run_program({"sox", "--i", sine.dir.path("out.wav")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Channels       : 2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Sample Rate    : 44100"), std::string::npos) << info.out;
  // sox reports the length as "= N samples", which must equal the frame count in the data chunk.
  EXPECT_NE(info.out.find(" = " + std::to_string(frames) + " samples"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("16-bit Signed Integer PCM"), std::string::npos) << info.out;
}

TEST(SoundOnlyJob, FfprobeReadsTheWave) {
  if (!test::have_program("ffprobe")) GTEST_SKIP() << "ffprobe is not installed: the WAVE was not checked by ffprobe";
  const SineFile sine(44100);
  ASSERT_EQ(sine.converted.run.status, 0) << sine.converted.run.err;
  const uint32_t frames = le32_at(sine.converted.wave, 40) / 4;
  const ProcessResult probe = test::run_program(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts",
       "-of", "default=noprint_wrappers=1", sine.dir.path("out.wav")});
  EXPECT_EQ(probe.status, 0) << probe.err;
  // With -v error, ffprobe writes to standard error only on errors, so any text there means it
  // found a problem with the file.
  EXPECT_EQ(probe.err, "");
  EXPECT_NE(probe.out.find("codec_name=pcm_s16le"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("sample_rate=44100"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("channels=2"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("duration_ts=" + std::to_string(frames)), std::string::npos) << probe.out;
}

}  // namespace
}  // namespace kestrel
