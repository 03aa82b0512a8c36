// The product's XA-ADPCM decoder, shaped for speed, against the plain reference
// decoder in tests/support: both must give the same samples for any group and
// any history, including parameter bytes no encoder writes; and the decoder in
// vector lanes against the plain one, block runs at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/xa_adpcm.h"
#include "audio/xa_lanes.h"
#include "support/xa_reference.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using Group = std::vector<uint8_t>;

struct History {
  int32_t s1;
  int32_t s2;
};

// Compares every unit alone and every stereo pair against the reference.
void expect_same_as_reference(const Group& group, History left, History right, const std::string& what) {
  for (int unit = 0; unit < kXaUnitsPerGroup; ++unit) {
    int16_t expected[kXaUnitSamples];
    int16_t actual[kXaUnitSamples];
    test::decode_xa_unit_reference(group.data(), expected, unit, left.s1, left.s2);
    decode_xa_unit(group.data(), actual, unit, left.s1, left.s2);
    for (int i = 0; i < kXaUnitSamples; ++i)
      ASSERT_EQ(actual[i], expected[i]) << what << ": unit " << unit << " sample " << i;
  }
  for (int unit = 0; unit < kXaUnitsPerGroup; unit += 2) {
    int16_t expected_left[kXaUnitSamples];
    int16_t expected_right[kXaUnitSamples];
    int16_t actual_left[kXaUnitSamples];
    int16_t actual_right[kXaUnitSamples];
    test::decode_xa_unit_reference(group.data(), expected_left, unit, left.s1, left.s2);
    test::decode_xa_unit_reference(group.data(), expected_right, unit + 1, right.s1, right.s2);
    decode_xa_unit_pair(group.data(), unit, actual_left, left.s1, left.s2, actual_right, right.s1, right.s2);
    for (int i = 0; i < kXaUnitSamples; ++i) {
      ASSERT_EQ(actual_left[i], expected_left[i]) << what << ": pair " << unit << " left sample " << i;
      ASSERT_EQ(actual_right[i], expected_right[i]) << what << ": pair " << unit << " right sample " << i;
    }
  }
}

Group random_group(std::mt19937& random) {
  Group group(kXaGroupBytes);
  for (uint8_t& b : group) b = static_cast<uint8_t>(random());
  return group;
}

History random_history(std::mt19937& random) {
  // Any 32-bit values: only their low 16 bits may count.
  return {static_cast<int32_t>(random()), static_cast<int32_t>(random())};
}

TEST(XaAdpcmEquivalence, RandomGroupsWithEveryParameterByte) {
  // Random parameter bytes cover filters 4..15, ranges 13..15 and copies that disagree.
  std::mt19937 random(20240611);
  testing::internal::CaptureStderr();  // the copies disagree at random: warnings by the thousand
  for (int n = 0; n < 20000 && !HasFatalFailure(); ++n) {
    const Group group = random_group(random);
    expect_same_as_reference(group, random_history(random), random_history(random), "random " + std::to_string(n));
  }
  testing::internal::GetCapturedStderr();
}

TEST(XaAdpcmEquivalence, EveryParameterByteAtFullScale) {
  // Full-scale squares: runs of the largest positive and negative nibbles, which
  // drive the predicting filters into both clamps, under every parameter byte.
  const int32_t histories[] = {0, 32767, -32768, 0x17FFF, -1};
  for (int parameter = 0; parameter < 256; ++parameter) {
    for (int run : {1, 3, 7, 28}) {
      Group group(kXaGroupBytes, static_cast<uint8_t>(parameter));
      for (int i = 0; i < kXaUnitSamples; ++i)
        for (int b = 0; b < 4; ++b) group[static_cast<size_t>(16 + 4 * i + b)] = (i / run) % 2 == 0 ? 0x77 : 0x88;
      for (int32_t h : histories) {
        expect_same_as_reference(group, {h, -h}, {-h, h},
                                 "parameter " + std::to_string(parameter) + " run " + std::to_string(run));
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(XaAdpcmEquivalence, SilenceAndSmallSteps) {
  std::mt19937 random(7);
  for (int parameter = 0; parameter < 256; ++parameter) {
    Group silence(kXaGroupBytes, 0);
    for (int b = 0; b < 16; ++b) silence[static_cast<size_t>(b)] = static_cast<uint8_t>(parameter);
    expect_same_as_reference(silence, {0, 0}, {0, 0}, "silence " + std::to_string(parameter));
    expect_same_as_reference(silence, random_history(random), random_history(random), "decay " + std::to_string(parameter));
    Group small = silence;
    for (int i = 16; i < kXaGroupBytes; ++i) small[static_cast<size_t>(i)] = static_cast<uint8_t>(random() & 0x11);
    expect_same_as_reference(small, {1, -1}, {-1, 1}, "small " + std::to_string(parameter));
    if (HasFatalFailure()) return;
  }
}

TEST(XaAdpcmEquivalence, PairWarnsAsTwoSingleUnitsDo) {
  std::mt19937 random(99);
  for (int n = 0; n < 200; ++n) {
    const Group group = random_group(random);  // copies disagree at random
    for (int unit = 0; unit < kXaUnitsPerGroup; unit += 2) {
      int16_t left[kXaUnitSamples];
      int16_t right[kXaUnitSamples];
      testing::internal::CaptureStderr();
      decode_xa_unit(group.data(), left, unit, 0, 0);
      decode_xa_unit(group.data(), right, unit + 1, 0, 0);
      const std::string singles = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      decode_xa_unit_pair(group.data(), unit, left, 0, 0, right, 0, 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), singles) << "group " << n << " unit " << unit;
    }
  }
}

// Blocks of random bytes: every parameter byte (unknown filters, ranges
// above 12, copies that disagree) and every nibble, clamping often.
std::vector<uint8_t> random_blocks(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> blocks(static_cast<size_t>(count) * kXaBlockBytes);
  for (uint8_t& b : blocks) b = static_cast<uint8_t>(random());
  return blocks;
}

// Encoded sound: two tones, as real sound moves, with every filter in use.
std::vector<uint8_t> tone_blocks(int count, int channels) {
  std::vector<int16_t> pcm(static_cast<size_t>(count) * kXaSamplesPerBlock);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i / static_cast<size_t>(channels));
    pcm[i] = static_cast<int16_t>(9000 * std::sin(0.031 * t) + 4000 * std::sin(0.17 * t + static_cast<double>(i % 2)));
  }
  return test::encode_xa_blocks(pcm, channels);
}

// The lanes, then the rest plainly, against the whole run plainly: the same
// PCM and the same history left, whatever the guesses came to. With no groups
// decoded ahead, a guessed start from silence is wrong for almost every
// segment, so the repair is met on every run.
TEST(XaLanes, SameBytesAndHistoryAsThePlainDecoder) {
  if (!xa_lanes_available()) GTEST_SKIP() << "this processor has no lanes for the decoder";
  struct Case {
    const char* name;
    int channels;
    std::vector<uint8_t> blocks;
    int32_t warm;
    int16_t h1, h2;       // the history the run starts from
    bool some_redecoded;  // at least one segment's guess must have been wrong
  };
  const Case cases[] = {
      {"random stereo", 2, random_blocks(32, 1), kXaWarmGroups, 0, 0, false},
      {"random mono", 1, random_blocks(32, 2), kXaWarmGroups, 0, 0, false},
      {"random stereo, from a history", 2, random_blocks(9, 3), kXaWarmGroups, -20000, 31000, false},
      {"tones stereo", 2, tone_blocks(32, 2), kXaWarmGroups, 0, 0, false},
      {"tones mono, odd length", 1, tone_blocks(21, 1), kXaWarmGroups, 0, 0, false},
      {"tones stereo, no warm-up", 2, tone_blocks(32, 2), 0, 0, 0, true},
      {"tones mono, no warm-up", 1, tone_blocks(32, 1), 0, 5, -5, true},
      {"random stereo, no warm-up", 2, random_blocks(12, 4), 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    const auto count = static_cast<int32_t>(c.blocks.size() / kXaBlockBytes);
    const int64_t groups = int64_t{count} * kXaGroupsPerBlock;
    XaDecoder plain;
    for (int ch : {0, 1}) plain.set_history(ch, c.h1, c.h2);
    XaDecoder lanes = plain;
    std::vector<uint8_t> expected(static_cast<size_t>(count) * kXaSamplesPerBlock * 2);
    std::vector<uint8_t> got(expected.size());
    plain.decode_groups_quietly(c.blocks.data(), 0, groups, c.channels, expected.data());
    const XaLanesDone done = decode_xa_groups_in_lanes(lanes, c.blocks.data(), groups, c.channels, got.data(), c.warm);
    ASSERT_GT(done.groups, groups - done.segments) << c.name;
    lanes.decode_groups_quietly(c.blocks.data(), done.groups, groups - done.groups, c.channels, got.data());
    EXPECT_TRUE(got == expected) << c.name;
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(lanes.h1(ch), plain.h1(ch)) << c.name;
      EXPECT_EQ(lanes.h2(ch), plain.h2(ch)) << c.name;
    }
    if (c.some_redecoded) {
      EXPECT_GT(done.redecoded, 0) << c.name;
    }
  }
}

// The quiet block decoder gives decode_block's bytes, in lanes or not, and
// prints nothing; xa_damaged_units counts the warnings decode_block prints.
TEST(XaLanes, QuietBlocksAreTheBlocksWithoutTheirWarnings) {
  for (int channels : {1, 2}) {
    for (int count : {1, 3, 40}) {
      const std::vector<uint8_t> blocks = random_blocks(count, static_cast<uint32_t>(10 * count + channels));
      XaDecoder one_by_one;
      XaDecoder quiet;
      std::vector<uint8_t> expected(static_cast<size_t>(count) * kXaSamplesPerBlock * 2);
      std::vector<uint8_t> got(expected.size());
      int damaged = 0;
      testing::internal::CaptureStderr();
      for (int b = 0; b < count; ++b) {
        const uint8_t* block = blocks.data() + static_cast<size_t>(b) * kXaBlockBytes;
        one_by_one.decode_block(block, channels, expected.data() + static_cast<size_t>(b) * kXaSamplesPerBlock * 2);
        damaged += xa_damaged_units(block);
      }
      const std::string warnings = testing::internal::GetCapturedStderr();
      testing::internal::CaptureStderr();
      EXPECT_EQ(quiet.decode_blocks_quietly(blocks.data(), count, channels, got.data()),
                static_cast<int32_t>(got.size()));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << channels << " channels, " << count << " blocks";
      EXPECT_TRUE(got == expected) << channels << " channels, " << count << " blocks";
      std::string expected_warnings;
      for (int i = 0; i < damaged; ++i) expected_warnings += kXaParameterWarning;
      EXPECT_GT(damaged, 0);
      EXPECT_EQ(warnings, expected_warnings) << channels << " channels, " << count << " blocks";
    }
  }
}

}  // namespace
}  // namespace kestrel
