/*
 * Exercises AudioSource, the sound side of a movie conversion, through its public fields. An empty
 * source is constructed, then filled either from a FilmFile with attach_film or from an external
 * file with open_external. open_external tells XA-ADPCM AIFF from WAVE, prints one description
 * line on standard output and leaves the stream at the start of the sound data with a
 * kind-specific reader in `reader`. Damaged files are checked through the line that fatal_stdout
 * captures from a refusal. add_silence grows the pending buffer by whole frames of the format's
 * silence.
 */
#include "audio/audio_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "film/film_file.h"
#include "support/sound_fixture.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::fatal_stdout;
using test::InputFile;
using test::WaveRecipe;
using test::XaAiffRecipe;

// Opens the source's external sound file and returns the description line.
std::string open_described(AudioSource& source) {
  // Both paths read the capture back, so it is ended before the next case starts one.
  testing::internal::CaptureStdout();
  try {
    source.open_external();
  } catch (const ConversionFailure& failure) {
    const std::string printed = testing::internal::GetCapturedStdout();
    // A refusal here is a test failure, but the printed text is still returned so the caller's
    // comparison shows it.
    ADD_FAILURE() << "refused: " << printed << test::failure_text(failure);
    return printed;
  }
  return testing::internal::GetCapturedStdout();
}

// Builds a fresh input, console and source, opens the file inside fatal_stdout and returns what
// the refusal printed.
std::string refused(const Bytes& file) {
  return fatal_stdout([&] {
    InputFile f(file);
    Console console = Console::standard();
    AudioSource source(console, &f.source);
    source.open_external();
  });
}

TEST(AudioSource, ConstructedEmpty) {
  Console console = Console::standard();
  const AudioSource source(console);
  EXPECT_EQ(source.kind, AudioKind::None);
  EXPECT_EQ(source.console, &console);
  EXPECT_EQ(source.stream, nullptr);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(source.reader));
  EXPECT_EQ(source.pending_capacity + source.output_capacity + source.pending_bytes, 0);
}

// attach_film copies the film's channels, bits and rate and takes its input as the stream. The
// reader points into the film's sample table, so the film must outlive the source.
TEST(AudioSource, AttachFilmTakesTheMovieSound) {
  InputFile f({});
  Console console = Console::standard();
  FilmFile film(f.source, console);
  film.sound_channels = 2;
  film.sound_bits = 16;
  film.sound_rate = 22050;
  film.sound_samples = std::make_unique<SampleEntry[]>(3);
  film.sound_count = 3;
  AudioSource source(console);
  source.attach_film(film);
  EXPECT_EQ(source.kind, AudioKind::Film);
  EXPECT_EQ(source.stream, &f.source);
  EXPECT_EQ(source.channels, 2);
  EXPECT_EQ(source.bits, 16);
  EXPECT_EQ(source.rate, 22050);
  const auto& reader = std::get<FilmSoundReader>(source.reader);
  EXPECT_EQ(reader.next_sample, film.sound_samples.get());
  EXPECT_EQ(reader.samples_left, 3);
}

// Without a sound, attach_film leaves the kind at None. add_silence then neither adds bytes nor
// allocates.
TEST(AudioSource, MovieWithoutSoundHasNoneAndTakesNoSilence) {
  InputFile f({});
  Console console = Console::standard();
  FilmFile film(f.source, console);
  AudioSource source(console);
  source.attach_film(film);
  EXPECT_EQ(source.kind, AudioKind::None);
  source.add_silence(2.0);
  EXPECT_EQ(source.pending_bytes, 0);
  EXPECT_EQ(source.pending_capacity, 0);
}

struct AiffCase {
  const char* name;
  XaAiffRecipe fixture;
  std::string line;
  int32_t channels;
  int32_t rate;
  // Expected blocks_left: whole 2324-byte blocks after APCM's leading 8 bytes.
  int32_t blocks;
  int64_t data_at;  // where the stream must stand afterwards
};

// Defaults to an 18-byte COMM and an APCM of only its 8 leading bytes, so apcm_size − 8 bytes of
// blocks follow.
XaAiffRecipe aiff(uint16_t channels, double rate, int64_t frames, uint32_t comm_size = 18, int64_t apcm_size = 8) {
  XaAiffRecipe s;
  s.channels = channels;
  s.rate = test::extended_bytes(rate);
  s.sample_frames = frames;
  s.comm_size = comm_size;
  s.apcm_size = apcm_size;
  return s;
}

TEST(AudioSource, OpensXaAiff) {
  // Data starts at 12 + (8 + 18) + 8 + 8 = 54. A 22-byte COMM moves it to 58, and 19 bytes padded
  // to 20 move it to 56. 23245 block bytes give 10 whole blocks, dropping 5. Durations are frames
  // over rate: 2016 / 11025 = 0.18 s. The rate 11025.75 is cut to 11025.
  const AiffCase cases[] = {
      {"stereo", aiff(2, 11025, 2016, 18, 8 + 2324), "SEGA Saturn XA-ADPCM AIFF, Stereo 4bits 11025Hz, 0.18sec\n", 2,
       11025, 1, 54},
      {"mono, long COMM", aiff(1, 22050, 44100, 22, 8), "SEGA Saturn XA-ADPCM AIFF, Monaural 4bits 22050Hz, 2.00sec\n",
       1, 22050, 0, 58},
      {"odd COMM size", aiff(1, 8000, 0, 19), "SEGA Saturn XA-ADPCM AIFF, Monaural 4bits 8000Hz, 0.00sec\n", 1, 8000, 0,
       56},
      {"ten blocks and 5 bytes", aiff(2, 37800, 37800, 18, 8 + 23240 + 5),
       "SEGA Saturn XA-ADPCM AIFF, Stereo 4bits 37800Hz, 1.00sec\n", 2, 37800, 10, 54},
      {"rate truncated", aiff(2, 11025.75, 11025, 18, 8), "SEGA Saturn XA-ADPCM AIFF, Stereo 4bits 11025Hz, 1.00sec\n",
       2, 11025, 0, 54},
      {"APCM size below 8", aiff(2, 11025, 0, 18, 4), "SEGA Saturn XA-ADPCM AIFF, Stereo 4bits 11025Hz, 0.00sec\n", 2,
       11025, 0, 54},
  };
  for (const AiffCase& c : cases) {
    InputFile f(c.fixture.build());
    Console console = Console::standard();
    AudioSource source(console, &f.source);
    EXPECT_EQ(open_described(source), c.line) << c.name;
    EXPECT_EQ(source.kind, AudioKind::XaAiff) << c.name;
    EXPECT_EQ(source.channels, c.channels) << c.name;
    // Output is 16 bits here for every case. The next test shows COMM's sample size kept only for
    // the description.
    EXPECT_EQ(source.bits, 16) << c.name;
    EXPECT_EQ(source.rate, c.rate) << c.name;
    EXPECT_EQ(std::get<XaAiffReader>(source.reader).blocks_left, c.blocks) << c.name;
    // The stream must stand at the first block so reading starts there.
    EXPECT_EQ(f.source.tell(), c.data_at) << c.name;
  }
}

// COMM's sample size of 16 changes the description and aiff_bits, but the output stays 16-bit
// regardless.
TEST(AudioSource, SampleSizeOfCommIsOnlyDescribed) {
  XaAiffRecipe s = aiff(1, 11025, 11025);
  s.sample_bits = 16;
  InputFile f(s.build());
  Console console = Console::standard();
  AudioSource source(console, &f.source);
  EXPECT_EQ(open_described(source), "SEGA Saturn XA-ADPCM AIFF, Monaural 16bits 11025Hz, 1.00sec\n");
  EXPECT_EQ(std::get<XaAiffReader>(source.reader).aiff_bits, 16);
  EXPECT_EQ(source.bits, 16);
}

struct RefusalCase {
  const char* name;
  Bytes file;
  std::string message;
};

// Starts from a valid stereo file of one block, applies one edit and builds it, so each refusal
// case differs from a good file in one field.
template <class Edit>
Bytes aiff_with(Edit edit) {
  XaAiffRecipe s = aiff(2, 11025, 2016, 18, 8 + 2324);
  edit(s);
  return s.build();
}

TEST(AudioSource, RefusesDamagedXaAiff) {
  std::array<uint8_t, 10> two_to_31 = {0x40, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0};
  std::array<uint8_t, 10> huge = {0x7F, 0xF0, 0x80, 0, 0, 0, 0, 0, 0, 0};
  // The unedited file, cut at 30 inside COMM (bytes 20–38) and at 48 inside APCM's leading bytes
  // (46–54).
  const Bytes whole = aiff_with([](XaAiffRecipe&) {});
  const RefusalCase cases[] = {
      {"MP3", {'I', 'D', '3', 3, 0, 0, 0, 0},
       "kestrel: magic not found: this file is neither XA-ADPCM AIFF, WAVE nor CRI ADX.\n"},
      {"empty", {}, "kestrel: read error.\n"},
      {"AIFC", aiff_with([](XaAiffRecipe& s) { s.form_type = "AIFC"; }),
       "kestrel: AIFF not found: this is not XA-ADPCM AIFF.\n"},
      {"FVER first", aiff_with([](XaAiffRecipe& s) { s.comm = "FVER"; }),
       "kestrel: COMM not found: this is not XA-ADPCM AIFF.\n"},
      // With SSND in its place the file is plain PCM AIFF, which is no refusal.
      {"ANNO after COMM", aiff_with([](XaAiffRecipe& s) { s.apcm = "ANNO"; }),
       "kestrel: APCM not found: this is not XA-ADPCM AIFF.\n"},
      {"block size 2048", aiff_with([](XaAiffRecipe& s) { s.block_size = 2048; }),
       "kestrel: unsupported block size: cannot handle this XA-ADPCM AIFF.\n"},
      {"block size 2325", aiff_with([](XaAiffRecipe& s) { s.block_size = 2325; }),
       "kestrel: unsupported block size: cannot handle this XA-ADPCM AIFF.\n"},
      {"0 channels", aiff_with([](XaAiffRecipe& s) { s.channels = 0; }),
       "kestrel: unsupported channel count: cannot handle this XA-ADPCM AIFF.\n"},
      {"6 channels", aiff_with([](XaAiffRecipe& s) { s.channels = 6; }),
       "kestrel: unsupported channel count: cannot handle this XA-ADPCM AIFF.\n"},
      {"rate 0.5", aiff_with([](XaAiffRecipe& s) { s.rate = test::extended_bytes(0.5); }),
       "kestrel: sample rate out of range: cannot handle this XA-ADPCM AIFF.\n"},
      {"rate 0", aiff_with([](XaAiffRecipe& s) { s.rate = {}; }),
       "kestrel: sample rate out of range: cannot handle this XA-ADPCM AIFF.\n"},
      {"rate negative", aiff_with([](XaAiffRecipe& s) { s.rate = test::extended_bytes(-11025); }),
       "kestrel: sample rate out of range: cannot handle this XA-ADPCM AIFF.\n"},
      {"rate 2^31", aiff_with([&](XaAiffRecipe& s) { s.rate = two_to_31; }),
       "kestrel: sample rate out of range: cannot handle this XA-ADPCM AIFF.\n"},
      {"rate 2^30 stereo", aiff_with([](XaAiffRecipe& s) { s.rate = test::extended_bytes(0x1p30); }),
       "kestrel: sample rate out of range: cannot handle this XA-ADPCM AIFF.\n"},
      {"exponent beyond a double", aiff_with([&](XaAiffRecipe& s) { s.rate = huge; }),
       "kestrel: sample rate out of range: cannot handle this XA-ADPCM AIFF.\n"},
      {"ends inside COMM", Bytes(whole.begin(), whole.begin() + 30), "kestrel: read error.\n"},
      {"ends inside APCM", Bytes(whole.begin(), whole.begin() + 48), "kestrel: read error.\n"},
  };
  // The whole captured output must equal the one refusal line.
  for (const RefusalCase& c : cases) EXPECT_EQ(refused(c.file), c.message) << c.name;
}

struct WaveCase {
  const char* name;
  WaveRecipe fixture;
  std::string line;
  int32_t channels;
  int32_t bits;
  int64_t data_at;
};

// The data is `data_bytes` bytes of 0x11.
WaveRecipe wave(uint16_t channels, uint16_t bits, uint32_t rate, size_t data_bytes) {
  WaveRecipe s;
  s.channels = channels;
  s.bits = bits;
  s.rate = rate;
  s.data = Bytes(data_bytes, 0x11);
  return s;
}

// Takes the recipe by value, so the base recipe passed in stays unedited for the next case.
template <class Edit>
WaveRecipe wave_with(WaveRecipe s, Edit edit) {
  edit(s);
  return s;
}

TEST(AudioSource, OpensWave) {
  // 44100 bytes / (11025 × 4) = 1.00 s, and 4000 / 8000 = 0.50 s. An 18-byte fmt moves data to 46.
  // A 25-byte LIST is padded to 26 plus its header. fact (4 bytes) and JUNK (3, padded to 4) add
  // 12 each.
  const WaveCase cases[] = {
      {"stereo", wave(2, 16, 11025, 44100), "WAVE, Stereo 16bits 11025Hz, 1.00sec\n", 2, 16, 44},
      {"mono 8-bit", wave(1, 8, 8000, 4000), "WAVE, Monaural 8bits 8000Hz, 0.50sec\n", 1, 8, 44},
      {"four channels", wave(4, 16, 8000, 64), "WAVE, Monaural 16bits 8000Hz, 0.00sec\n", 4, 16, 44},
      {"18-byte fmt", wave_with(wave(2, 16, 22050, 8), [](WaveRecipe& s) { s.fmt_size = 18; }),
       "WAVE, Stereo 16bits 22050Hz, 0.00sec\n", 2, 16, 46},
      {"LIST of 25 bytes", wave_with(wave(2, 16, 22050, 8), [](WaveRecipe& s) { s.chunks = {{"LIST", Bytes(25, 7)}}; }),
       "WAVE, Stereo 16bits 22050Hz, 0.00sec\n", 2, 16, 44 + 8 + 26},
      {"two chunks", wave_with(wave(1, 16, 8000, 8), [](WaveRecipe& s) { s.chunks = {{"fact", Bytes(4, 0)}, {"JUNK", Bytes(3, 0)}}; }),
       "WAVE, Monaural 16bits 8000Hz, 0.00sec\n", 1, 16, 44 + 12 + 12},
  };
  for (const WaveCase& c : cases) {
    InputFile f(c.fixture.build());
    Console console = Console::standard();
    AudioSource source(console, &f.source);
    EXPECT_EQ(open_described(source), c.line) << c.name;
    EXPECT_EQ(source.kind, AudioKind::Wave) << c.name;
    EXPECT_EQ(source.channels, c.channels) << c.name;
    EXPECT_EQ(source.bits, c.bits) << c.name;
    EXPECT_EQ(source.rate, static_cast<int32_t>(c.fixture.rate)) << c.name;
    const auto& reader = std::get<WaveReader>(source.reader);
    EXPECT_EQ(reader.format, c.fixture.format) << c.name;
    // data_left starts at the data chunk's full size.
    EXPECT_EQ(reader.data_left, static_cast<int32_t>(c.fixture.data.size())) << c.name;
    EXPECT_EQ(f.source.tell(), c.data_at) << c.name;
  }
}

// A data size of 0xFFFFFFFF must be held at INT32_MAX, not wrap into a negative int32.
TEST(AudioSource, WaveDataSizeBeyond2GbIsCappedNotNegative) {
  WaveRecipe s = wave(2, 16, 11025, 16);
  s.data_size = 0xFFFFFFFF;
  InputFile f(s.build());
  Console console = Console::standard();
  AudioSource source(console, &f.source);
  open_described(source);
  EXPECT_EQ(std::get<WaveReader>(source.reader).data_left, std::numeric_limits<int32_t>::max());
}

TEST(AudioSource, RefusesDamagedWave) {
  const WaveRecipe good = wave(2, 16, 11025, 16);
  const Bytes whole = good.build();
  // 600,000,000 × 4 bytes a frame is beyond 2^31 bytes a second. 1 channel × 4 bits gives a 0-byte
  // frame. Cuts at 30 and 42 fall inside fmt (20–36) and the data size (40–44).
  const RefusalCase cases[] = {
      {"RIFF AVI", wave_with(good, [](WaveRecipe& s) { s.wave = "AVI "; }).build(), "kestrel: WAVE not found: this is not WAVE.\n"},
      {"LIST first", wave_with(good, [](WaveRecipe& s) { s.fmt = "LIST"; }).build(),
       "kestrel: fmt  not found: this is not WAVE.\n"},
      {"compressed format", wave_with(good, [](WaveRecipe& s) { s.format = 2; s.bits = 4; s.bytes_per_sec = 11100; }).build(),
       "kestrel: WAVE sound in format 0x0002 (Microsoft ADPCM): only PCM and IEEE float WAVE can be a movie's sound.\n"},
      {"no data chunk", wave_with(good, [](WaveRecipe& s) { s.has_data = false; s.chunks = {{"LIST", Bytes(9, 1)}}; }).build(),
       "kestrel: read error.\n"},
      {"chunk size beyond the file",
       wave_with(good, [](WaveRecipe& s) { s.chunks = {{"JUNK", {}}}; }).build(), ""},  // patched below
      {"ends inside fmt", Bytes(whole.begin(), whole.begin() + 30), "kestrel: read error.\n"},
      {"ends inside the data size", Bytes(whole.begin(), whole.begin() + 42), "kestrel: read error.\n"},
      {"0 samples per second", wave_with(good, [](WaveRecipe& s) { s.rate = 0; s.bytes_per_sec = 4; }).build(),
       "kestrel: sample rate out of range: cannot handle this WAVE.\n"},
      {"samples per second beyond 2^31", wave_with(good, [](WaveRecipe& s) { s.rate = 0x80000000; s.bytes_per_sec = 4; }).build(),
       "kestrel: sample rate out of range: cannot handle this WAVE.\n"},
      {"a second beyond 2 GB", wave_with(good, [](WaveRecipe& s) { s.rate = 600000000; s.bytes_per_sec = 4; }).build(),
       "kestrel: sample rate out of range: cannot handle this WAVE.\n"},
      {"widest frame", wave_with(good, [](WaveRecipe& s) { s.channels = 65535; s.bits = 65535; s.rate = 5; s.bytes_per_sec = 4; }).build(),
       "kestrel: sample rate out of range: cannot handle this WAVE.\n"},
      {"4-bit mono frame", wave_with(good, [](WaveRecipe& s) { s.channels = 1; s.bits = 4; }).build(),
       "kestrel: sample frame of 0 bytes: cannot handle this WAVE.\n"},
      {"no channels", wave_with(good, [](WaveRecipe& s) { s.channels = 0; s.bytes_per_sec = 4; }).build(),
       "kestrel: sample frame of 0 bytes: cannot handle this WAVE.\n"},
      {"0 bytes per second", wave_with(good, [](WaveRecipe& s) { s.bytes_per_sec = 0; }).build(),
       "kestrel: average bytes per second not positive: cannot handle this WAVE.\n"},
      {"negative bytes per second", wave_with(good, [](WaveRecipe& s) { s.bytes_per_sec = 0x80000000; }).build(),
       "kestrel: average bytes per second not positive: cannot handle this WAVE.\n"},
  };
  for (const RefusalCase& c : cases) {
    Bytes file = c.file;
    std::string message = c.message;
    // With the empty JUNK chunk placed after fmt, bytes 40–43 are its size, set here to
    // 0xFFFFFFFF.
    if (message.empty()) {  // a chunk whose size runs past the end of the file
      for (size_t i = 40; i < 44; ++i) file[i] = 0xFF;
      message = "kestrel: read error.\n";
    }
    EXPECT_EQ(refused(file), message) << c.name;
  }
}

struct SilenceCase {
  const char* name;
  int32_t channels;
  int32_t bits;
  int32_t rate;
  double seconds;
  int32_t bytes;
  uint8_t fill;
};

// 0.01 s × 11025 = 110.25 frames, cut to 110 × 4 bytes = 440. 8-bit silence is 0x80 and 16-bit
// silence is 0. Zero, negative and NaN seconds add nothing, and 0.00001 s is 0.11 frame, so 0.
TEST(AudioSource, AddSilence) {
  const SilenceCase cases[] = {
      {"16-bit stereo, 110.25 frames", 2, 16, 11025, 0.01, 440, 0},
      {"16-bit mono", 1, 16, 8000, 0.5, 8000, 0},
      {"8-bit mono is 128", 1, 8, 11025, 0.01, 110, 0x80},
      {"8-bit stereo is 128", 2, 8, 11025, 0.01, 220, 0x80},
      {"zero seconds", 2, 16, 11025, 0.0, 0, 0},
      {"negative seconds", 2, 16, 11025, -1.0, 0, 0},
      {"not a number", 2, 16, 11025, std::nan(""), 0, 0},
      {"less than a frame", 2, 16, 11025, 0.00001, 0, 0},
  };
  for (const SilenceCase& c : cases) {
    Console console = Console::standard();
    AudioSource source(console);
    // The kind is set by hand, since a source of kind None ignores add_silence.
    source.kind = AudioKind::Wave;
    source.channels = c.channels;
    source.bits = c.bits;
    source.rate = c.rate;
    source.add_silence(c.seconds);
    ASSERT_EQ(source.pending_bytes, c.bytes) << c.name;
    // The buffer may be larger than the bytes added.
    EXPECT_GE(source.pending_capacity, c.bytes) << c.name;
    for (int32_t i = 0; i < c.bytes; ++i) ASSERT_EQ(source.pending[static_cast<size_t>(i)], c.fill) << c.name << " " << i;
  }
}

TEST(AudioSource, RefusesSilenceBeyond2Gb) {
  // 100000 s × 48000 × 4 bytes = 1.92e10 bytes, beyond 2 GB. 1e300 and infinity must be refused
  // the same way rather than overflow.
  for (double seconds : {100000.0, 1e300, std::numeric_limits<double>::infinity()}) {
    const std::string out = fatal_stdout([&] {
      Console console = Console::standard();
      AudioSource source(console);
      source.kind = AudioKind::Wave;
      source.channels = 2;
      source.bits = 16;
      source.rate = 48000;
      source.add_silence(seconds);
    });
    EXPECT_EQ(out, "kestrel: delay too long: the leading silence does not fit in memory.\n") << seconds;
  }
}

}  // namespace
}  // namespace kestrel
