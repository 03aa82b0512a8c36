// CRI ADX against real tools. ADX made by ffmpeg's adpcm_adx encoder is
// decoded by kestrel exactly as the format's arithmetic says and closely to
// ffmpeg's own decoding (ffmpeg steps by the scale where ADX steps by the
// scale plus one, and rounds its predictor where ADX takes the floor: with
// those two changes the reference decodes ffmpeg's samples bit for bit). The
// WAVE files read in sox and ffprobe; the AVI files of movies with ADX sound
// and of ADX as the external sound play in ffmpeg and GStreamer with picture
// and sound to the end. ffmpeg's own FILM reader also takes the test movies'
// sound (compression byte 2) as one ADX stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/adx_reference.h"
#include "support/avi_reader.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/msadpcm_signals.h"
#include "support/players.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::Samples;

constexpr int kWidth = 160;
constexpr int kHeight = 112;

std::string skip_reason(const std::vector<std::string>& programs) {
  for (const std::string& program : programs) {
    if (!test::have_program(program)) return program + " is not installed; this player check did not run";
  }
  return "";
}

std::string bundled_sample() { return std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"; }

Bytes pcm_bytes(const Samples& samples) {
  Bytes b;
  for (const int16_t s : samples) {
    b.push_back(static_cast<uint8_t>(s & 0xFF));
    b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return b;
}

struct AdxSound {
  const char* name;
  const char* tones;  // ffmpeg aevalsrc expression, channels split by '|'
  int rate;
  int channels;
};

const AdxSound kSounds[] = {
    {"stereo 22050 Hz", "0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)", 22050, 2},
    {"mono 44100 Hz", "0.4*sin(440*2*PI*t)+0.2*sin(2500*2*PI*t)+0.05*random(0)", 44100, 1},
    {"stereo 32000 Hz", "0.3*sin(300*2*PI*t)*sin(3*2*PI*t)+0.2*sin(1800*2*PI*t)|0.4*sin(523*2*PI*t)", 32000, 2},
};

// Files made once per test process: ADX by ffmpeg, the silent movie by
// ffmpeg's FILM muxer from the bundled sample's Cinepak picture.
class Corpus {
 public:
  std::string adx(const AdxSound& sound, double seconds) {
    const std::string path = dir_.path(std::to_string(sound.rate) + "_" + std::to_string(sound.channels) + "_" +
                                       std::to_string(static_cast<int>(seconds * 10)) + ".adx");
    if (made_.emplace(path, true).second) {
      const test::ProcessResult r = test::run_program(
          {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
           std::string("aevalsrc=") + sound.tones + ":s=" + std::to_string(sound.rate) + ":d=" +
               std::to_string(seconds),
           "-c:a", "adpcm_adx", path},
          test::kPlayerTimeoutSeconds);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return path;
  }

  std::string silent_movie() {
    const std::string path = dir_.path("silent.cpk");
    if (made_.emplace(path, true).second) {
      const test::ProcessResult r = test::make_film_movie(bundled_sample(), path, 2, 0, 0, 0);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return path;
  }

  const test::Decoded& pictures() {
    if (pictures_.hashes.empty()) {
      pictures_ = test::decode_movie(silent_movie(), "", dir_.dir(), kWidth, kHeight);
      EXPECT_EQ(pictures_.run.status, 0) << pictures_.run.err;
    }
    return pictures_;
  }

 private:
  test::TempDir dir_;
  std::map<std::string, bool> made_;
  test::Decoded pictures_;
};

Corpus& corpus() {
  static Corpus shared;
  return shared;
}

// ---- ffmpeg's ADX ----

TEST(AdxPlayers, FfmpegMadeAdxDecodesAsTheFormatSays) {
  const std::string skip = skip_reason({"ffmpeg"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  for (const AdxSound& sound : kSounds) {
    const std::string adx = corpus().adx(sound, 2);
    const Bytes file = test::read_file(adx);
    const test::DecodedSound by_ffmpeg = test::decode_sound(adx, "s16le", dir.path("ffmpeg.raw"));
    ASSERT_EQ(by_ffmpeg.run.status, 0) << by_ffmpeg.run.err;
    const Samples heard = test::s16_samples(by_ffmpeg.bytes);
    EXPECT_TRUE(heard == test::adx_reference_decode(file, {0, true})) << sound.name << ": ffmpeg reads other frames";

    const std::string wav = dir.path("out.wav");
    const test::ProcessResult r = test::run_kestrel({adx, wav});
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes wave = test::read_file(wav);
    ASSERT_GE(wave.size(), 44u);
    const Samples ours = test::s16_samples(Bytes(wave.begin() + 44, wave.end()));
    EXPECT_TRUE(ours == test::adx_reference_decode(file)) << sound.name;
    ASSERT_EQ(ours.size(), heard.size()) << sound.name;
    const double snr = test::snr_db(heard, ours);
    std::printf("%s: %zu samples, %.1f dB against ffmpeg's decoding\n", sound.name, ours.size(), snr);
    EXPECT_GT(snr, 30.0) << sound.name;
  }
}

// The header's loop, put in by rewriting ffmpeg's version 3 header (which has
// no room for loop fields) as a version 4 header with a loop.
Bytes with_loop(const Bytes& adx, uint32_t start, uint32_t end) {
  const size_t data_at = (size_t{adx[2]} << 8 | adx[3]) + 4;
  constexpr size_t kOffset = 0x3A;
  Bytes out(kOffset + 4, 0);
  std::copy(adx.begin(), adx.begin() + 0x14, out.begin());
  out[2] = 0;
  out[3] = kOffset;
  out[0x12] = 4;
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(0x24, 1);
  be32(0x28, start);
  be32(0x30, end);
  const std::string mark = "(c)CRI";
  std::copy(mark.begin(), mark.end(), out.begin() + kOffset - 2);
  out.insert(out.end(), adx.begin() + static_cast<std::ptrdiff_t>(data_at), adx.end());
  return out;
}

TEST(AdxPlayers, WaveReadsInSoxAndFfprobe) {
  const std::string skip = skip_reason({"ffmpeg", "ffprobe", "sox"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  const AdxSound& sound = kSounds[0];
  const std::string adx = dir.path("loop.adx");
  test::write_file(adx, with_loop(test::read_file(corpus().adx(sound, 2)), 2205, 22050));
  const std::string wav = dir.path("loop.wav");
  ASSERT_EQ(test::run_kestrel({adx, wav}).status, 0);
  const Bytes wave = test::read_file(wav);
  const uint32_t data = test::le32_at(wave, 40);
  const uint32_t frames = data / 4;
  ASSERT_EQ(test::tag_at(wave, 44 + data), "smpl");

  const test::ProcessResult info = test::run_program({"sox", "--i", wav});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Channels       : 2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Sample Rate    : 22050"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("= " + std::to_string(frames) + " samples"), std::string::npos) << info.out;
  // sox finds the chunk behind the data (it shows no loops of a WAVE itself)
  // and reads the data alone.
  const std::string raw = dir.path("sox.raw");
  const test::ProcessResult decoded = test::run_program({"sox", "-V4", wav, "-t", "raw", raw});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_NE(decoded.err.find("WAV Chunk smpl"), std::string::npos) << decoded.err;
  EXPECT_TRUE(test::read_file(raw) == Bytes(wave.begin() + 44, wave.begin() + 44 + data));

  const test::ProcessResult probe = test::run_program(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate,duration_ts", "-of",
       "default=noprint_wrappers=1", wav},
      test::kPlayerTimeoutSeconds);
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.err, "");
  EXPECT_EQ(probe.out, "codec_name=pcm_s16le\nsample_rate=22050\nchannels=2\nduration_ts=" + std::to_string(frames) +
                           "\n");
  const test::DecodedSound by_ffmpeg = test::decode_sound(wav, "s16le", dir.path("ffmpeg.raw"));
  EXPECT_EQ(by_ffmpeg.run.err, "");
  EXPECT_TRUE(by_ffmpeg.bytes == Bytes(wave.begin() + 44, wave.begin() + 44 + data));
}

// ---- AVI files with ADX sound ----

enum class Source { Movie, External };

struct Case {
  const char* name;
  Source source;
  const AdxSound* sound;
  double seconds;  // of the ADX: longer or shorter than the 2-second picture
  const char* delay = "";
  bool msadpcm = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"MovieAdxStereo", Source::Movie, &kSounds[0], 2},
    {"MovieAdxMonoShorter", Source::Movie, &kSounds[1], 1.5},
    {"MovieAdxMsAdpcm", Source::Movie, &kSounds[2], 2, "", true},
    {"ExternalAdxLonger", Source::External, &kSounds[0], 3},
    {"ExternalAdxEarly", Source::External, &kSounds[1], 2, "-0.5"},
    {"ExternalAdxDelayed", Source::External, &kSounds[2], 1.5, "1"},
};

// The silent movie built again with the ADX cut into sound chunks, one
// before each frame (the first ends inside the header), the rest after the last.
std::string adx_movie(const std::string& adx_path, const test::TempDir& dir) {
  const test::FilmRecipe silent = test::film_recipe_of(test::read_file(corpus().silent_movie()));
  const Bytes adx = test::read_file(adx_path);
  test::FilmRecipe movie = silent;
  movie.rows.clear();
  movie.data.clear();
  movie.channels = static_cast<uint8_t>(adx[7]);
  movie.bits = 16;
  movie.rate = static_cast<uint16_t>(adx[10] << 8 | adx[11]);
  movie.compression = 2;
  const size_t frames = silent.rows.size();
  const size_t chunk = adx.size() / (frames + 1) + 1;
  size_t from = 0;
  for (size_t i = 0; i < frames; ++i) {
    const size_t to = std::min(adx.size(), i == 0 ? size_t{20} : from + chunk);
    movie.sound(Bytes(adx.begin() + static_cast<std::ptrdiff_t>(from), adx.begin() + static_cast<std::ptrdiff_t>(to)));
    from = to;
    const test::FilmRow& row = silent.rows[i];
    const auto at = silent.data.begin() + row.offset;
    movie.video(Bytes(at, at + row.length), row.duration, (static_cast<uint32_t>(row.info) & 0x80000000u) == 0);
  }
  movie.sound(Bytes(adx.begin() + static_cast<std::ptrdiff_t>(from), adx.end()));
  const std::string path = dir.path("adx.cpk");
  test::write_file(path, movie.build());
  return path;
}

struct Converted {
  std::string movie;  // the movie with ADX sound, when the case has one
  std::string avi;
  Samples samples;  // the sound the AVI must hold
};

Converted convert(const Case& c, const test::TempDir& dir) {
  Converted out;
  const std::string adx = corpus().adx(*c.sound, c.seconds);
  out.samples = test::adx_reference_decode(test::read_file(adx));
  const double delay = std::atof(c.delay);
  if (delay < 0) {
    const auto silence = static_cast<size_t>(-delay * c.sound->rate) * static_cast<size_t>(c.sound->channels);
    out.samples.insert(out.samples.begin(), silence, int16_t{0});
  }
  std::vector<std::string> words;
  if (c.msadpcm) words.push_back("-msadpcm");
  if (*c.delay != '\0') words.push_back(c.delay);
  if (c.source == Source::Movie) {
    out.movie = adx_movie(adx, dir);
    words.push_back(out.movie);
  } else {
    words.push_back(corpus().silent_movie());
    words.push_back(adx);
  }
  out.avi = dir.path("out.avi");
  words.push_back(out.avi);
  const test::ProcessResult r = test::run_kestrel(words);
  EXPECT_EQ(r.status, 0) << r.out;
  return out;
}

// Microsoft ADPCM decoded by a player: close to the PCM.
void expect_sound(const Case& c, const Converted& conv, const Bytes& played, const char* player) {
  if (!c.msadpcm) {
    EXPECT_EQ(played.size(), conv.samples.size() * 2) << player;
    EXPECT_TRUE(played == pcm_bytes(conv.samples)) << player << " plays other sound";
    return;
  }
  const Samples decoded = test::s16_samples(played);
  ASSERT_GE(decoded.size(), conv.samples.size()) << player;
  EXPECT_GT(test::snr_db(conv.samples, decoded), 20.0) << player;
}

class AdxAviTest : public testing::TestWithParam<Case> {};

TEST_P(AdxAviTest, FfmpegReadsPictureAndSound) {
  const Case& c = GetParam();
  const std::string skip = skip_reason({"ffmpeg", "ffprobe"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  const Converted conv = convert(c, dir);
  ASSERT_FALSE(HasFailure());

  const test::Probe probe = test::probe_streams(conv.avi);
  ASSERT_EQ(probe.run.status, 0) << probe.run.err;
  ASSERT_EQ(probe.streams.size(), 2u);
  EXPECT_EQ(probe.streams[1].codec, c.msadpcm ? "adpcm_ms" : "pcm_s16le");
  EXPECT_EQ(probe.streams[1].rate, c.sound->rate);
  EXPECT_EQ(probe.streams[1].channels, c.sound->channels);
  const test::ProcessResult all = test::ffmpeg_decode_all(conv.avi);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "") << "ffmpeg complained while decoding every stream";

  const test::Decoded shown = test::decode_movie(conv.avi, "s16le", dir.dir());
  ASSERT_EQ(shown.run.status, 0) << shown.run.err;
  ASSERT_FALSE(corpus().pictures().hashes.empty());
  EXPECT_EQ(test::collapse_repeats(shown.hashes), test::collapse_repeats(corpus().pictures().hashes));
  expect_sound(c, conv, shown.sound, "ffmpeg");

  // ffmpeg's own FILM reader takes the movie's sound as ADX too: the movie
  // holds the ADX stream as such movies hold it.
  if (c.source != Source::Movie) return;
  const test::DecodedSound heard = test::decode_sound(conv.movie, "s16le", dir.path("movie_sound.raw"));
  ASSERT_EQ(heard.run.status, 0) << heard.run.err;
  const test::Probe movie_probe = test::probe_streams(conv.movie);
  ASSERT_EQ(movie_probe.streams.size(), 2u);
  EXPECT_EQ(movie_probe.streams[1].codec, "adpcm_adx");
  EXPECT_TRUE(test::s16_samples(heard.bytes) ==
              test::adx_reference_decode(test::read_file(corpus().adx(*c.sound, c.seconds)), {0, true}));
}

TEST_P(AdxAviTest, GstreamerPlaysToTheEnd) {
  const Case& c = GetParam();
  const std::string skip = skip_reason({"gst-launch-1.0", "ffmpeg"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  const Converted conv = convert(c, dir);
  ASSERT_FALSE(HasFailure());

  const test::GstPlay play = test::gst_play(conv.avi, "S16LE", kWidth, kHeight, dir.dir());
  ASSERT_FALSE(play.run.timed_out) << "GStreamer did not finish";
  ASSERT_EQ(play.run.status, 0) << play.run.out << play.run.err;
  EXPECT_EQ(play.run.err, "");
  ASSERT_FALSE(corpus().pictures().pictures.empty());
  EXPECT_TRUE(test::collapse_repeats(play.pictures) == test::collapse_repeats(corpus().pictures().pictures))
      << "GStreamer showed other pictures";
  expect_sound(c, conv, play.sound, "GStreamer");
}

INSTANTIATE_TEST_SUITE_P(Adx, AdxAviTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrel
