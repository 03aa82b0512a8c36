// The product's XA-ADPCM decoder, shaped for speed, against the plain reference
// decoder in tests/support: both must give the same samples for any group and
// any history, including parameter bytes no encoder writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/xa_adpcm.h"
#include "support/xa_reference.h"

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

}  // namespace
}  // namespace kestrel
