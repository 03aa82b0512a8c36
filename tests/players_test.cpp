// Real players over converted movies. Movies are made by ffmpeg's FILM muxer
// (Cinepak with planar PCM, as Saturn movies hold it), some rebuilt with their
// frames in the other forms FILM movies use, with external XA-ADPCM AIFF and
// WAVE sound beside them, converted by kestrel and then:
// - ffprobe must see the expected streams, ffmpeg must decode every stream
//   without a single message, its pictures (repeats collapsed) must be those
//   it decodes from the movie itself, and the sound must be the movie's sound
//   as kestrel converts it (Microsoft ADPCM: timed in whole blocks and close
//   to the PCM);
// - GStreamer's avidemux must play the file to its end with the same pictures
//   and the same sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/avi_reader.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/msadpcm_signals.h"
#include "support/players.h"
#include "support/process.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::CinepakForm;
using test::Samples;

constexpr int kWidth = 160;
constexpr int kHeight = 112;
constexpr double kMovieSeconds = 2;

enum class Sound { None, Film, XaAiff, Wave, Sample };

struct Case {
  const char* name;
  Sound sound;
  int bits = 16;
  int channels = 2;
  int rate = 22050;
  double sound_seconds = kMovieSeconds;  // external sound files only
  bool msadpcm = false;
  const char* delay = "";
  CinepakForm form = CinepakForm::Saturn;  // of the movie's frames
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  return {
      {"NoSound", Sound::None},
      {"Film8Mono", Sound::Film, 8, 1, 11025},
      {"Film8Stereo", Sound::Film, 8, 2, 11025},
      {"Film16Mono", Sound::Film, 16, 1, 22050},
      {"Film16Stereo", Sound::Film, 16, 2, 22050},
      // Longer sound than picture stretches the last frame; shorter sound ends first.
      {"XaStereoLonger", Sound::XaAiff, 16, 2, 18900, 3},
      {"XaMonoShorter", Sound::XaAiff, 16, 1, 37800, 1},
      {"Wave16StereoLonger", Sound::Wave, 16, 2, 22050, 3},
      {"Wave8MonoShorter", Sound::Wave, 8, 1, 11025, 1.5},
      // A positive delay repeats the first frame's index records; a negative
      // one puts silence before the sound.
      {"Wave16StereoDelayed", Sound::Wave, 16, 2, 22050, kMovieSeconds, false, "1"},
      {"Wave8MonoEarly", Sound::Wave, 8, 1, 11025, 1.5, false, "-0.5"},
      {"MsAdpcmFilm16Stereo", Sound::Film, 16, 2, 22050, kMovieSeconds, true},
      {"MsAdpcmFilm8Mono", Sound::Film, 8, 1, 11025, kMovieSeconds, true},
      {"MsAdpcmXaStereo", Sound::XaAiff, 16, 2, 18900, 3, true},
      {"MsAdpcmWave8Mono", Sound::Wave, 8, 1, 11025, 1.5, true},
      {"BundledSample", Sound::Sample},
      // Movies whose frames carry six extra bytes, or none.
      {.name = "SixByteFormFilm16Stereo", .sound = Sound::Film, .form = CinepakForm::SaturnLong},
      {.name = "StandardFormNoSound", .sound = Sound::None, .form = CinepakForm::Standard},
  };
}

std::string bundled_sample() { return std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"; }

// Movies and their decodings shared by the tests of one process. The bundled
// sample was made by ffmpeg's Cinepak encoder from its test picture at this
// size and rate; its first seconds, copied by ffmpeg's FILM muxer, are byte
// for byte the movie that encoder makes for that shorter time, without the
// encoder's seconds of work in every test process. The muxer writes Saturn
// frames with two extra bytes; the other forms are made from its movies.
class Corpus {
 public:
  std::string movie(int bits, int channels, int rate, CinepakForm form = CinepakForm::Saturn) {
    const std::string saturn = dir_.path("film" + std::to_string(bits) + "_" + std::to_string(channels) + "_" +
                                         std::to_string(rate) + ".cpk");
    if (made_.emplace(saturn, saturn).second) {
      const test::ProcessResult r =
          test::make_film_movie(bundled_sample(), saturn, kMovieSeconds, bits, channels, rate);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    if (form == CinepakForm::Saturn) return saturn;
    const std::string path = saturn.substr(0, saturn.size() - 4) + "_form" + std::to_string(static_cast<int>(form)) +
                             ".cpk";
    if (made_.emplace(path, saturn).second) test::write_file(path, test::movie_in_form(test::read_file(saturn), form));
    return path;
  }

  // The movie in the form ffmpeg's FILM muxer wrote, from which `movie` was made.
  std::string saturn_source(const std::string& movie) const {
    auto found = made_.find(movie);
    return found != made_.end() ? found->second : movie;
  }

  // ffmpeg's decoding of a movie: picture hashes and RGB pictures and, with
  // `with_sound`, the sound as signed 16-bit samples.
  const test::Decoded& decoded(const std::string& movie, bool with_sound) {
    auto found = decoded_.find(movie);
    if (found != decoded_.end()) return found->second;
    test::Decoded d = test::decode_movie(movie, with_sound ? "s16le" : "", dir_.dir(), kWidth, kHeight);
    EXPECT_EQ(d.run.status, 0) << d.run.err;
    EXPECT_EQ(d.run.err, "") << movie;
    return decoded_.emplace(movie, std::move(d)).first->second;
  }

 private:
  test::TempDir dir_;
  std::map<std::string, std::string> made_;  // each movie with its Saturn source
  std::map<std::string, test::Decoded> decoded_;
};

Corpus& corpus() {
  static Corpus shared;
  return shared;
}

// One conversion, with the sound a player must decode from it.
struct Converted {
  std::string movie;  // the FILM movie the pictures come from
  std::string avi;
  test::AviFile parsed;
  bool has_sound = false;
  Samples samples;  // the sound as signed 16-bit samples
  Bytes pcm;        // the sound as the AVI stores it (PCM cases)
};

bool movie_has_sound(const Case& c) { return c.sound == Sound::Film || c.sound == Sound::Sample; }

bool stored_as_u8(const Case& c) { return c.bits == 8 && !c.msadpcm; }

Samples tones(const Case& c) {
  const auto frames = static_cast<int32_t>(c.sound_seconds * c.rate);
  return test::sine_wave(frames, c.channels, c.rate, 523.25, 12000);
}

Samples samples_of_pcm(const Bytes& pcm, int bits) {
  if (bits == 16) return test::s16_samples(pcm);
  Samples samples;
  for (uint8_t byte : pcm) samples.push_back(static_cast<int16_t>((byte - 128) * 256));
  return samples;
}

Bytes pcm_of_samples(const Samples& samples, bool u8) {
  Bytes pcm;
  for (int16_t s : samples) {
    if (u8) {
      pcm.push_back(static_cast<uint8_t>((s >> 8) + 128));
    } else {
      pcm.push_back(static_cast<uint8_t>(s & 0xFF));
      pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  return pcm;
}

// ffmpeg's FILM reader takes a planar chunk's first half as channel 0 (which
// is where ffmpeg's FILM muxer put channel 0, here the 440 Hz tone) and its
// second half as channel 1. kestrel starts every AVI frame with a sample from
// the chunk's second half, so the AVI's channel 0 is ffmpeg's channel 1 of
// the movie and the other way round: the AVI has the movie's stereo sides
// exchanged, 660 Hz left and 440 Hz right.
Samples film_sound_as_converted(const std::string& movie, int channels) {
  const Samples samples = test::s16_samples(corpus().decoded(movie, true).sound);
  return channels == 2 ? test::swap_channels(samples) : samples;
}

// The XA-ADPCM sound as kestrel decodes it. ffmpeg's own AIFF reader and XA
// decoder must hear nearly the same, which shows the reference decoder reads
// the blocks, units and channels as real XA-ADPCM is laid out.
Samples xa_sound(const Case& c, const test::TempDir& dir, std::string& aiff) {
  test::XaAiffRecipe fixture;
  fixture.channels = static_cast<uint16_t>(c.channels);
  fixture.rate = test::extended_bytes(c.rate);
  fixture.blocks = test::encode_xa_blocks(tones(c), c.channels);
  aiff = dir.path("sound.adp");
  test::write_file(aiff, fixture.build());

  const Samples reference = test::decode_xa_blocks(fixture.blocks, c.channels);
  const test::DecodedSound by_ffmpeg = test::decode_sound(aiff, "s16le", dir.path("xa_sound.raw"));
  EXPECT_EQ(by_ffmpeg.run.status, 0) << by_ffmpeg.run.err;
  EXPECT_EQ(by_ffmpeg.run.err, "");
  const Samples heard = test::s16_samples(by_ffmpeg.bytes);
  EXPECT_EQ(heard.size(), reference.size());
  EXPECT_GT(test::snr_db(reference, heard), 40.0) << "ffmpeg hears another XA-ADPCM sound";
  return reference;
}

Bytes wave_data(const Case& c, const test::TempDir& dir, std::string& wave) {
  test::WaveRecipe fixture;
  fixture.channels = static_cast<uint16_t>(c.channels);
  fixture.rate = static_cast<uint32_t>(c.rate);
  fixture.bits = static_cast<uint16_t>(c.bits);
  fixture.data = test::to_pcm(tones(c), c.bits);
  wave = dir.path("sound.wav");
  test::write_file(wave, fixture.build());
  return fixture.data;
}

// A negative delay starts the sound with that many seconds of silence, in
// whole sample frames.
void add_leading_silence(const Case& c, Samples& samples) {
  const double delay = std::atof(c.delay);
  if (!(delay < 0)) return;
  const auto frames = static_cast<size_t>(-delay * c.rate);
  samples.insert(samples.begin(), frames * static_cast<size_t>(c.channels), int16_t{0});
}

Converted convert(const Case& c, const test::TempDir& dir) {
  Converted out;
  std::string sound_file;
  bool from_wave = false;
  Bytes wave;
  out.has_sound = c.sound != Sound::None;
  switch (c.sound) {
    case Sound::None:
      out.movie = corpus().movie(0, 0, 0, c.form);
      break;
    case Sound::Film:
      out.movie = corpus().movie(c.bits, c.channels, c.rate, c.form);
      out.samples = film_sound_as_converted(out.movie, c.channels);
      break;
    case Sound::XaAiff:
      out.movie = corpus().movie(0, 0, 0, c.form);
      out.samples = xa_sound(c, dir, sound_file);
      break;
    case Sound::Wave:
      out.movie = corpus().movie(0, 0, 0, c.form);
      wave = wave_data(c, dir, sound_file);
      out.samples = samples_of_pcm(wave, c.bits);
      from_wave = true;
      break;
    case Sound::Sample:
      // 16-bit stereo PCM at 22050 Hz, made by ffmpeg's FILM muxer.
      out.movie = bundled_sample();
      out.samples = film_sound_as_converted(out.movie, 2);
      break;
  }
  add_leading_silence(c, out.samples);
  out.pcm = pcm_of_samples(out.samples, stored_as_u8(c));
  // From an external WAVE the AVI holds the data itself, byte for byte.
  if (from_wave && *c.delay == '\0' && !c.msadpcm) {
    EXPECT_TRUE(out.pcm == wave);
  }

  std::vector<std::string> words;
  if (c.msadpcm) words.push_back("-msadpcm");
  if (*c.delay != '\0') words.push_back(c.delay);
  words.push_back(out.movie);
  if (!sound_file.empty()) words.push_back(sound_file);
  out.avi = dir.path("out.avi");
  words.push_back(out.avi);
  const test::ProcessResult r = test::run_kestrel(words);
  EXPECT_EQ(r.status, 0) << r.out;
  if (r.status == 0) out.parsed = test::read_avi(test::read_file(out.avi));
  EXPECT_EQ(out.parsed.error, "");
  return out;
}

std::string skip_reason(const std::vector<std::string>& players) {
  for (const std::string& program : players) {
    if (!test::have_program(program)) return program + " is not installed; this player check did not run";
  }
  return "";
}

// The blocks of Microsoft ADPCM sound: every sound chunk holds as many whole
// blocks as fit in one second.
struct MsAdpcmLayout {
  uint16_t block_align;
  uint16_t samples_per_block;
  size_t blocks;
};

MsAdpcmLayout msadpcm_layout(const Case& c, const Converted& conv) {
  const test::Chunk& format = conv.parsed.strf(1);
  const uint16_t samples_per_block = format.u16(18);
  const size_t blocks_per_chunk = static_cast<size_t>(c.rate / samples_per_block);
  return {format.u16(12), samples_per_block, conv.parsed.count_index("01wb") * blocks_per_chunk};
}

// Microsoft ADPCM decoded by a player: every block in full, close to the PCM,
// and silent behind it (the last chunk is filled up with silence).
void expect_close_to_pcm(const Case& c, const Converted& conv, const Samples& decoded, const char* player) {
  const MsAdpcmLayout layout = msadpcm_layout(c, conv);
  EXPECT_EQ(decoded.size(), layout.blocks * layout.samples_per_block * static_cast<size_t>(c.channels));
  ASSERT_FALSE(conv.samples.empty());
  ASSERT_GE(decoded.size(), conv.samples.size());
  const double snr = test::snr_db(conv.samples, decoded);
  double tail_peak = 0;
  for (size_t i = conv.samples.size() + 64 * static_cast<size_t>(c.channels); i < decoded.size(); ++i) {
    tail_peak = std::max(tail_peak, std::fabs(static_cast<double>(decoded[i])));
  }
  std::printf("%s, %s: %zu blocks of %u samples, %.1f dB against the PCM, peak %.0f behind the sound\n", c.name,
              player, layout.blocks, layout.samples_per_block, snr, tail_peak);
  EXPECT_GT(snr, 20.0);
  EXPECT_LT(tail_peak, 512.0);
}

// --- ffmpeg ---

class FfmpegTest : public testing::TestWithParam<Case> {};

void expect_streams(const Case& c, const Converted& conv) {
  const test::Probe probe = test::probe_streams(conv.avi);
  ASSERT_EQ(probe.run.status, 0) << probe.run.err;
  EXPECT_EQ(probe.run.err, "");
  ASSERT_EQ(probe.streams.size(), conv.has_sound ? 2u : 1u);
  EXPECT_EQ(probe.streams[0].type, "video");
  EXPECT_EQ(probe.streams[0].codec, "cinepak");
  EXPECT_EQ(probe.streams[0].width, kWidth);
  EXPECT_EQ(probe.streams[0].height, kHeight);
  if (!conv.has_sound) return;
  EXPECT_EQ(probe.streams[1].type, "audio");
  EXPECT_EQ(probe.streams[1].codec, c.msadpcm ? "adpcm_ms" : c.bits == 8 ? "pcm_u8" : "pcm_s16le");
  EXPECT_EQ(probe.streams[1].rate, c.rate);
  EXPECT_EQ(probe.streams[1].channels, c.channels);
}

// For each video chunk in index order, the number of video records before
// its first record.
std::vector<int64_t> first_record_periods(const test::AviFile& avi) {
  std::vector<int64_t> periods;
  int64_t records = 0;
  uint32_t previous_offset = 0;
  for (const test::IndexRecord& r : avi.index) {
    if (r.code != "00dc") continue;
    if (records == 0 || r.offset != previous_offset) periods.push_back(records);
    previous_offset = r.offset;
    ++records;
  }
  return periods;
}

// ffmpeg's demuxer hands out one packet per block, and the stream's time unit
// is one block: block k has pts k.
void expect_block_timing(const Case& c, const Converted& conv) {
  const MsAdpcmLayout layout = msadpcm_layout(c, conv);
  const test::PacketProbe probe = test::probe_sound_packets(conv.avi);
  ASSERT_EQ(probe.run.status, 0) << probe.run.err;
  int64_t num = 0, den = 0;
  ASSERT_EQ(std::sscanf(probe.time_base.c_str(), "%ld/%ld", &num, &den), 2) << probe.time_base;
  EXPECT_EQ(num * c.rate, den * layout.samples_per_block) << "time base " << probe.time_base;
  ASSERT_EQ(probe.packets.size(), layout.blocks);
  for (size_t k = 0; k < probe.packets.size(); ++k) {
    EXPECT_EQ(probe.packets[k].pts, static_cast<int64_t>(k)) << "packet " << k;
    EXPECT_EQ(probe.packets[k].duration, 1) << "packet " << k;
    EXPECT_EQ(probe.packets[k].size, layout.block_align) << "packet " << k;
  }
}

TEST_P(FfmpegTest, ReadsStreamsPicturesAndSound) {
  const Case& c = GetParam();
  const std::string skip = skip_reason({"ffmpeg", "ffprobe"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  const Converted conv = convert(c, dir);
  ASSERT_FALSE(HasFailure());

  expect_streams(c, conv);
  // Decoding errors and the null muxer's timestamp complaints alike.
  const test::ProcessResult all = test::ffmpeg_decode_all(conv.avi);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "") << "ffmpeg complained while decoding every stream";

  const test::Decoded& source = corpus().decoded(conv.movie, movie_has_sound(c));
  const std::string format = !conv.has_sound ? "" : stored_as_u8(c) ? "u8" : "s16le";
  const test::Decoded shown = test::decode_movie(conv.avi, format, dir.dir());
  ASSERT_EQ(shown.run.status, 0) << shown.run.err;
  EXPECT_EQ(shown.run.err, "");
  ASSERT_FALSE(source.hashes.empty());
  EXPECT_EQ(test::collapse_repeats(shown.hashes), test::collapse_repeats(source.hashes));
  // ffmpeg's own FILM reader understands every form: it decodes the same
  // pictures from the movie as from the Saturn one it was made from.
  const std::string saturn = corpus().saturn_source(conv.movie);
  if (saturn != conv.movie) {
    EXPECT_EQ(source.hashes, corpus().decoded(saturn, movie_has_sound(c)).hashes) << "ffmpeg reads another movie";
  }
  // Each chunk comes once, at the period of its first index record: repeated
  // records keep the picture on screen.
  EXPECT_EQ(shown.pts, first_record_periods(conv.parsed));

  if (!conv.has_sound) return;
  if (c.msadpcm) {
    expect_block_timing(c, conv);
    expect_close_to_pcm(c, conv, test::s16_samples(shown.sound), "ffmpeg");
  } else {
    EXPECT_EQ(shown.sound.size(), conv.pcm.size());
    EXPECT_TRUE(shown.sound == conv.pcm) << "ffmpeg decodes other sound";
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, FfmpegTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// --- GStreamer ---

class GstreamerTest : public testing::TestWithParam<Case> {};

TEST_P(GstreamerTest, PlaysToTheEnd) {
  const Case& c = GetParam();
  // ffmpeg makes the movies and decodes the source pictures to compare with.
  const std::string skip = skip_reason({"gst-launch-1.0", "ffmpeg"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  test::TempDir dir;
  const Converted conv = convert(c, dir);
  ASSERT_FALSE(HasFailure());

  const std::string format = !conv.has_sound ? "" : stored_as_u8(c) ? "U8" : "S16LE";
  const test::GstPlay play = test::gst_play(conv.avi, format, kWidth, kHeight, dir.dir());
  ASSERT_FALSE(play.run.timed_out) << "GStreamer did not finish";
  ASSERT_EQ(play.run.status, 0) << play.run.out << play.run.err;
  EXPECT_EQ(play.run.err, "");

  const std::vector<Bytes>& source =
      corpus().decoded(conv.movie, movie_has_sound(c)).pictures;
  ASSERT_FALSE(source.empty());
  EXPECT_TRUE(test::collapse_repeats(play.pictures) == test::collapse_repeats(source))
      << "GStreamer showed " << play.pictures.size() << " pictures, " << test::collapse_repeats(play.pictures).size()
      << " different ones in a row; the movie has " << test::collapse_repeats(source).size();
  if (!conv.has_sound) return;
  if (c.msadpcm) {
    expect_close_to_pcm(c, conv, test::s16_samples(play.sound), "GStreamer");
  } else {
    EXPECT_EQ(play.sound.size(), conv.pcm.size());
    EXPECT_TRUE(play.sound == conv.pcm) << "GStreamer played other sound";
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, GstreamerTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrel
