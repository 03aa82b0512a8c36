// CRI ADX whose header counts 0 samples: written before its length was known
// (ffmpeg does so into a pipe and into every FILM movie), so the sound runs to
// the first end mark or the end of the data. Such a file converts exactly as
// the same file would with the count of what it holds: the same WAVE, the
// same AVI. ffmpeg-made movies and piped ADX decode whole, closely to
// ffmpeg's own decoding, and their AVI files play to the end in ffmpeg and
// GStreamer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/adx_reference.h"
#include "support/adx_writer.h"
#include "support/avi_reader.h"
#include "support/console.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/msadpcm_signals.h"
#include "support/players.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::AdxRecipe;
using test::Bytes;
using test::Samples;

constexpr size_t kWaveHeader = 44;
constexpr size_t kSmplBytes = 68;
constexpr size_t kCountAt = 12;  // the header's sample count, big-endian

Bytes pcm_bytes(const Samples& samples) {
  Bytes b;
  for (const int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

uint32_t count_of(const Bytes& adx) {
  uint32_t count = 0;
  for (size_t i = 0; i < 4; ++i) count = count << 8 | adx.at(kCountAt + i);
  return count;
}

// Tones encoded into whole groups (the last one filled up with silence),
// with CRI's end mark behind them when asked and `behind` more groups of sound
// after it.
AdxRecipe tones(int channels, uint32_t rate, int32_t frames, bool end_mark, int32_t behind = 0) {
  std::vector<int16_t> pcm;
  for (int32_t i = 0; i < frames + behind * 32; ++i)
    for (int ch = 0; ch < channels; ++ch) pcm.push_back(static_cast<int16_t>(9000 * std::sin((0.03 + 0.02 * ch) * i)));
  AdxRecipe adx;
  adx.channels = static_cast<uint8_t>(channels);
  adx.rate = rate;
  adx.sample_frames = 0;
  const Bytes groups = test::encode_adx_groups(pcm, channels, adx.cutoff, rate);
  const size_t sound_bytes = static_cast<size_t>((frames + 31) / 32) * 18 * static_cast<size_t>(channels);
  adx.data.assign(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(sound_bytes));
  if (end_mark) {
    const Bytes end = test::adx_end_group(channels);
    adx.data.insert(adx.data.end(), end.begin(), end.end());
  }
  adx.data.insert(adx.data.end(), groups.begin() + static_cast<std::ptrdiff_t>(sound_bytes), groups.end());
  return adx;
}

// The same sound with the count of the frames it holds.
Bytes counted(AdxRecipe adx, size_t frames) {
  adx.sample_frames = static_cast<int64_t>(frames);
  return adx.build();
}

struct Outcome {
  test::ProcessResult result;
  Bytes output;
};

// Runs kestrel on `words`, in which "IN" stands for the ADX input, written
// first as `adx` under one name whatever the case, so that the console text
// can be compared from run to run.
Outcome run_with(const test::TempDir& dir, const Bytes& adx, std::vector<std::string> words, const std::string& output) {
  const std::string in = dir.path("in.adx");
  test::write_file(in, adx);
  for (std::string& word : words)
    if (word == "IN") word = in;
  std::filesystem::remove(output);
  Outcome run;
  run.result = test::run_kestrel(words);
  if (std::filesystem::exists(output)) run.output = test::read_file(output);
  return run;
}

// The AVI's sound stream: what its chunks hold, which its stream header's
// length and its index records must match.
Bytes expect_sound_stream(const Bytes& file, const std::string& label) {
  const test::AviFile avi = test::read_avi(file);
  EXPECT_EQ(avi.error, "") << label;
  Bytes pcm;
  std::vector<uint32_t> sizes;
  for (const test::Chunk& chunk : avi.movi.children) {
    if (chunk.code != "01wb") continue;
    pcm.insert(pcm.end(), chunk.data.begin(), chunk.data.end());
    sizes.push_back(chunk.size);
  }
  std::vector<uint32_t> indexed;
  for (const test::IndexRecord& record : avi.index)
    if (record.code == "01wb") indexed.push_back(record.length);
  EXPECT_EQ(indexed, sizes) << label << ": the index does not match the sound chunks";
  const uint32_t block_align = avi.strf(1).u16(12);
  EXPECT_EQ(avi.strh(1).u32(32), pcm.size() / block_align) << label << ": the stream header's length";
  return pcm;
}

// ---- ADX into WAVE ----

TEST(AdxUnknownLength, WaveHoldsEverySampleAsWithTheCount) {
  struct Case {
    const char* name;
    int channels;
    uint32_t rate;
    int32_t frames;  // encoded
    bool end_mark;
    int32_t behind;  // groups of sound behind the end mark
    size_t cut;      // bytes cut off the end of the file
    uint32_t loop_start, loop_end;
    size_t decoded;  // sample frames the WAVE holds
    const char* line;
    bool smpl;
  };
  const Case cases[] = {
      {"stereo over three pieces, the data ends inside a group", 2, 22050, 70000, false, 0, 20, 0, 0, 69984,
       "CRI ADX, Stereo 4bits 22050Hz, 3.17sec\n", false},
      {"mono, an end mark with sound behind it", 1, 44100, 40000, true, 200, 0, 0, 0, 40000,
       "CRI ADX, Monaural 4bits 44100Hz, 0.91sec\n", false},
      {"stereo, a loop inside the decoded sound", 2, 32000, 30000, true, 0, 0, 1000, 25000, 30016,
       "CRI ADX, Stereo 4bits 32000Hz, 0.94sec\n", true},
      {"mono, a loop that ends beyond the decoded sound", 1, 22050, 3000, true, 100, 0, 100, 5000, 3008,
       "CRI ADX, Monaural 4bits 22050Hz, 0.14sec\n", false},
      {"nothing but the end mark", 2, 22050, 0, true, 3, 0, 0, 0, 0, "CRI ADX, Stereo 4bits 22050Hz, 0.00sec\n",
       false},
  };
  test::TempDir dir;
  const std::string out = dir.path("out.wav");
  for (const Case& c : cases) {
    AdxRecipe adx = tones(c.channels, c.rate, c.frames, c.end_mark, c.behind);
    adx.loop_flag = c.loop_end != 0 ? 1 : 0;
    adx.loop_start = c.loop_start;
    adx.loop_end = c.loop_end;
    Bytes file = adx.build();
    file.resize(file.size() - c.cut);
    ASSERT_EQ(count_of(file), 0u) << c.name;
    const Samples expected = test::adx_reference_decode(file);
    ASSERT_EQ(expected.size(), c.decoded * static_cast<size_t>(c.channels)) << c.name;

    const Outcome run = run_with(dir, file, {"IN", out}, out);
    ASSERT_EQ(run.result.status, 0) << c.name << "\n" << run.result.out;
    EXPECT_EQ(test::line_after(run.result.out, dir.path("in.adx")), c.line) << c.name;
    const Bytes& wave = run.output;
    const Bytes pcm = pcm_bytes(expected);
    ASSERT_EQ(wave.size(), kWaveHeader + pcm.size() + (c.smpl ? kSmplBytes : 0)) << c.name;
    EXPECT_EQ(test::le32_at(wave, 40), pcm.size()) << c.name;
    EXPECT_TRUE(Bytes(wave.begin() + kWaveHeader, wave.begin() + static_cast<std::ptrdiff_t>(kWaveHeader + pcm.size())) ==
                pcm)
        << c.name;
    if (c.smpl) {
      const size_t s = kWaveHeader + pcm.size();
      EXPECT_EQ(test::tag_at(wave, s), "smpl") << c.name;
      EXPECT_EQ(test::le32_at(wave, s + 4 + 4 * 12), c.loop_start) << c.name;
      EXPECT_EQ(test::le32_at(wave, s + 4 + 4 * 13), c.loop_end - 1) << c.name;
    }

    if (c.decoded == 0) continue;  // a count of 0 is what this file has
    Bytes with_count = counted(adx, c.decoded);
    with_count.resize(with_count.size() - c.cut);
    const Outcome twin = run_with(dir, with_count, {"IN", out}, out);
    EXPECT_EQ(twin.result.out, run.result.out) << c.name;
    EXPECT_TRUE(twin.output == run.output) << c.name << ": the counted file gives another WAVE";
  }
}

// ---- AVI files ----

// A movie of four frames (3 seconds) whose sound chunks hold `adx`, cut
// before each frame (the first chunk ends inside the header) and after the last.
Bytes adx_movie(const Bytes& adx) {
  test::FilmRecipe movie;
  movie.channels = adx[7];
  movie.bits = 16;
  movie.rate = static_cast<uint16_t>(adx[10] << 8 | adx[11]);
  movie.compression = 2;
  const int32_t durations[] = {300, 450, 150, 900};
  const size_t cuts[] = {0, 25, adx.size() / 3, adx.size() / 2, adx.size() * 4 / 5, adx.size()};
  for (size_t i = 0; i < 4; ++i) {
    movie.sound(Bytes(adx.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                      adx.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1])));
    movie.video(test::test_frame(60 + static_cast<int32_t>(i), static_cast<uint8_t>(i)), durations[i], i != 2);
  }
  movie.sound(Bytes(adx.begin() + static_cast<std::ptrdiff_t>(cuts[4]), adx.end()));
  return movie.build();
}

Bytes silent_movie() {
  test::FilmRecipe movie;
  movie.video(test::test_frame(60, 1), 600).video(test::test_frame(50, 2), 1200);
  return movie.build();
}

TEST(AdxUnknownLength, AviSoundRunsToTheEndOfTheDataAsWithTheCount) {
  enum class Source { Movie, External };
  struct Case {
    const char* name;
    Source source;
    int channels;
    uint32_t rate;
    int32_t frames;
    bool end_mark;
    int32_t behind;
    const char* delay;
    bool msadpcm;
  };
  const Case cases[] = {
      {"movie's own, stereo, ending with the data", Source::Movie, 2, 22050, 50000, false, 0, "", false},
      {"movie's own, mono, an end mark with sound behind it", Source::Movie, 1, 32000, 70000, true, 40, "", false},
      {"movie's own, stereo, Microsoft ADPCM", Source::Movie, 2, 22050, 50000, true, 0, "", true},
      {"external, mono, 0.5 s early", Source::External, 1, 44100, 100000, true, 10, "-0.5", false},
      {"external, stereo, delayed", Source::External, 2, 11025, 20000, false, 0, "+1", false},
  };
  test::TempDir dir;
  const std::string movie = dir.path("movie.cpk");
  const std::string out = dir.path("out.avi");
  for (const Case& c : cases) {
    const AdxRecipe adx = tones(c.channels, c.rate, c.frames, c.end_mark, c.behind);
    const Bytes file = adx.build();
    Samples expected = test::adx_reference_decode(file);
    const size_t frames = expected.size() / static_cast<size_t>(c.channels);
    ASSERT_EQ(frames, static_cast<size_t>((c.frames + 31) / 32 * 32)) << c.name;
    if (std::atof(c.delay) < 0)
      expected.insert(expected.begin(),
                      static_cast<size_t>(-std::atof(c.delay) * c.rate) * static_cast<size_t>(c.channels), int16_t{0});

    std::vector<std::string> words;
    if (c.msadpcm) words.push_back("-msadpcm");
    if (*c.delay != '\0') words.push_back(c.delay);
    words.push_back(movie);
    if (c.source == Source::External) words.push_back("IN");
    words.push_back(out);
    auto convert = [&](const Bytes& sound) {
      test::write_file(movie, c.source == Source::Movie ? adx_movie(sound) : silent_movie());
      return run_with(dir, sound, words, out);
    };
    const Outcome run = convert(file);
    ASSERT_EQ(run.result.status, 0) << c.name << "\n" << run.result.out;
    const Bytes pcm = expect_sound_stream(run.output, c.name);
    if (!c.msadpcm) {
      EXPECT_TRUE(pcm == pcm_bytes(expected)) << c.name << ": the AVI holds other sound";
    }

    const Outcome twin = convert(counted(adx, frames));
    EXPECT_EQ(twin.result.out, run.result.out) << c.name;
    EXPECT_TRUE(twin.output == run.output) << c.name << ": the counted sound gives another AVI";
  }
}

// ---- ffmpeg's ADX: in a pipe, in FILM movies ----

constexpr int kWidth = 160;
constexpr int kHeight = 112;

std::string skip_reason(const std::vector<std::string>& programs) {
  for (const std::string& program : programs)
    if (!test::have_program(program)) return program + " is not installed; this check against it did not run";
  return "";
}

std::string bundled_sample() { return std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"; }

struct Sound {
  const char* tones;  // ffmpeg aevalsrc expression, channels split by '|'
  int rate;
  int channels;
  const char* line;  // the description line of its ADX written into a pipe
};

const Sound kStereo = {"0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)+0.05*random(0)", 22050, 2,
                       "CRI ADX, Stereo 4bits 22050Hz, 2.00sec\n"};
const Sound kMono = {"0.4*sin(440*2*PI*t)+0.2*sin(2500*2*PI*t)+0.05*random(0)", 44100, 1,
                     "CRI ADX, Monaural 4bits 44100Hz, 2.00sec\n"};

std::string tone_source(const Sound& sound) {
  return std::string("aevalsrc=") + sound.tones + ":s=" + std::to_string(sound.rate) + ":d=2";
}

// ADX as ffmpeg writes it into a pipe: it cannot go back to fill in the count.
std::string piped_adx(const Sound& sound, const test::TempDir& dir) {
  const std::string path = dir.path("piped.adx");
  const test::ProcessResult r = test::run_program(
      {"sh", "-c", "ffmpeg -nostdin -v error -f lavfi -i '" + tone_source(sound) + "' -c:a adpcm_adx -f adx - | cat > '" +
                       path + "'"},
      test::kPlayerTimeoutSeconds);
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// A movie as a user makes one: the bundled sample's Cinepak picture copied,
// the sound encoded as ADX by ffmpeg's FILM muxer.
std::string ffmpeg_cak(const Sound& sound, const test::TempDir& dir) {
  const std::string path = dir.path("movie.cak");
  const test::ProcessResult r = test::run_program(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", bundled_sample(), "-f", "lavfi", "-i", tone_source(sound),
       "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "adpcm_adx", "-t", "2", "-f", "film_cpk", path},
      test::kPlayerTimeoutSeconds);
  EXPECT_EQ(r.status, 0) << r.err;
  return path;
}

// The movie's sound chunks in table order: one ADX stream.
Bytes adx_of_movie(const std::string& movie) {
  const test::FilmRecipe recipe = test::film_recipe_of(test::read_file(movie));
  Bytes adx;
  for (const test::FilmRow& row : recipe.rows) {
    if (row.info != -1) continue;
    const auto at = recipe.data.begin() + row.offset;
    adx.insert(adx.end(), at, at + row.length);
  }
  return adx;
}

TEST(AdxUnknownLengthFfmpeg, PipedAdxIntoWaveHoldsEverySample) {
  const std::string skip = skip_reason({"ffmpeg"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  for (const Sound* sound : {&kStereo, &kMono}) {
    test::TempDir dir;
    const std::string adx = piped_adx(*sound, dir);
    const Bytes file = test::read_file(adx);
    ASSERT_EQ(count_of(file), 0u) << "ffmpeg filled in the count: this file does not show the case";

    const test::DecodedSound by_ffmpeg = test::decode_sound(adx, "s16le", dir.path("ffmpeg.raw"));
    ASSERT_EQ(by_ffmpeg.run.status, 0) << by_ffmpeg.run.err;
    const Samples heard = test::s16_samples(by_ffmpeg.bytes);
    EXPECT_TRUE(heard == test::adx_reference_decode(file, {0, true})) << sound->line << "ffmpeg reads other frames";
    // Two seconds, rounded up to whole groups.
    EXPECT_EQ(heard.size(), static_cast<size_t>((2 * sound->rate + 31) / 32 * 32 * sound->channels)) << sound->line;

    const std::string wav = dir.path("out.wav");
    const test::ProcessResult r = test::run_kestrel({adx, wav});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(test::line_after(r.out, adx), sound->line);
    const Bytes wave = test::read_file(wav);
    ASSERT_GE(wave.size(), kWaveHeader);
    const Samples ours = test::s16_samples(Bytes(wave.begin() + kWaveHeader, wave.end()));
    EXPECT_TRUE(ours == test::adx_reference_decode(file)) << sound->line;
    ASSERT_EQ(ours.size(), heard.size()) << sound->line;
    const double snr = test::snr_db(heard, ours);
    std::printf("piped, %d channels: %zu samples, %.1f dB against ffmpeg's decoding\n", sound->channels, ours.size(),
                snr);
    EXPECT_GT(snr, 30.0) << sound->line;
  }
}

enum class Made { Cak, PipedExternal };

struct PlayCase {
  const char* name;
  Made made;
  const Sound* sound;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

const PlayCase kPlayCases[] = {
    {"CakStereo", Made::Cak, &kStereo},
    {"CakMono", Made::Cak, &kMono},
    {"PipedAdxAsExternalSound", Made::PipedExternal, &kStereo},
};

struct Converted {
  std::string movie;  // what kestrel converts
  std::string avi;
  Bytes adx;          // the ADX stream, count 0
  Samples samples;    // the sound the AVI must hold
};

Converted convert(const PlayCase& c, const test::TempDir& dir) {
  Converted out;
  out.avi = dir.path("out.avi");
  std::vector<std::string> words;
  if (c.made == Made::Cak) {
    out.movie = ffmpeg_cak(*c.sound, dir);
    out.adx = adx_of_movie(out.movie);
    words = {out.movie, out.avi};
  } else {
    out.movie = dir.path("silent.cpk");
    const test::ProcessResult made = test::make_film_movie(bundled_sample(), out.movie, 2, 0, 0, 0);
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string adx = piped_adx(*c.sound, dir);
    out.adx = test::read_file(adx);
    words = {out.movie, adx, out.avi};
  }
  EXPECT_GT(out.adx.size(), kCountAt + 4);
  if (out.adx.size() <= kCountAt + 4) return out;
  EXPECT_EQ(count_of(out.adx), 0u) << "ffmpeg filled in the count: this movie does not show the case";
  out.samples = test::adx_reference_decode(out.adx);
  EXPECT_EQ(out.samples.size(), static_cast<size_t>((2 * c.sound->rate + 31) / 32 * 32 * c.sound->channels));
  const test::ProcessResult r = test::run_kestrel(words);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(pcm_bytes(out.samples) == expect_sound_stream(test::read_file(out.avi), c.name));
  return out;
}

// The pictures of the movie converted, as ffmpeg decodes them from the movie itself.
test::Decoded movie_pictures(const std::string& movie, const test::TempDir& dir) {
  test::Decoded pictures = test::decode_movie(movie, "", dir.dir(), kWidth, kHeight);
  EXPECT_EQ(pictures.run.status, 0) << pictures.run.err;
  EXPECT_FALSE(pictures.hashes.empty());
  return pictures;
}

class AdxUnknownLengthPlayers : public testing::TestWithParam<PlayCase> {};

TEST_P(AdxUnknownLengthPlayers, FfmpegPlaysTheWholeSound) {
  const PlayCase& c = GetParam();
  const std::string skip = skip_reason({"ffmpeg", "ffprobe"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  const Converted conv = convert(c, dir);
  ASSERT_FALSE(HasFailure());

  const test::Probe probe = test::probe_streams(conv.avi);
  ASSERT_EQ(probe.run.status, 0) << probe.run.err;
  ASSERT_EQ(probe.streams.size(), 2u);
  EXPECT_EQ(probe.streams[1].codec, "pcm_s16le");
  EXPECT_EQ(probe.streams[1].rate, c.sound->rate);
  EXPECT_EQ(probe.streams[1].channels, c.sound->channels);
  const test::ProcessResult all = test::ffmpeg_decode_all(conv.avi);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "") << "ffmpeg complained while decoding every stream";

  const test::Decoded shown = test::decode_movie(conv.avi, "s16le", dir.dir());
  ASSERT_EQ(shown.run.status, 0) << shown.run.err;
  EXPECT_EQ(test::collapse_repeats(shown.hashes), test::collapse_repeats(movie_pictures(conv.movie, dir).hashes));
  EXPECT_TRUE(shown.sound == pcm_bytes(conv.samples)) << "ffmpeg plays other sound from the AVI";

  // ffmpeg's own decoding of the movie's ADX: every frame, close to ours.
  if (c.made != Made::Cak) return;
  const test::DecodedSound heard = test::decode_sound(conv.movie, "s16le", dir.path("movie_sound.raw"));
  ASSERT_EQ(heard.run.status, 0) << heard.run.err;
  const Samples by_ffmpeg = test::s16_samples(heard.bytes);
  EXPECT_TRUE(by_ffmpeg == test::adx_reference_decode(conv.adx, {0, true})) << "ffmpeg reads other frames";
  ASSERT_EQ(by_ffmpeg.size(), conv.samples.size());
  const double snr = test::snr_db(by_ffmpeg, conv.samples);
  std::printf("%s: %zu samples, %.1f dB against ffmpeg's decoding of the movie\n", c.name, conv.samples.size(), snr);
  EXPECT_GT(snr, 30.0);
}

TEST_P(AdxUnknownLengthPlayers, GstreamerPlaysToTheEnd) {
  const PlayCase& c = GetParam();
  const std::string skip = skip_reason({"gst-launch-1.0", "ffmpeg"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  const Converted conv = convert(c, dir);
  ASSERT_FALSE(HasFailure());

  const test::GstPlay play = test::gst_play(conv.avi, "S16LE", kWidth, kHeight, dir.dir());
  ASSERT_FALSE(play.run.timed_out) << "GStreamer did not finish";
  ASSERT_EQ(play.run.status, 0) << play.run.out << play.run.err;
  EXPECT_EQ(play.run.err, "");
  EXPECT_TRUE(test::collapse_repeats(play.pictures) ==
              test::collapse_repeats(movie_pictures(conv.movie, dir).pictures))
      << "GStreamer showed other pictures";
  EXPECT_TRUE(play.sound == pcm_bytes(conv.samples)) << "GStreamer plays other sound";
}

INSTANTIATE_TEST_SUITE_P(Adx, AdxUnknownLengthPlayers, testing::ValuesIn(kPlayCases),
                         [](const testing::TestParamInfo<PlayCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrel
