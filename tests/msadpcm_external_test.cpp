// Blocks from the Microsoft ADPCM encoder checked by decoders that are not
// ours: sox follows the format's reference arithmetic and must rebuild exactly
// what the encoder rebuilt; ffmpeg must decode without error. Also compares
// the sound quality with ffmpeg's own adpcm_ms encoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "msadpcm/msadpcm.h"
#include "support/files.h"
#include "support/msadpcm_reference.h"
#include "support/msadpcm_signals.h"
#include "support/msadpcm_wave.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::Samples;

// Reads raw little-endian 16-bit samples and drops a trailing odd byte. Each pair is joined as an
// unsigned value before being reinterpreted, so the bytes 0x00 0x80 give 0x8000, which is -32768.
Samples read_s16(const std::string& path) {
  const Bytes b = test::read_file(path);
  Samples out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<int16_t>(static_cast<uint16_t>(b[i] | (b[i + 1] << 8))));
  return out;
}

// One test sound. name, channels, bits and rate appear in failure messages through describe(), and
// rate also decides the block size.
struct Case {
  const char* name;
  int32_t channels;
  int32_t bits;
  int32_t rate;
  Samples samples;
};

// Builds 17 cases: four signals for each pair of mono or stereo and 16-bit or 8-bit, plus one
// stereo case at 44100. 16-bit runs at 22050 and gets 512-byte blocks; 8-bit runs at 11025 and
// gets 256-byte blocks. A square of period 2 flips sign on every frame, which is the fastest swing
// the format must follow.
std::vector<Case> cases() {
  std::vector<Case> list;
  for (int32_t channels : {1, 2}) {
    for (int32_t bits : {16, 8}) {
      const int32_t rate = bits == 16 ? 22050 : 11025;
      list.push_back({"speech", channels, bits, rate, test::speech_like(rate * 2, channels, rate, 9)});
      list.push_back({"sine", channels, bits, rate, test::sine_wave(rate, channels, rate, 523.25, 28000)});
      list.push_back({"square-nyquist", channels, bits, rate, test::square_wave(rate / 2, channels, 2)});
      list.push_back({"square-100", channels, bits, rate, test::square_wave(rate / 2, channels, 100)});
    }
  }
  list.push_back({"speech-44100", 2, 16, 44100, test::speech_like(44100, 2, 44100, 4)});
  return list;
}

std::string describe(const Case& c) {
  return std::string(c.name) + " " + std::to_string(c.channels) + " ch " + std::to_string(c.bits) + "-bit " +
         std::to_string(c.rate);
}

// Holds the encoded stream, whose traced samples are the encoder's own reconstruction, together
// with the WAVE file that external decoders read.
struct Encoded {
  test::EncodedStream stream;
  std::string wave_path;
};

// The WAVE header takes its block align and samples per block from the same source that encoded
// the blocks, so an outside decoder splits the data exactly where the encoder did. The file is
// always named in.wav, so each case needs its own TempDir.
Encoded encode_to_wave(const Case& c, const test::TempDir& dir) {
  const AudioSource source = test::msadpcm_source(c.channels, c.bits, c.rate);
  Encoded e{test::encode_msadpcm_stream(source, test::to_pcm(c.samples, c.bits)), dir.path("in.wav")};
  test::write_file(e.wave_path, test::msadpcm_wave_file(c.channels, c.rate, msadpcm_block_align(source),
                                                        msadpcm_samples_per_block(source), e.stream.frames,
                                                        e.stream.blocks));
  return e;
}

TEST(MsAdpcmExternal, SoxRebuildsTheEncodersReconstructionExactly) {
  if (!test::have_program("sox")) GTEST_SKIP() << "sox is not installed; the independent decode check did not run";
  for (const Case& c : cases()) {
    test::TempDir dir;
    const Encoded e = encode_to_wave(c, dir);
    const std::string raw = dir.path("out.raw");
    // sox's -D turns off dithering; without it, sox's output could not be compared with the
    // reconstruction sample for sample.
    const test::ProcessResult r =
        test::run_program({"sox", "-D", e.wave_path, "-e", "signed-integer", "-b", "16", "-t", "raw", raw});
    ASSERT_EQ(r.status, 0) << describe(c) << ": " << r.err;
    const Samples decoded = read_s16(raw);
    // The length is checked on its own first, so a missing or extra block is reported apart from a
    // wrong sample.
    ASSERT_EQ(decoded.size(), e.stream.traced.size()) << describe(c);
    EXPECT_TRUE(decoded == e.stream.traced) << describe(c);
  }
}

TEST(MsAdpcmExternal, FfmpegDecodesWithoutErrorAndStraysLittle) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed; its decode check did not run";
  for (const Case& c : cases()) {
    test::TempDir dir;
    const Encoded e = encode_to_wave(c, dir);
    const std::string raw = dir.path("out.raw");
    const test::ProcessResult r = test::run_program(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", e.wave_path, "-f", "s16le", "-c:a", "pcm_s16le", raw});
    ASSERT_EQ(r.status, 0) << describe(c) << ": " << r.err;
    EXPECT_EQ(r.err, "") << describe(c);
    const Samples decoded = read_s16(raw);
    ASSERT_EQ(decoded.size(), e.stream.traced.size()) << describe(c);
    int32_t widest = 0;
    size_t differing = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
      // Both values are widened before the subtraction, because full-scale opposites differ by up
      // to 65535, which does not fit in 16 bits.
      const int32_t d = std::abs(int32_t{decoded[i]} - e.stream.traced[i]);
      widest = std::max(widest, d);
      differing += d != 0;
    }
    const double snr = test::snr_db(e.stream.traced, decoded);
    std::printf("ffmpeg vs reconstruction, %s: %zu of %zu samples differ, by at most %d (%.1f dB apart)\n",
                describe(c).c_str(), differing, decoded.size(), widest, snr);
    // ffmpeg divides the prediction by 256 instead of shifting; that slip is a
    // unit or so, carried on through the block but never a different sound.
    EXPECT_GT(snr, 30.0) << describe(c);
  }
}

// ffmpeg's adpcm_ms encoder on the same input, with the same block size.
double ffmpeg_snr(const Case& c, const test::TempDir& dir) {
  // The source is built as 16-bit whatever c.bits is, because ffmpeg is given 16-bit PCM. Its
  // block align is passed as -block_size so that both encoders code blocks of the same length.
  const AudioSource source = test::msadpcm_source(c.channels, 16, c.rate);
  const std::string in = dir.path("pcm.wav");
  const std::string coded = dir.path("ff.wav");
  const std::string raw = dir.path("ff.raw");
  test::write_file(in, test::pcm16_wave_file(c.channels, c.rate, test::to_pcm(c.samples, 16)));
  const test::ProcessResult enc =
      test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", in, "-c:a", "adpcm_ms", "-block_size",
                         std::to_string(msadpcm_block_align(source)), coded});
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // that return void.
  EXPECT_EQ(enc.status, 0) << enc.err;
  const test::ProcessResult dec =
      test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", coded, "-f", "s16le", "-c:a", "pcm_s16le", raw});
  EXPECT_EQ(dec.status, 0) << dec.err;
  return test::snr_db(c.samples, read_s16(raw));
}

TEST(MsAdpcmExternal, QualityBesideFfmpegsEncoder) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed; the quality comparison did not run";
  const int32_t rate = 22050;
  const Case list[] = {
      {"sine 440 Hz", 1, 16, rate, test::sine_wave(rate * 2, 1, rate, 440, 20000)},
      {"sine 3 kHz", 1, 16, rate, test::sine_wave(rate * 2, 1, rate, 3000, 20000)},
      {"pink noise", 1, 16, rate, test::pink_noise(rate * 2, 1, 17, 20000)},
      {"speech-like", 1, 16, rate, test::speech_like(rate * 2, 1, rate, 23)},
      {"speech-like stereo", 2, 16, rate, test::speech_like(rate * 2, 2, rate, 29)},
  };
  for (const Case& c : list) {
    test::TempDir dir;
    const AudioSource source = test::msadpcm_source(c.channels, 16, c.rate);
    const test::EncodedStream ours = test::encode_msadpcm_stream(source, test::to_pcm(c.samples, 16));
    const double our_snr = test::snr_db(c.samples, ours.traced);
    const double their_snr = ffmpeg_snr(c, dir);
    std::printf("SNR %-20s kestrel %6.2f dB   ffmpeg adpcm_ms %6.2f dB\n", c.name, our_snr, their_snr);
    // Every case must reach 15 dB, but only the sines are required to beat ffmpeg.
    EXPECT_GT(our_snr, 15.0) << c.name;
    // The predictor search pays off on tonal sound.
    if (std::string(c.name).starts_with("sine")) {
      EXPECT_GT(our_snr, their_snr) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrel
