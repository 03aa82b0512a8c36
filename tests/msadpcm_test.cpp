// The Microsoft ADPCM block encoder: geometry, tables, the bytes of known
// blocks, the predictor trial, and agreement with the format's reference
// decoding arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "msadpcm/msadpcm.h"
#include "support/fatal.h"
#include "support/msadpcm_reference.h"
#include "support/msadpcm_signals.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::msadpcm_source;
using test::Samples;

// Encodes the first block of `samples` and returns its bytes.
Bytes encode_one_block(const AudioSource& source, const Samples& samples) {
  // The result holds every block of the stream, so it is a single block only when the samples fill
  // exactly one.
  return test::encode_msadpcm_stream(source, test::to_pcm(samples, source.bits)).blocks;
}

// The 4-bit code of sample `index` (counting codes from frame 2, channels interleaved).
int32_t code_at(const Bytes& block, int32_t channels, int32_t index) {
  // Each channel's header takes 7 bytes, so the codes start at byte 7 × channels, two to a byte
  // with the even index in the high nibble. For example, mono index 98 (frame 100) is the high
  // nibble of byte 56.
  const uint8_t byte = block[static_cast<size_t>(7 * channels + index / 2)];
  return index % 2 == 0 ? byte >> 4 : byte & 15;
}

TEST(MsAdpcmTables, MatchThePublishedFormat) {
  for (int k = 0; k < kMsAdpcmPredictors; ++k) {
    EXPECT_EQ(msadpcm_coef1[k], test::kPublishedCoef1[k]) << k;
    EXPECT_EQ(msadpcm_coef2[k], test::kPublishedCoef2[k]) << k;
  }
  for (int n = 0; n < 16; ++n) EXPECT_EQ(msadpcm_adaptation[n], test::kPublishedAdaptation[n]) << n;
}

// Block align depends only on the rate: up to 11025 gives 256, up to 22050 gives 512, and anything
// above gives 1024. The frame count follows as (align − 7·ch)·2/ch + 2, for example (256 − 7)·2 +
// 2 = 500 for mono and (256 − 14) + 2 = 244 for stereo. The cases sit on each side of the two rate
// boundaries.
TEST(MsAdpcmGeometry, FollowsTheRate) {
  struct Case {
    int32_t channels, rate;
    uint16_t align;
    int32_t frames;
  };
  const Case cases[] = {
      {1, 8000, 256, 500},   {1, 11025, 256, 500},   {2, 11025, 256, 244},  {1, 11026, 512, 1012},
      {1, 22050, 512, 1012}, {2, 22050, 512, 500},   {1, 22051, 1024, 2036}, {2, 22051, 1024, 1012},
      {2, 44100, 1024, 1012},
  };
  for (const Case& c : cases) {
    const AudioSource source = msadpcm_source(c.channels, 16, c.rate);
    EXPECT_EQ(msadpcm_block_align(source), c.align) << c.channels << " ch " << c.rate;
    EXPECT_EQ(msadpcm_samples_per_block(source), c.frames) << c.channels << " ch " << c.rate;
  }
}

TEST(MsAdpcmBlock, SilenceGivesTheKnownBytes) {
  // This is the header of predictor 0, delta 16 (little-endian 0x10 0x00) and two zero samples,
  // followed by zero codes out to 256 bytes. The 8-bit and 16-bit inputs must give the same bytes.
  Bytes expected = {0, 0x10, 0x00, 0, 0, 0, 0};
  expected.resize(256, 0);
  for (int32_t bits : {16, 8}) {
    const AudioSource source = msadpcm_source(1, bits, 11025);
    EXPECT_EQ(encode_one_block(source, Samples(500, 0)), expected) << bits << "-bit";
  }
}

TEST(MsAdpcmBlock, ConstantSoundChoosesPredictorZero) {
  // Predictors 0, 1 and 3 all predict a constant exactly; the lowest wins.
  for (int32_t channels : {1, 2}) {
    const AudioSource source = msadpcm_source(channels, 16, 22050);
    const int32_t frames = msadpcm_samples_per_block(source);
    const Bytes block = encode_one_block(source, Samples(static_cast<size_t>(frames * channels), 1000));
    ASSERT_EQ(block.size(), 512u);
    test::ByteWriter header;
    for (int32_t ch = 0; ch < channels; ++ch) header.u8(0);
    for (int32_t ch = 0; ch < channels; ++ch) header.le16(16);
    for (int32_t ch = 0; ch < 2 * channels; ++ch) header.le16(1000);
    // The expected header is one predictor byte per channel, then a delta of 16 per channel, then
    // two header samples of 1000 per channel. Since the prediction is exact, every code after it
    // is 0.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 7 * channels), header.bytes);
    for (size_t i = static_cast<size_t>(7 * channels); i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
  }
}

TEST(MsAdpcmBlock, QuantisationTruncatesTowardZero) {
  // Silence up to frame 100 keeps every predictor at prediction 0 and delta 16
  // there, so the code of frame 100 is the difference divided by 16.
  struct Case {
    int16_t difference;
    int32_t nibble;
  };
  // Each pair is a difference and its nibble: −17/16 truncates to −1, which is nibble 15; 31/16
  // gives 1; ±15 gives 0. 1000 clamps to 7 and −1000 clamps to −8, which is nibble 8.
  const Case cases[] = {{-17, 15}, {-31, 15}, {31, 1}, {15, 0}, {-15, 0}, {127, 7}, {1000, 7}, {-128, 8}, {-1000, 8}};
  const AudioSource source = msadpcm_source(1, 16, 11025);
  for (const Case& c : cases) {
    Samples samples(500, 0);
    samples[100] = c.difference;
    const test::EncodedStream stream = test::encode_msadpcm_stream(source, test::to_pcm(samples, 16));
    // The index is 98, not 100, because frames 0 and 1 are stored in the header and have no code.
    EXPECT_EQ(code_at(stream.blocks, 1, 98), c.nibble) << c.difference;
    const int32_t code = c.nibble >= 8 ? c.nibble - 16 : c.nibble;
    // With prediction 0 and delta 16, the reconstruction is the signed code times 16; for example,
    // nibble 15 means −1, which gives −16.
    EXPECT_EQ(stream.traced[100], code * 16) << c.difference;
  }
}

TEST(MsAdpcmBlock, EightBitInputIsTheHighByte) {
  // The sound is first cut to what 8 bits can carry, so the 16-bit and 8-bit encodings start from
  // the same values. 2000 stereo frames at 244 to a block give the 8 whole blocks checked below.
  const Samples sound = test::as_encoder_input(test::speech_like(2000, 2, 11025, 7), 8);
  const AudioSource wide = msadpcm_source(2, 16, 11025);
  const AudioSource narrow = msadpcm_source(2, 8, 11025);
  const Bytes from_16 = encode_one_block(wide, sound);
  ASSERT_EQ(from_16.size(), 8u * 256u);
  EXPECT_EQ(encode_one_block(narrow, sound), from_16);
}

TEST(MsAdpcmBlock, StereoChannelsChooseApartLeftInHighNibble) {
  const AudioSource source = msadpcm_source(2, 16, 22050);
  const int32_t frames = msadpcm_samples_per_block(source);
  const Samples tone = test::sine_wave(frames, 1, 22050, 440, 20000);
  Samples samples;
  for (int16_t s : tone) samples.insert(samples.end(), {0, s});
  const Bytes block = encode_one_block(source, samples);
  EXPECT_EQ(block[0], 0);
  EXPECT_NE(block[1], 0);  // a sine is better predicted from two samples than held
  bool right_codes = false;
  // Stereo codes begin at byte 14, after two 7-byte headers. The left channel is silent, so every
  // high nibble must be 0, while right_codes confirms that the right channel actually coded its
  // sine.
  for (size_t i = 14; i < block.size(); ++i) {
    EXPECT_EQ(block[i] >> 4, 0) << i;
    right_codes = right_codes || (block[i] & 15) != 0;
  }
  EXPECT_TRUE(right_codes);
}

// The squared error of the reconstruction when every channel is held to predictor k.
uint64_t forced_error(const AudioSource& source, const Bytes& pcm, const Samples& input, int32_t k, int32_t ch) {
  const Bytes block = test::encode_msadpcm_block_reference(source, pcm.data(), k);
  const std::vector<int16_t> decoded = test::decode_msadpcm_reference(
      block, source.channels, msadpcm_block_align(source), msadpcm_samples_per_block(source));
  uint64_t error = 0;
  // Frames 0 and 1 are exact in the header, so the sum starts at frame 2 and steps by the channel
  // count to stay on channel ch. Each square is shifted right by 7 before it is added, and the
  // test expects the encoder's choice to agree with this scaled sum.
  for (size_t i = static_cast<size_t>(2 * source.channels + ch); i < decoded.size(); i += source.channels) {
    const int64_t d = int64_t{decoded[i]} - input[i];
    error += static_cast<uint64_t>((d * d) >> 7);
  }
  return error;
}

TEST(MsAdpcmBlock, EachChannelTakesItsLeastErrorPredictorLowestOnTies) {
  struct Case {
    const char* name;
    Samples samples;
  };
  const Case cases[] = {
      {"speech", test::speech_like(1012, 2, 22050, 3)},
      {"sines", test::sine_wave(1012, 2, 22050, 300, 25000)},
      {"pink", test::pink_noise(1012, 2, 5, 20000)},
      {"square", test::square_wave(1012, 2, 40)},
  };
  const AudioSource source = msadpcm_source(2, 16, 22050);
  for (const Case& c : cases) {
    const Bytes pcm = test::to_pcm(c.samples, 16);
    const Bytes block = encode_one_block(source, c.samples);
    for (int32_t ch = 0; ch < 2; ++ch) {
      int32_t best = 0;
      uint64_t best_error = forced_error(source, pcm, c.samples, 0, ch);
      for (int32_t k = 1; k < kMsAdpcmPredictors; ++k) {
        const uint64_t error = forced_error(source, pcm, c.samples, k, ch);
        // The strict < keeps the lowest predictor when two predictors tie.
        if (error < best_error) {
          best = k;
          best_error = error;
        }
      }
      EXPECT_EQ(block[static_cast<size_t>(ch)], best) << c.name << " channel " << ch;
    }
  }
}

TEST(MsAdpcmBlock, MatchesThePlainReferenceEncoder) {
  for (int32_t channels : {1, 2}) {
    for (int32_t bits : {8, 16}) {
      const AudioSource source = msadpcm_source(channels, bits, 22050);
      const int32_t frames = msadpcm_samples_per_block(source);
      Samples samples = test::speech_like(frames * 3, channels, 22050, 11);
      const Samples noise = test::pink_noise(frames * 3, channels, 2, 30000);
      samples.insert(samples.end(), noise.begin(), noise.end());
      const Samples square = test::square_wave(frames * 2, channels, 6);
      samples.insert(samples.end(), square.begin(), square.end());
      const Bytes pcm = test::to_pcm(samples, bits);
      const Bytes blocks = test::encode_msadpcm_stream(source, pcm).blocks;
      const size_t block_pcm = static_cast<size_t>(frames * source.frame_size());
      const size_t align = msadpcm_block_align(source);
      ASSERT_EQ(blocks.size(), 8 * align);
      // The eight blocks cover speech, then pink noise, then squares (3 + 3 + 2 blocks' worth).
      // Each block is encoded by the reference from its own PCM offset alone.
      for (size_t b = 0; b < 8; ++b) {
        const Bytes expected = test::encode_msadpcm_block_reference(source, pcm.data() + b * block_pcm);
        EXPECT_EQ(Bytes(blocks.begin() + static_cast<long>(b * align), blocks.begin() + static_cast<long>((b + 1) * align)),
                  expected)
            << channels << " ch " << bits << "-bit block " << b;
      }
    }
  }
}

// A smooth sine with a full-scale burst near its end: the chosen predictor's
// delta adapts past 32767 inside the burst and is used again after it.
Samples sine_with_burst(int32_t frames, int32_t burst, int32_t tail) {
  Samples s;
  for (int32_t f = 0; f < frames; ++f) {
    // For 500, 7 and 2, the burst fills frames 491 to 497. The last two frames go back to the
    // sine, so the widened delta is used again after the burst.
    if (f >= frames - burst - tail && f < frames - tail)
      s.push_back(f % 3 == 0 ? int16_t{32767} : int16_t{-32768});
    else
      s.push_back(static_cast<int16_t>(std::lround(30000 * std::sin(2 * std::numbers::pi * 60 * f / 11025.0))));
  }
  return s;
}

TEST(MsAdpcmBlock, ReconstructionFollowsAWideDelta) {
  const AudioSource source = msadpcm_source(1, 16, 11025);
  const test::EncodedStream stream = test::encode_msadpcm_stream(source, test::to_pcm(sine_with_burst(500, 7, 2), 16));
  int32_t widest = 0;
  const std::vector<int16_t> decoded = test::decode_msadpcm_reference(stream.blocks, 1, 256, 500, &widest);
  // The reference decoder reports the widest delta it met, which shows that the delta really did
  // pass 16 bits.
  EXPECT_GT(widest, 32767);
  EXPECT_EQ(decoded, stream.traced);
}

TEST(MsAdpcmBlock, ReferenceDecodingEqualsTheEncodersReconstruction) {
  for (int32_t channels : {1, 2}) {
    for (int32_t rate : {11025, 22050, 44100}) {
      const AudioSource source = msadpcm_source(channels, 16, rate);
      Samples samples = test::speech_like(rate, channels, rate, 1);
      const Samples square = test::square_wave(rate / 2, channels, 2);
      samples.insert(samples.end(), square.begin(), square.end());
      const test::EncodedStream stream = test::encode_msadpcm_stream(source, test::to_pcm(samples, 16));
      // This guards the comparison below against two empty results that would match trivially.
      ASSERT_GT(stream.frames, 0);
      EXPECT_EQ(test::decode_msadpcm_reference(stream.blocks, channels, msadpcm_block_align(source),
                                               msadpcm_samples_per_block(source)),
                stream.traced)
          << channels << " ch " << rate;
    }
  }
}

TEST(MsAdpcmSupport, RefusesWhatItCannotCode) {
  struct Case {
    int32_t channels, bits;
    const char* message;
  };
  const Case cases[] = {
      {1, 16, nullptr},
      {2, 8, nullptr},
      {0, 16, "-msadpcm needs mono or stereo sound"},
      {3, 16, "-msadpcm needs mono or stereo sound"},
      {6, 8, "-msadpcm needs mono or stereo sound"},
      {1, 24, "-msadpcm needs 8-bit or 16-bit sound"},
      {2, 4, "-msadpcm needs 8-bit or 16-bit sound"},
  };
  for (const Case& c : cases) {
    const char* message = msadpcm_unsupported(msadpcm_source(c.channels, c.bits, 22050));
    // The function returns null when the input is supported, and otherwise the message text.
    if (c.message == nullptr)
      EXPECT_EQ(message, nullptr) << c.channels << " ch " << c.bits;
    else
      EXPECT_STREQ(message, c.message) << c.channels << " ch " << c.bits;
  }
}

TEST(MsAdpcmBlock, AShortWriteEndsTheRun) {
  const AudioSource source = msadpcm_source(1, 16, 11025);
  const Bytes pcm = test::to_pcm(Samples(500, 0), 16);
  // Every write to /dev/full fails. Turning off buffering makes the failure happen inside
  // encode_msadpcm_block rather than later at fclose.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FATAL(encode_msadpcm_block(source, full, pcm.data()), "^kestrel: write error\\.\n$");
  std::fclose(full);
}

}  // namespace
}  // namespace kestrel
