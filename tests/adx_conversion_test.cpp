// CRI ADX through the whole program: ADX into WAVE, ADX as the external sound
// of a movie, and FILM movies whose own sound is ADX.
#include <gtest/gtest.h>

#include "convert/conversion.h"
#include "io/console.h"
#include "io/strict_io.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/adx_reference.h"
#include "support/adx_writer.h"
#include "support/avi_reader.h"
#include "support/console.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/process.h"
#include "support/wave_writer.h"

namespace kestrel {
namespace {

using test::AdxRecipe;
using test::Bytes;
using test::FilmRecipe;

// Each sample goes out low byte first, the order of 16-bit PCM in a WAVE data chunk; for example
// -2 (0xFFFE) becomes FE FF. The mask keeps only the byte wanted after the shift.
Bytes pcm_bytes(const std::vector<int16_t>& samples) {
  Bytes b;
  for (const int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

// Two tones, a frame count that ends inside a group, and CRI's end mark.
AdxRecipe tones(int channels, uint32_t rate, int32_t frames) {
  // Samples are interleaved by frame: for stereo, frame i is left then right, and the second
  // channel's tone runs at a faster step (0.05 against 0.03 per frame), so the two channels
  // differ.
  std::vector<int16_t> pcm;
  for (int32_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch) pcm.push_back(static_cast<int16_t>(9000 * std::sin((0.03 + 0.02 * ch) * i)));
  AdxRecipe adx;
  adx.channels = static_cast<uint8_t>(channels);
  adx.rate = rate;
  adx.sample_frames = frames;
  // The encoder gets the recipe's own cutoff and the rate, so the recipe's header and its coded
  // groups stay consistent.
  adx.data = test::encode_adx_groups(pcm, channels, adx.cutoff, rate);
  const Bytes end = test::adx_end_group(channels);
  adx.data.insert(adx.data.end(), end.begin(), end.end());
  return adx;
}

// The search starts two characters before the end so that a trailing newline is skipped. For
// "a\nb\n" (size 4) it starts at index 2, finds the newline at 1 and returns "b\n". Text with no
// earlier newline, or shorter than two characters, comes back whole.
std::string last_line(const std::string& out) {
  const size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return start == std::string::npos ? out : out.substr(start + 1);
}

// Collects the payload of every "01wb" chunk in the movi list, in file order, so the result is the
// whole second stream's sound as one run of bytes.
Bytes sound_of(const test::AviFile& avi) {
  Bytes pcm;
  for (const auto& chunk : avi.movi.children)
    if (chunk.code == "01wb") pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
  return pcm;
}

// Each test gets a fresh temporary directory, and write() returns the full path of the file it put
// there, ready to pass to the program.
class AdxTest : public ::testing::Test {
 protected:
  bool exists(const std::string& path) const { return std::filesystem::exists(path); }
  std::string write(const std::string& name, const Bytes& bytes) const {
    const std::string path = dir.path(name);
    test::write_file(path, bytes);
    return path;
  }

  test::TempDir dir;
};

// ---- ADX into WAVE ----

TEST_F(AdxTest, WaveHoldsTheDecodedSoundBehindTheHeader) {
  struct Case {
    int channels;
    uint32_t rate;
    int32_t frames;
    std::string line;
  };
  // The printed length is frames over rate, to two places: 22050/22050 gives 1.00 s, and
  // 50000/44100 = 1.1338 gives 1.13 s.
  const Case cases[] = {{2, 22050, 22050, "CRI ADX, Stereo 4bits 22050Hz, 1.00sec\n"},
                        {1, 44100, 50000, "CRI ADX, Monaural 4bits 44100Hz, 1.13sec\n"}};
  for (const Case& c : cases) {
    const Bytes file = tones(c.channels, c.rate, c.frames).build();
    const std::string in = write("in.adx", file);
    const std::string out = dir.path("out.wav");
    const auto r = test::run_kestrel({in, out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, test::banner() + in + ": " + c.line);
    EXPECT_EQ(r.err, "");
    const Bytes pcm = pcm_bytes(test::adx_reference_decode(file));
    // The reference decode must stop at the header's frame count even though the last group ends
    // partway and an end group follows; for example, 50000 mono frames give 100000 bytes.
    ASSERT_EQ(pcm.size(), static_cast<size_t>(c.frames) * 2 * static_cast<size_t>(c.channels));
    const Bytes wave = test::read_file(out);
    // The expected file is a 44-byte header and then the data: the RIFF size is data + 36, fmt
    // holds 16 bytes with format 1, and the byte rate is rate × 2 × channels (22050 × 4 = 88200
    // for the stereo case).
    ASSERT_EQ(wave.size(), 44 + pcm.size());
    EXPECT_EQ(test::tag_at(wave, 0), "RIFF");
    EXPECT_EQ(test::le32_at(wave, 4), 36 + pcm.size());
    EXPECT_EQ(test::tag_at(wave, 8), "WAVE");
    EXPECT_EQ(test::tag_at(wave, 12), "fmt ");
    EXPECT_EQ(test::le32_at(wave, 16), 16u);
    EXPECT_EQ(test::le16_at(wave, 20), 1u);
    EXPECT_EQ(test::le16_at(wave, 22), static_cast<uint32_t>(c.channels));
    EXPECT_EQ(test::le32_at(wave, 24), c.rate);
    EXPECT_EQ(test::le32_at(wave, 28), c.rate * 2 * static_cast<uint32_t>(c.channels));
    EXPECT_EQ(test::le16_at(wave, 32), 2u * static_cast<uint32_t>(c.channels));
    EXPECT_EQ(test::le16_at(wave, 34), 16u);
    EXPECT_EQ(test::tag_at(wave, 36), "data");
    EXPECT_EQ(test::le32_at(wave, 40), pcm.size());
    EXPECT_TRUE(Bytes(wave.begin() + 44, wave.end()) == pcm) << c.channels << " channels";
  }
}

// A loop inside the decoded sound follows the data as a "smpl" chunk of one
// forward loop, its end the last sample inside the loop.
TEST_F(AdxTest, LoopBecomesASmplChunk) {
  struct Case {
    const char* name;
    uint8_t version;
    int32_t offset;
    // The loop's start and end are frame numbers, and end is exclusive in the ADX header.
    // cut_groups counts 36-byte groups to drop from the end of the data.
    uint32_t flag, start, end;
    int64_t frames;
    size_t cut_groups;
    bool smpl;
  };
  const Case cases[] = {
      {"version 3", 3, -1, 1, 1000, 30000, 30000, 0, true},
      {"version 4", 4, -1, 1, 4410, 22050, 44100, 0, true},
      {"version 4, long header", 4, 0x1F4, 1, 0, 32, 44100, 0, true},
      {"version 3, short header", 3, 0x2D, 1, 1000, 30000, 30000, 0, false},
      {"version 5", 5, 0x3A, 1, 1000, 30000, 30000, 0, false},
      {"no loop flag", 4, -1, 0, 1000, 30000, 30000, 0, false},
      {"start after end", 4, -1, 1, 3000, 2000, 30000, 0, false},
      {"end beyond the count", 4, -1, 1, 1000, 30001, 30000, 0, false},
      {"end beyond the data", 4, -1, 1, 1000, 30000, 30000, 100, false},
  };
  for (const Case& c : cases) {
    AdxRecipe adx = tones(2, 44100, static_cast<int32_t>(c.frames));
    adx.version = c.version;
    adx.copyright_offset = c.offset;
    adx.loop_flag = c.flag;
    adx.loop_start = c.start;
    adx.loop_end = c.end;
    // 36 bytes is one 18-byte frame for each of the two channels. Cutting 100 of them leaves fewer
    // decoded frames than the loop end of 30000.
    adx.data.resize(adx.data.size() - c.cut_groups * 36);
    const Bytes file = adx.build();
    const std::string in = write("loop.adx", file);
    const std::string out = dir.path("loop.wav");
    const auto r = test::run_kestrel({in, out});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    const Bytes wave = test::read_file(out);
    // The data size is taken from what the reference actually decodes, two bytes per sample, so
    // the check also holds for the cut case.
    const size_t data = test::adx_reference_decode(file).size() * 2;
    EXPECT_EQ(test::le32_at(wave, 40), data) << c.name;
    if (!c.smpl) {
      EXPECT_EQ(wave.size(), 44 + data) << c.name;
      EXPECT_EQ(test::le32_at(wave, 4), 36 + data) << c.name;
      continue;
    }
    // 68 bytes is the chunk's tag and size (8), its nine fixed words (36) and one loop record
    // (24).
    ASSERT_EQ(wave.size(), 44 + data + 68) << c.name;
    EXPECT_EQ(test::le32_at(wave, 4), 36 + data + 68) << c.name;
    const size_t s = 44 + data;
    EXPECT_EQ(test::tag_at(wave, s), "smpl") << c.name;
    // In order: chunk size 60; manufacturer and product 0; the sample period in nanoseconds
    // (1e9/44100 = 22675); unity note 60; no pitch fraction or SMPTE. Then one loop: cue id 0,
    // type 0 (forward), start, last sample inside (end - 1, so 22050 becomes 22049), fraction 0
    // and play count 0 (endless).
    const uint32_t expected[] = {60, 0, 0, 1000000000u / 44100, 60, 0, 0, 0, 1, 0, 0, 0, c.start, c.end - 1, 0, 0};
    for (size_t k = 0; k < 16; ++k)
      EXPECT_EQ(test::le32_at(wave, s + 4 + 4 * k), expected[k]) << c.name << ", field " << k;
  }
}

// A refused header fails with status 1 and the reason on standard output, after the banner and the
// input name, with "kestrel: " in front and a full stop added. No output file may be left behind.
TEST_F(AdxTest, RefusedHeadersLeaveNoOutput) {
  struct Case {
    const char* name;
    void (*edit)(AdxRecipe&);
    std::string message;
  };
  const Case cases[] = {
      {"encoding 4", [](AdxRecipe& s) { s.encoding = 4; },
       "unsupported ADX encoding 4: only standard ADX (3) can be converted"},
      {"AHX", [](AdxRecipe& s) { s.encoding = 0x11; },
       "unsupported ADX encoding 17 (AHX): only standard ADX (3) can be converted"},
      {"frame 9", [](AdxRecipe& s) { s.frame_bytes = 9; },
       "unsupported ADX frame size 9: only 18-byte frames can be converted"},
      {"2 bits", [](AdxRecipe& s) { s.bits = 2; },
       "unsupported ADX sample size of 2 bits: only 4-bit ADX can be converted"},
      {"3 channels", [](AdxRecipe& s) { s.channels = 3; },
       "unsupported ADX channel count 3: only mono and stereo can be converted"},
      {"rate 0", [](AdxRecipe& s) { s.rate = 0; }, "ADX sample rate of 0 Hz: cannot convert this sound"},
      {"encrypted", [](AdxRecipe& s) { s.flags = 9; }, "encrypted ADX: cannot convert"},
      {"mark over the fields", [](AdxRecipe& s) { s.copyright_offset = 0x12; },
       "ADX header too short for its fields: this is not CRI ADX"},
  };
  for (const Case& c : cases) {
    // Every case edits its own fresh recipe, so exactly one field differs from a header that
    // converts.
    AdxRecipe adx = tones(2, 22050, 1000);
    c.edit(adx);
    const std::string in = write("refused.adx", adx.build());
    const std::string out = dir.path("refused.wav");
    const auto r = test::run_kestrel({in, out});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, test::banner() + in + ": kestrel: " + c.message + ".\n") << c.name;
    EXPECT_FALSE(exists(out)) << c.name;
  }
}

// ADX is sound: only the two-word form converts it.
TEST_F(AdxTest, OtherWordsWithAnAdxInputAreRefused) {
  const std::string in = write("in.adx", tones(1, 22050, 100).build());
  const std::string wav = write("s.wav", test::WaveRecipe{}.build());
  const std::string out = dir.path("out.avi");
  // Three words, or a delay and three words, ask for a movie, which an ADX input cannot be. The
  // abbreviation -ms is taken as -msadpcm and gets the same refusal.
  const std::string not_movie =
      "kestrel: this is CRI ADX sound, not a movie: convert it alone into WAVE (kestrel IN.adx OUT.wav).\n";
  const struct {
    std::vector<std::string> words;
    std::string last;
  } cases[] = {
      {{in, wav, out}, not_movie},
      {{"+1", in, wav, out}, not_movie},
      {{"-msadpcm", in, out}, "kestrel: -msadpcm is for the sound of an AVI: CRI ADX becomes a 16-bit PCM WAVE.\n"},
      {{"-ms", in, out}, "kestrel: -msadpcm is for the sound of an AVI: CRI ADX becomes a 16-bit PCM WAVE.\n"},
  };
  for (const auto& c : cases) {
    const auto r = test::run_kestrel(c.words);
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(r.out, test::banner() + in + ": " + c.last) << c.words[0];
    EXPECT_FALSE(exists(out)) << c.words[0];
  }
}

// Both output failures come after the line describing the input, so the ADX header is read before
// the output is written to or opened. 30000 frames at 22050 Hz print as 1.36 s.
TEST_F(AdxTest, OutputProblemsOfTheWaveJob) {
  const Bytes file = tones(2, 22050, 30000).build();
  const std::string in = write("in.adx", file);
  std::filesystem::create_hard_link(in, dir.path("link.adx"));
  const std::string described = in + ": CRI ADX, Stereo 4bits 22050Hz, 1.36sec\n";
  const struct {
    std::string out;
    std::string last;
  } cases[] = {
      {"/dev/full", "kestrel: write error.\n"},
      {dir.path("no/such/folder/out.wav"), dir.path("no/such/folder/out.wav") + ": cannot open file.\n"},
  };
  for (const auto& c : cases) {
    const auto r = test::run_kestrel({in, c.out});
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, test::banner() + described + c.last) << c.out;
  }
  // The input named again (or a link to it) makes the words a batch of one
  // file, converted once beside itself, and the input stays as it was.
  for (const std::string& again : {in, dir.path("link.adx")}) {
    // The hard link is another name for the same file, and it is treated like the input named
    // twice: a batch with one conversion.
    const auto r = test::run_kestrel({in, again});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("1 converted, 0 failed, 0 skipped\n")) << r.out;
  }
  // Neither batch run may change the input.
  EXPECT_EQ(test::read_file(in), file);
  // The job itself refuses an output that is its input, under any name.
  for (const std::string& out : {in, dir.path("link.adx")}) {
    // run_conversion is called directly here, so that the job's own same-file check is reached
    // rather than the batch reading of the words. Its message is compared without the full stop
    // that is added when it is printed.
    Console quiet = Console::quiet();
    Conversion conversion;
    conversion.input = ByteSource::open(in.c_str());
    conversion.input_name = in;
    conversion.output_name = out;
    try {
      run_conversion(conversion, quiet);
      // Reached only if run_conversion returned without throwing.
      ADD_FAILURE() << out << " was written";
    } catch (const ConversionFailure& failure) {
      EXPECT_EQ(failure.message, "the output is one of the input files: refusing to overwrite it") << out;
    }
  }
  EXPECT_EQ(test::read_file(in), file);
}

// 0x8000 without the mark is no ADX: the input is read as a movie and the
// movie reader says what is wrong.
TEST_F(AdxTest, SignatureWithoutTheMarkStaysAMovie) {
  AdxRecipe adx = tones(2, 22050, 100);
  // Only the mark's case differs from the accepted one, yet the file is no longer taken as ADX.
  adx.mark = "(C)CRI";
  const std::string in = write("in.adx", adx.build());
  const auto r = test::run_kestrel({in, dir.path("out.wav")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, test::banner() + in + ": kestrel: FILM not found: this is not Cinepak.\n");
}

// ---- ADX as the external sound ----

FilmRecipe silent_movie(int frames) {
  // Each frame is a distinct 40-byte test picture lasting 60 ticks.
  FilmRecipe movie;
  for (int i = 0; i < frames; ++i) movie.video(test::test_frame(40, static_cast<uint8_t>(i)), 60);
  return movie;
}

TEST_F(AdxTest, ExternalAdxReplacesTheMovieSound) {
  const Bytes file = tones(2, 22050, 30000).build();
  const Bytes pcm = pcm_bytes(test::adx_reference_decode(file));
  const std::string movie = write("m.cpk", silent_movie(4).build());
  const std::string adx = write("voice.adx", file);
  const std::string out = dir.path("o.avi");
  const struct {
    const char* delay;
    size_t silence;
  } cases[] = {{"", 0}, {"+1", 0}, {"-0.5", 11025 * 4}};
  for (const auto& c : cases) {
    std::vector<std::string> words{movie, adx, out};
    if (*c.delay != '\0') words.insert(words.begin(), c.delay);
    const auto r = test::run_kestrel(words);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(test::line_after(r.out, adx), "CRI ADX, Stereo 4bits 22050Hz, 1.36sec\n");
    const test::AviFile avi = test::read_avi(test::read_file(out));
    ASSERT_EQ(avi.error, "");
    // strf fields: format 1 (PCM) at 0, channels at 2, rate at 4 and bits per sample at 14.
    EXPECT_EQ(avi.strf(1).u16(0), 1u);
    EXPECT_EQ(avi.strf(1).u16(2), 2u);
    EXPECT_EQ(avi.strf(1).u32(4), 22050u);
    EXPECT_EQ(avi.strf(1).u16(14), 16u);
    Bytes expected(c.silence, 0);
    expected.insert(expected.end(), pcm.begin(), pcm.end());
    EXPECT_TRUE(sound_of(avi) == expected) << c.delay;
  }
}

TEST_F(AdxTest, ExternalFilesThatAreNotConvertibleAdx) {
  const std::string movie = write("m.cpk", silent_movie(2).build());
  AdxRecipe unmarked = tones(2, 22050, 100);
  // A mark that is not CRI's leaves the file unrecognised as any sound, while a marked but
  // encrypted file gets the ADX refusal.
  unmarked.mark = "(c)CRJ";
  AdxRecipe encrypted = tones(2, 22050, 100);
  encrypted.flags = 8;
  const struct {
    const char* name;
    Bytes file;
    std::string last;
  } cases[] = {
      {"no mark", unmarked.build(),
       "kestrel: magic not found: this file is neither XA-ADPCM AIFF, WAVE nor CRI ADX.\n"},
      {"encrypted", encrypted.build(), "kestrel: encrypted ADX: cannot convert.\n"},
  };
  for (const auto& c : cases) {
    const std::string adx = write("s.adx", c.file);
    const std::string out = dir.path("o.avi");
    const auto r = test::run_kestrel({movie, adx, out});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(test::line_after(r.out, adx), c.last) << c.name;
    EXPECT_FALSE(exists(out)) << c.name;
  }
}

// ---- FILM movies with ADX sound ----

// The ADX file cut into sound chunks at the given places, one before each of
// the movie's frames and the rest after the last.
FilmRecipe adx_movie(const Bytes& adx, const std::vector<size_t>& cuts, int frames) {
  FilmRecipe movie;
  // Compression 2 marks the sound as ADX, and the PCM description of mono, 16 bits at 11025 Hz is
  // left wrong on purpose.
  movie.channels = 1;  // the description need not agree with the ADX header
  movie.bits = 16;
  movie.rate = 11025;
  movie.compression = 2;
  size_t from = 0;
  for (int i = 0; i < frames; ++i) {
    // Frame i ends its chunk at cuts[i], held to the file size. Past the list, to equals from and
    // no chunk is added. Example: cuts {20, 75, 5000, 20000} with 5 frames give [0,20), [20,75),
    // [75,5000), [5000,20000), nothing before frame 5, then the rest.
    const size_t to = i < static_cast<int>(cuts.size()) ? std::min(cuts[static_cast<size_t>(i)], adx.size()) : from;
    // An empty piece is skipped, so no zero-length sound chunk is written.
    if (to > from)
      movie.sound(
          Bytes(adx.begin() + static_cast<std::ptrdiff_t>(from), adx.begin() + static_cast<std::ptrdiff_t>(to)));
    from = to;
    movie.video(test::test_frame(40, static_cast<uint8_t>(i)), 60);
  }
  // Whatever the cuts did not reach goes out as one last chunk after the final frame.
  if (from < adx.size()) movie.sound(Bytes(adx.begin() + static_cast<std::ptrdiff_t>(from), adx.end()));
  return movie;
}

// The stream description only describes: the AVI has the channels and rate
// of the ADX header, and description fields that PCM could not use (4 bits
// of mono, 0 Hz) are no reason to refuse ADX.
TEST_F(AdxTest, MovieAdxSoundBecomesPcmOfTheAdxHeader) {
  const Bytes file = tones(2, 22050, 30000).build();
  const Bytes pcm = pcm_bytes(test::adx_reference_decode(file));
  const std::string out = dir.path("o.avi");
  struct Case { uint8_t channels, bits; uint16_t rate; bool msadpcm; std::string line; };
  // The printed line repeats the description's channels and rate, even 0 Hz and 4 bits, while the
  // AVI must still come out as stereo 22050 Hz from the ADX header.
  const Case cases[] = {
      {1, 16, 11025, false, "SEGA Saturn Cinepak, 320x224(24), Monaural ADX 11025Hz, 24fps, 0.50sec\n"},
      {1, 16, 11025, true, "SEGA Saturn Cinepak, 320x224(24), Monaural ADX 11025Hz, 24fps, 0.50sec\n"},
      {2, 4, 0, false, "SEGA Saturn Cinepak, 320x224(24), Stereo ADX 0Hz, 24fps, 0.50sec\n"},
      {1, 4, 44100, false, "SEGA Saturn Cinepak, 320x224(24), Monaural ADX 44100Hz, 24fps, 0.50sec\n"},
  };
  for (const Case& c : cases) {
    // The first cut falls inside the header, the next ones inside frames.
    FilmRecipe fixture = adx_movie(file, {20, 75, 5000, 20000}, 5);
    fixture.channels = c.channels;
    fixture.bits = c.bits;
    fixture.rate = c.rate;
    const std::string movie = write("adx.cpk", fixture.build());
    std::vector<std::string> words{movie, out};
    if (c.msadpcm) words.insert(words.begin(), "-msadpcm");
    const auto r = test::run_kestrel(words);
    ASSERT_EQ(r.status, 0) << r.out;
    // The length comes from the picture: 5 frames of 60 ticks at 600 a second.
    EXPECT_EQ(test::line_after(r.out, movie), c.line);
    const test::AviFile avi = test::read_avi(test::read_file(out));
    ASSERT_EQ(avi.error, "");
    // Offset 24 of the AVI main header is its stream count: 2 means picture and sound.
    EXPECT_EQ(avi.main(24), 2u);
    EXPECT_EQ(avi.strf(1).u16(0), c.msadpcm ? 2u : 1u);
    EXPECT_EQ(avi.strf(1).u16(2), 2u);
    EXPECT_EQ(avi.strf(1).u32(4), 22050u);
    if (c.msadpcm) {
      // Microsoft ADPCM bytes cannot equal the PCM, so only their presence is checked.
      EXPECT_FALSE(sound_of(avi).empty());
    } else {
      EXPECT_TRUE(sound_of(avi) == pcm) << c.line;
    }
  }
}

// An external sound replaces the movie's ADX sound, which is then not read.
TEST_F(AdxTest, MovieAdxSoundReplacedByAnExternalSound) {
  AdxRecipe encrypted = tones(1, 22050, 11025);
  encrypted.flags = 8;
  // The movie's ADX is encrypted, which would be refused if read. The runs succeed only because
  // the external WAVE replaces it.
  const std::string movie = write("adx.cpk", adx_movie(encrypted.build(), {100, 2000}, 3).build());
  test::WaveRecipe wave;
  wave.data = Bytes(4000, 0x21);
  const std::string wav = write("s.wav", wave.build());
  const std::string out = dir.path("o.avi");
  // 0.25 s at 11025 Hz is 2756.25 frames; only whole frames are kept, 2756 × 4 bytes.
  Bytes early(2756 * 4, 0);  // 0.25 s of 11025 Hz stereo, in whole frames
  early.insert(early.end(), wave.data.begin(), wave.data.end());
  const struct {
    std::vector<std::string> words;
    Bytes sound;
  } cases[] = {
      {{movie, wav, out}, wave.data},
      {{"-0.25", movie, wav, out}, early},
  };
  for (const auto& c : cases) {
    const auto r = test::run_kestrel(c.words);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(sound_of(test::read_avi(test::read_file(out))) == c.sound) << c.words[0];
  }
}

// What the movie's ADX sound may lack: no byte at all gives the picture alone;
// a header cut short, sound that is not ADX, or a header refused end the run
// before the output is created.
TEST_F(AdxTest, MoviesWhoseAdxSoundCannotBeRead) {
  const Bytes file = tones(2, 22050, 1000).build();
  AdxRecipe encrypted = tones(2, 22050, 1000);
  encrypted.flags = 8;
  // adx_movie with no bytes adds no sound chunk at all; empty_chunks then adds one chunk of length
  // zero. Both must give the picture alone.
  FilmRecipe no_chunks = adx_movie({}, {}, 3);
  FilmRecipe empty_chunks = adx_movie({}, {}, 3);
  empty_chunks.sound({});
  FilmRecipe negative = adx_movie(file, {}, 3);
  // The last row is the single sound chunk, because adx_movie with no cuts puts all the sound
  // after the frames.
  negative.rows.back().length = -1;  // the one sound chunk, behind the frames
  const struct {
    const char* name;
    Bytes movie;
    std::string last;
  } cases[] = {
      {"no sound chunks", no_chunks.build(), ""},
      {"empty sound chunks", empty_chunks.build(), ""},
      {"header cut short", adx_movie(Bytes(file.begin(), file.begin() + 30), {}, 3).build(),
       "kestrel: ADX header cut short: the sound ends inside it.\n"},
      {"PCM sound", adx_movie(Bytes(4000, 0x12), {}, 3).build(),
       "kestrel: ADX signature not found: this sound is not CRI ADX.\n"},
      {"encrypted", adx_movie(encrypted.build(), {}, 3).build(), "kestrel: encrypted ADX: cannot convert.\n"},
      {"negative chunk", negative.build(), "kestrel: sound chunk of negative length: this movie is damaged.\n"},
  };
  for (const auto& c : cases) {
    const std::string movie = write("m.cpk", c.movie);
    const std::string out = dir.path("o.avi");
    // Cleared first, so that a file left by an earlier case cannot pass the check that no output
    // is created.
    std::filesystem::remove(out);
    const auto r = test::run_kestrel({movie, out});
    if (c.last.empty()) {
      ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
      const test::AviFile avi = test::read_avi(test::read_file(out));
      EXPECT_EQ(avi.error, "") << c.name;
      EXPECT_EQ(avi.main(24), 1u) << c.name << ": the picture alone";
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.name;
    // Only the last line is compared, because the lines before it depend on how far the movie was
    // read.
    EXPECT_EQ(last_line(r.out), c.last) << c.name;
    EXPECT_FALSE(exists(out)) << c.name;
  }
}

// Only the value 2 is ADX; any other compression keeps the PCM reading.
TEST_F(AdxTest, OtherCompressionValuesAreReadAsPcm) {
  FilmRecipe movie = silent_movie(2);
  movie.channels = 2;
  movie.bits = 16;
  movie.rate = 8000;
  // Any compression value other than 2, here 1, keeps the PCM reading of the description.
  movie.compression = 1;
  movie.sound(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  const std::string path = write("m.cpk", movie.build());
  const auto r = test::run_kestrel({path, dir.path("o.avi")});
  ASSERT_EQ(r.status, 0) << r.out;
  // 0.00 s agrees with the two 4-byte stereo frames of sound at 8000 Hz, not with the 0.2 s of
  // picture.
  EXPECT_EQ(test::line_after(r.out, path), "SEGA Saturn Cinepak, 320x224(24), Stereo 16bits 8000Hz, 24fps, 0.00sec\n");
  // Each two-byte sample has its bytes swapped, and taking the input samples as s0 to s3, they
  // come out in the order s2, s0, s3, s1.
  EXPECT_TRUE(sound_of(test::read_avi(test::read_file(dir.path("o.avi")))) == (Bytes{6, 5, 2, 1, 8, 7, 4, 3}));
}

}  // namespace
}  // namespace kestrel
