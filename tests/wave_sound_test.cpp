// WAVE as a movie's sound: PCM of any width, IEEE float and
// WAVE_FORMAT_EXTENSIBLE carried into the AVI with their own format, every
// other format refused before the output is created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/aiff_writer.h"
#include "support/avi_reader.h"
#include "support/files.h"
#include "support/players.h"
#include "support/process.h"
#include "support/wave_writer.h"

namespace kestrel {
namespace {

using test::Bytes;

// Every test here pairs a WAVE file with this sample movie, which supplies the pictures.
const std::string kSampleMovie = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";

// A second of two tones in a WAVE file written by ffmpeg with the given codec.
std::string ffmpeg_wave(const test::TempDir& dir, const std::string& codec) {
  // The codec is part of the file name, so each codec's WAVE stays in the folder beside the
  // others.
  const std::string out = dir.path("tones-" + codec + ".wav");
  // Two one-second mono sines at 22050 Hz are merged by amerge into one stereo stream before
  // encoding.
  const test::ProcessResult run = test::run_program(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1:r=22050", "-f", "lavfi", "-i",
       "sine=f=660:d=1:r=22050", "-filter_complex", "amerge", "-c:a", codec, out});
  // A failed ffmpeg run is only recorded, so the path is still returned and the caller's later
  // reads fail.
  EXPECT_EQ(run.status, 0) << run.err;
  return out;
}

// The fmt chunk's body of a WAVE file whose fmt chunk comes first.
Bytes fmt_record(const Bytes& wave) {
  // Reads the fmt chunk's size at byte 16 and returns that many bytes from byte 20; for a 40-byte
  // extensible record that is bytes 20 to 59.
  const uint32_t size = test::le32_at(wave, 16);
  return Bytes(wave.begin() + 20, wave.begin() + 20 + size);
}

TEST(WaveSound, EveryWidthAndFloatKeepTheirFormatAndSamples) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // GStreamer is optional: without it the playback checks are skipped case by case and the test is
  // marked skipped at the end.
  const bool gst = test::have_program("gst-launch-1.0");
  test::TempDir dir;
  // ffmpeg writes samples wider than 16 bits as WAVE_FORMAT_EXTENSIBLE.
  struct Case {
    const char* codec;
    uint16_t tag;
  };
  for (const Case c : {Case{"pcm_u8", 1}, Case{"pcm_s16le", 1}, Case{"pcm_s24le", 0xFFFE}, Case{"pcm_s32le", 0xFFFE},
                       Case{"pcm_f32le", 0xFFFE}, Case{"pcm_f64le", 0xFFFE}}) {
    SCOPED_TRACE(c.codec);
    const std::string in = ffmpeg_wave(dir, c.codec);
    const std::string avi = dir.path("out.avi");
    const test::ProcessResult run = test::run_kestrel({kSampleMovie, in, avi});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes wave = test::read_file(in);
    // Confirms that ffmpeg wrote the tag this case expects, so the branch below tests the record
    // it is meant to.
    ASSERT_EQ(test::le16_at(wave, 20), c.tag);
    const test::AviFile file = test::read_avi(test::read_file(avi));
    ASSERT_EQ(file.error, "");
    const Bytes strf = file.strf(1).data;
    // An extensible record must reach the AVI's sound stream byte for byte, extension included.
    if (c.tag == 0xFFFE) {
      EXPECT_EQ(strf, fmt_record(wave));
    } else {
      EXPECT_EQ(test::le16_at(strf, 0), c.tag);
      // For plain PCM only the 16-byte base record is compared; the stream format may hold more
      // after it.
      EXPECT_EQ(Bytes(strf.begin(), strf.begin() + 16), Bytes(wave.begin() + 20, wave.begin() + 36));
    }
    // Both files are decoded to 64-bit float so that every width compares exactly.
    const Bytes expected = test::ffmpeg_samples(in, "f64le", dir.path("a.raw"));
    const Bytes got = test::ffmpeg_samples(avi, "f64le", dir.path("b.raw"));
    // The AVI may carry more sound than the WAVE, so only the leading bytes, as many as the WAVE
    // decodes to, must match.
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    const test::ProcessResult decoded = test::ffmpeg_decode_all(avi);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "");
    if (!gst) continue;
    const test::GstPlay play = test::gst_play(avi, "F64LE", 160, 112, dir.dir());
    ASSERT_EQ(play.run.status, 0) << play.run.err;
    // GStreamer's sound must equal ffmpeg's decode of the same AVI.
    EXPECT_EQ(play.sound, got);
    EXPECT_EQ(play.pictures.size(), size_t{45});
  }
  if (!gst) GTEST_SKIP() << "gst-launch-1.0 is not installed: the AVIs were not played in GStreamer";
}

// A WAVE_FORMAT_EXTENSIBLE file of 16-bit stereo with the given sub-format
// tag; `valid_bits` below 16 leaves the low bits unused.
Bytes extensible_wave(uint16_t sub_format, uint16_t bits, const Bytes& data) {
  test::ByteWriter w;
  // Two channels times the sample width in bytes: 4 for 16 bits, 8 for 32 bits.
  const uint32_t align = 2 * bits / 8;
  // The RIFF size counts "WAVE", the fmt header and 40-byte body, the data header and the data; 64
  // data bytes give 124.
  w.tag("RIFF").le32(static_cast<uint32_t>(4 + 8 + 40 + 8 + data.size())).tag("WAVE");
  w.tag("fmt ").le32(40).le16(0xFFFE).le16(2).le32(8000).le32(8000 * align).le16(align).le16(bits);
  w.le16(22).le16(bits).le32(3);  // extension size, valid bits, channel mask
  // The tag's two bytes and the fourteen fixed bytes form the 16-byte sub-format field, so the
  // extension holds 2 + 4 + 16 = 22 bytes.
  w.le16(sub_format).raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  w.tag("data").le32(static_cast<uint32_t>(data.size())).raw(data);
  return w.bytes;
}

TEST(WaveSound, FloatRecordsAreCarriedWithTheirSamples) {
  test::TempDir dir;
  Bytes data;
  // Steps of 37 make every byte differ from its neighbours, so a shifted or reordered copy does
  // not match.
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<uint8_t>(i * 37));
  test::WaveRecipe plain;
  plain.format = 3;
  plain.rate = 8000;
  plain.bits = 32;
  plain.data = data;
  const Bytes plain_wave = plain.build();
  // The same float samples arrive once as an extensible record with sub-format 3 and once as a
  // plain format-3 record.
  for (const Bytes& wave : {extensible_wave(3, 32, data), plain_wave}) {
    test::write_file(dir.path("in.wav"), wave);
    const test::ProcessResult run = test::run_kestrel({kSampleMovie, dir.path("in.wav"), dir.path("out.avi")});
    ASSERT_EQ(run.status, 0) << run.out;
    // 64 bytes of 32-bit stereo are 8 frames, which last 0.001 s at 8000 Hz and print as 0.00sec.
    EXPECT_NE(run.out.find("in.wav: WAVE, Stereo 32bits float 8000Hz, 0.00sec\n"), std::string::npos) << run.out;
    const test::AviFile avi = test::read_avi(test::read_file(dir.path("out.avi")));
    EXPECT_EQ(avi.strf(1).data, fmt_record(wave));
    Bytes sound;
    // The sound stream's chunks, in file order, must begin with the WAVE's samples unchanged.
    for (const auto& chunk : avi.movi.children)
      if (chunk.code == "01wb") sound.insert(sound.end(), chunk.data.begin(), chunk.data.end());
    ASSERT_GE(sound.size(), data.size());
    EXPECT_EQ(Bytes(sound.begin(), sound.begin() + 64), data);
  }
}

// Formats the movie's sound cannot carry: refused with one line naming the
// tag, and no AVI is created.
struct Refusal {
  const char* name;
  Bytes wave;
  std::string line;
};

std::vector<Refusal> refusals(const test::TempDir& dir, bool ffmpeg) {
  // The two hand-built cases are always tried; the four made by ffmpeg are added only when ffmpeg
  // is present.
  std::vector<Refusal> list;
  const Bytes data(64, 0x11);
  list.push_back({"extensible MP3", extensible_wave(0x0055, 16, data),
                  "WAVE sound in format 0x0055 (MPEG layer 3): only PCM and IEEE float WAVE can be a movie's sound"});
  list.push_back({"float of 16 bits", [] {
                    test::ByteWriter w;
                    // Format 3, mono, 8000 Hz, 16 bits; the RIFF size 40 covers "WAVE", the
                    // 24-byte fmt chunk and the 12-byte data chunk.
                    w.tag("RIFF").le32(36 + 4).tag("WAVE").tag("fmt ").le32(16).le16(3).le16(1).le32(8000);
                    w.le32(16000).le16(2).le16(16).tag("data").le32(4).le32(0);
                    return w.bytes;
                  }(),
                  "IEEE float samples of neither 32 nor 64 bits: cannot handle this WAVE"});
  if (!ffmpeg) return list;
  struct Made {
    const char* codec;
    const char* line;
  };
  for (const Made m :
       {Made{"adpcm_ima_wav", "WAVE sound in format 0x0011 (IMA ADPCM)"},
        Made{"adpcm_ms", "WAVE sound in format 0x0002 (Microsoft ADPCM)"},
        Made{"pcm_alaw", "WAVE sound in format 0x0006 (A-law)"}, Made{"pcm_mulaw", "WAVE sound in format 0x0007 (mu-law)"}}) {
    const std::string file = ffmpeg_wave(dir, m.codec);
    // Every ffmpeg case ends in the same sentence, appended to the line naming its tag.
    list.push_back({m.codec, test::read_file(file),
                    std::string(m.line) + ": only PCM and IEEE float WAVE can be a movie's sound"});
  }
  return list;
}

TEST(WaveSound, OtherFormatsAreRefusedBeforeTheOutputIsCreated) {
  test::TempDir dir;
  for (const Refusal& r : refusals(dir, test::have_program("ffmpeg"))) {
    SCOPED_TRACE(r.name);
    test::write_file(dir.path("in.wav"), r.wave);
    const std::string avi = dir.path("out.avi");
    const test::ProcessResult run = test::run_kestrel({kSampleMovie, dir.path("in.wav"), avi});
    EXPECT_EQ(run.status, 1);
    // The message starts with the input's path and ends with a full stop and a line end.
    EXPECT_NE(run.out.find("in.wav: kestrel: " + r.line + ".\n"), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(avi));
  }
}

// A 32-bit float WAVE that plain conversion accepts must be refused with -msadpcm; only the status
// and the absent output are checked.
TEST(WaveSound, MsadpcmRefusesFloat) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  const std::string in = ffmpeg_wave(dir, "pcm_f32le");
  const test::ProcessResult run = test::run_kestrel({"-msadpcm", kSampleMovie, in, dir.path("out.avi")});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.avi")));
}

}  // namespace
}  // namespace kestrel
