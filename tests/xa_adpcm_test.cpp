/*
 * Checks an XA ADPCM decoder: how a group's header bytes pick each unit's shift and prediction
 * filter, where each unit's 4-bit samples sit, the exact arithmetic of prediction, clamping and
 * history, and the warning when a parameter's two copies disagree. It also checks a block decoder
 * that chains units per channel. Test helpers build groups from one parameter and nibble value,
 * encode a unit from PCM, and write 80-bit extended numbers. Expected values come from hand traces
 * or from the unit decoder itself. The last tests convert those extended numbers, as used for a
 * sample rate, to double.
 */
#include "audio/xa_adpcm.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::xa_group;

// Prefills every slot with 12345 so an unwritten sample shows up. s1 is the previous sample and s2
// the one before it, the same order the block test carries its history in.
std::vector<int16_t> decode(const Bytes& group, int unit, int32_t s1, int32_t s2) {
  std::vector<int16_t> samples(kXaUnitSamples, 12345);
  EXPECT_EQ(decode_xa_unit(group.data(), samples.data(), unit, s1, s2), kXaUnitSamples);
  return samples;
}

TEST(XaAdpcm, AllZeroGroupDecodesToSilenceInEveryUnit) {
  const Bytes group(kXaGroupBytes, 0);
  for (int unit = 0; unit < kXaUnitsPerGroup; ++unit)
    EXPECT_EQ(decode(group, unit, 0, 0), std::vector<int16_t>(kXaUnitSamples, 0)) << unit;
}

TEST(XaAdpcm, NibblesAreSignedAndPlacedByUnit) {
  // Sample i of every unit holds (i + unit) mod 16, so each unit reads its own nibble.
  Bytes group = xa_group(0x0C, 0);
  for (int i = 0; i < kXaUnitSamples; ++i)
    for (int byte = 0; byte < 4; ++byte) {
      // Sample i fills bytes 16+4i to 19+4i, and unit u takes byte u/2: the low nibble for even u,
      // the high nibble for odd u. E.g. i=0, unit 3 reads byte 17's high nibble, (0+2+1)%16 = 3.
      const int low = (i + 2 * byte) % 16, high = (i + 2 * byte + 1) % 16;
      group[static_cast<size_t>(16 + 4 * i + byte)] = static_cast<uint8_t>(low | (high << 4));
    }
  for (int unit = 0; unit < kXaUnitsPerGroup; ++unit) {
    const std::vector<int16_t> samples = decode(group, unit, 0, 0);
    for (int i = 0; i < kXaUnitSamples; ++i) {
      const int n = (i + unit) % 16;
      // Nibbles 8 to 15 read as negative: 15 is -1 and 8 is -8.
      EXPECT_EQ(xa_nibble(group.data(), unit, i), n < 8 ? n : n - 16);
      EXPECT_EQ(samples[static_cast<size_t>(i)], n < 8 ? n : n - 16) << unit << " " << i;
    }
  }
}

struct DecodeCase {
  const char* name;
  // The high nibble picks the filter and the low nibble the range, as the table test below spells
  // out.
  uint8_t parameter;
  uint8_t nibble;
  int32_t s1;
  int32_t s2;
  std::vector<int16_t> first;  // the first samples expected
};

// Filter 1 weights s1 by 240/256, and the division truncates: 1000*240/256 = 937.5 gives 937, then
// 937 gives 878. Range 0 with nibble 8 is -8 shifted left by 12, which is -32768.
TEST(XaAdpcm, WorkedValues) {
  const DecodeCase cases[] = {
      {"range 0 shifts by 12", 0x00, 7, 0, 0, {28672, 28672}},
      {"range 0 reaches the bottom", 0x00, 8, 0, 0, {-32768, -32768}},
      {"filter 1 decays", 0x1C, 0, 1000, 0, {937, 878, 823}},
      {"filter 1 truncates toward zero", 0x1C, 0, -1, 0, {0, 0}},
      {"only the low 16 bits of history count", 0x1C, 0, 0x10000 + 1000, 0x70000, {937, 878, 823}},
      {"filter 2 clamps high", 0x20, 7, 32767, 0, {32767, 32767}},
      {"filter 2 clamps low", 0x20, 8, -32768, 0, {-32768, -32768}},
      // 1*460 + 3*(-208) = -164: divided as a whole gives 0, a shift would give -1.
      {"filter 2 divides the sum as a whole", 0x2C, 0, 1, 3, {0}},
      {"filter 3", 0x3C, 1, 1000, 500, {1 + (1000 * 392 - 500 * 220) / 256}},
      {"range 13 decodes unscaled", 0x0D, 7, 0, 0, {7, 7}},
      {"range 15 decodes unscaled", 0x0F, 9, 0, 0, {-7, -7}},
      {"filter 5 decodes without prediction", 0x5C, 1, 30000, 30000, {1, 1}},
      {"filter 15 decodes without prediction", 0xFC, 2, -5000, 7000, {2, 2}},
  };
  for (const DecodeCase& c : cases) {
    // Every case decodes unit 3, with the case's s1 and s2 as starting history.
    const std::vector<int16_t> samples = decode(xa_group(c.parameter, c.nibble), 3, c.s1, c.s2);
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(samples[i], c.first[i]) << c.name << " sample " << i;
  }
}

TEST(XaAdpcm, ShiftAndFilterStayInsideTheirTables) {
  for (int parameter = 0; parameter < 256; ++parameter) {
    const Bytes group = xa_group(static_cast<uint8_t>(parameter), 0);
    // E.g. parameter 0x5D is range 13 and number 5, which give shift 0 and filter 0: values past
    // the tables fall back to 0.
    const int shift = xa_shift(group.data(), 0);
    const int filter = xa_filter(group.data(), 0);
    const int range = parameter & 0x0F, number = parameter >> 4;
    EXPECT_EQ(shift, range <= 12 ? 12 - range : 0) << parameter;
    EXPECT_EQ(filter, number <= 3 ? number : 0) << parameter;
  }
}

struct CopyCase {
  int damaged_byte;  // the byte given a different value
  int unit;
  bool warns;
  int16_t first_sample;  // with nibble 1: the used parameter's range decides
};

// Unit u decodes with byte 4+u. Its other copy is byte u for units 0 to 3 and byte u+8 for units 4
// to 7, and a mismatch between the two warns.
TEST(XaAdpcm, ParameterCopiesAreComparedAndTheUsedByteIsFourPlusUnit) {
  // Every parameter is 0x0C (shift 0); the damaged byte is 0x0B (shift 1).
  const CopyCase cases[] = {
      {0, 0, true, 1},   // first copy of unit 0 differs: warn, decode with byte 4
      {4, 0, true, 2},   // second copy of unit 0 differs: warn, decode with it
      {4, 1, false, 1},  // byte 4 belongs to unit 0 only
      {8, 4, true, 2},   // unit 4 decodes with its first copy, byte 8
      {12, 4, true, 1},  // its second copy, byte 12, is only compared
      {9, 5, true, 2},
      {9, 1, false, 1},  // byte 9 is not a parameter of unit 1
      {3, 3, true, 1},
      {7, 3, true, 2},
  };
  for (const CopyCase& c : cases) {
    Bytes group = xa_group(0x0C, 1);
    group[static_cast<size_t>(c.damaged_byte)] = 0x0B;
    int16_t samples[kXaUnitSamples];
    testing::internal::CaptureStderr();
    decode_xa_unit(group.data(), samples, c.unit, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.warns ? kXaParameterWarning : "") << "byte " << c.damaged_byte << " unit " << c.unit;
    // first_sample shows which copy was used: nibble 1 decodes to 1 under 0x0C and to 2 under
    // 0x0B.
    EXPECT_EQ(samples[0], c.first_sample) << "byte " << c.damaged_byte << " unit " << c.unit;
  }
}

TEST(XaAdpcm, WarningComesOncePerDamagedUnit) {
  Bytes group = xa_group(0x0C, 0);
  // Bytes 0 to 3 and 12 to 15 are the compared copies, so every unit warns while bytes 4 to 11,
  // the copies actually used, stay intact.
  for (int b = 0; b < 4; ++b) group[static_cast<size_t>(b)] = 0x12;      // units 0..3
  for (int b = 12; b < 16; ++b) group[static_cast<size_t>(b)] = 0x12;    // units 4..7
  int16_t samples[kXaUnitSamples];
  testing::internal::CaptureStderr();
  // Decoding each unit exactly once must give exactly one warning per unit.
  for (int unit = 0; unit < kXaUnitsPerGroup; ++unit) decode_xa_unit(group.data(), samples, unit, 0, 0);
  std::string expected;
  for (int unit = 0; unit < kXaUnitsPerGroup; ++unit) expected += kXaParameterWarning;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST(XaAdpcm, EncoderRoundTripStaysClose) {
  Bytes group(kXaGroupBytes, 0);
  int16_t input[kXaUnitSamples];
  // A sine of amplitude 3000 advancing 0.3 radians per sample. The decoded result may differ from
  // it by up to 150 per sample.
  for (int i = 0; i < kXaUnitSamples; ++i) input[i] = static_cast<int16_t>(std::lround(3000 * std::sin(0.3 * i)));
  test::XaHistory history;
  test::encode_xa_unit(group.data(), 2, input, history);
  const std::vector<int16_t> out = decode(group, 2, 0, 0);
  for (int i = 0; i < kXaUnitSamples; ++i) EXPECT_NEAR(out[static_cast<size_t>(i)], input[i], 150) << i;
  // The encoder's history must equal the decoder's last two samples, so both would start a
  // following unit from the same s1 and s2.
  EXPECT_EQ(history.s1, out[27]);
  EXPECT_EQ(history.s2, out[26]);
}

struct RateCase {
  // Ten big-endian bytes: a sign bit and a 15-bit exponent biased by 16383, then a 64-bit mantissa
  // whose top bit is explicit.
  std::array<uint8_t, 10> bytes;
  double value;
  bool fits;
};

// The block decoder against the unit decoder run by hand: units in order, the
// history of each channel carried from unit to unit and from block to block,
// stereo interleaved left first, samples little-endian.
TEST(XaAdpcm, BlockDecoderInterleavesUnitsAndCarriesHistoryAcrossBlocks) {
  Bytes blocks(2 * kXaBlockBytes);
  // A fixed linear congruential sequence makes the random blocks repeatable.
  uint32_t seed = 7;
  for (uint8_t& b : blocks) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  // Random bytes make parameter copies disagree, so the warnings are captured and discarded at the
  // end.
  testing::internal::CaptureStderr();  // random parameter copies disagree
  for (int32_t channels : {1, 2}) {
    XaDecoder decoder;
    // Shared across both blocks, which mirrors the state the decoder keeps between decode_block
    // calls.
    std::vector<int16_t> history[2] = {{0, 0}, {0, 0}};  // last sample, the one before
    for (int b = 0; b < 2; ++b) {
      // The 0xEE fill exposes any output byte left unwritten. The call must return
      // 2*kXaSamplesPerBlock for mono and for stereo alike.
      Bytes pcm(2 * kXaSamplesPerBlock, 0xEE);
      ASSERT_EQ(decoder.decode_block(blocks.data() + b * kXaBlockBytes, channels, pcm.data()), 2 * kXaSamplesPerBlock);
      size_t at = 0;
      for (int g = 0; g < kXaGroupsPerBlock; ++g) {
        const Bytes group(blocks.begin() + b * kXaBlockBytes + g * kXaGroupBytes,
                          blocks.begin() + b * kXaBlockBytes + (g + 1) * kXaGroupBytes);
        // In stereo, even units are left and odd units are right, each with its own history. Mono
        // chains every unit through history[0].
        for (int unit = 0; unit < kXaUnitsPerGroup; unit += channels) {
          std::vector<int16_t> expected[2];
          for (int c = 0; c < channels; ++c) {
            expected[c] = decode(group, unit + c, history[c][0], history[c][1]);
            history[c] = {expected[c][27], expected[c][26]};
          }
          for (int i = 0; i < kXaUnitSamples; ++i)
            for (int c = 0; c < channels; ++c, at += 2)
              ASSERT_EQ(static_cast<int16_t>(test::le16_at(pcm, at)), expected[c][static_cast<size_t>(i)])
                  << channels << " channels, block " << b << " group " << g << " unit " << unit + c;
        }
      }
    }
  }
  testing::internal::GetCapturedStderr();
}

TEST(XaAdpcm, ExtendedRateConversion) {
  // 0x400C is exponent 13 after the bias, and mantissa 0xAC44 is 44100/32768, so 2^13*44100/32768
  // = 11025; a low byte of 0x47 adds 3/4. 0x43FE is 2^1023, the largest power a double holds, and
  // 0x3C01 is 2^-1022, the smallest normal one. One step past either end, zero, and infinity are
  // all reported as not fitting.
  const RateCase cases[] = {
      {{0x40, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 11025.0, true},
      {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.5, true},
      {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0, true},
      {{0x40, 0x0C, 0xAC, 0x47, 0, 0, 0, 0, 0, 0}, 11025.75, true},
      {{0xC0, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -11025.0, true},
      // The last two mantissa bytes are never read.
      {{0x40, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0xFF, 0xFF}, 11025.0, true},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0, false},
      {{0x43, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0x1p1023, true},
      {{0x43, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0, false},   // 2^1024
      {{0x3C, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0x1p-1022, true},
      {{0x3C, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0, false},   // 2^-1023
      {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0, false},   // infinity
  };
  // Only values reported as fitting are converted and compared.
  for (const RateCase& c : cases) {
    EXPECT_EQ(aiff_extended_fits_double(c.bytes.data()), c.fits) << c.value;
    if (c.fits) {
      EXPECT_EQ(aiff_extended_to_double(c.bytes.data()), c.value);
    }
  }
  // Casting to int32_t truncates: 11025.75 becomes 11025 and 0.5 becomes 0.
  EXPECT_EQ(static_cast<int32_t>(aiff_extended_to_double(cases[3].bytes.data())), 11025);
  EXPECT_EQ(static_cast<int32_t>(aiff_extended_to_double(cases[1].bytes.data())), 0);
}

TEST(XaAdpcm, TestWriterExtendedBytesMatchTheFileForm) {
  // The helper's bytes for 11025 must match the file form spelled out by hand, and each listed
  // rate must come back exactly through the decoder.
  EXPECT_EQ(test::extended_bytes(11025.0), (std::array<uint8_t, 10>{0x40, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  for (double rate : {8000.0, 22050.0, 37800.0, 44100.0, 11025.75, 0.5})
    EXPECT_EQ(aiff_extended_to_double(test::extended_bytes(rate).data()), rate);
}

}  // namespace
}  // namespace kestrel
