// The product's Microsoft ADPCM encoder, shaped for speed, against the plain
// reference encoder in tests/support, block by block, on many random and edge
// inputs at every block size, mono and stereo, 8-bit and 16-bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "msadpcm/msadpcm.h"
#include "support/msadpcm_reference.h"
#include "support/msadpcm_signals.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::Samples;

// The ways the product encodes: the plain trial and, where the processor has
// them, the vector lanes; on one thread and shared out among helpers, with the
// caller (encode) or by the helpers alone (start, then wait).
struct Way {
  bool lanes;
  int32_t threads;
  bool started;
};

std::vector<Way> product_ways() {
  std::vector<Way> ways;
  for (bool lanes : {false, true}) {
    if (lanes && !msadpcm_lanes_available()) continue;
    for (int32_t threads : {1, 2, 4})
      for (bool started : {false, true}) ways.push_back({lanes, threads, started});
  }
  return ways;
}

// Encodes the whole PCM through the product, one block at a time and as whole
// chunks every way, and compares every block with the reference encoder's.
void expect_same_as_reference(const AudioSource& source, const Bytes& pcm, const std::string& what) {
  const int32_t frames = msadpcm_samples_per_block(source);
  const size_t block_pcm = static_cast<size_t>(frames * source.frame_size());
  const size_t align = msadpcm_block_align(source);
  const auto block_count = static_cast<int32_t>(pcm.size() / block_pcm);
  std::vector<std::pair<std::string, Bytes>> encodings;
  encodings.emplace_back("one block at a time", test::encode_msadpcm_stream(source, pcm).blocks);
  for (const Way& way : product_ways()) {
    MsAdpcmEncoder encoder(source, way.threads, way.lanes);
    Bytes blocks(static_cast<size_t>(block_count) * align);
    if (way.started) {
      encoder.start(pcm.data(), block_count, blocks.data());
      encoder.wait();
    } else {
      encoder.encode(pcm.data(), block_count, blocks.data());
    }
    encodings.emplace_back(std::string(way.lanes ? "lanes" : "plain") + " on " + std::to_string(way.threads) +
                               " threads" + (way.started ? ", started" : ""),
                           blocks);
  }
  for (size_t b = 0; b < static_cast<size_t>(block_count); ++b) {
    const Bytes expected = test::encode_msadpcm_block_reference(source, pcm.data() + b * block_pcm);
    for (const auto& [way, blocks] : encodings) {
      ASSERT_EQ(blocks.size(), static_cast<size_t>(block_count) * align) << what << ", " << way;
      const Bytes actual(blocks.begin() + static_cast<long>(b * align), blocks.begin() + static_cast<long>((b + 1) * align));
      ASSERT_EQ(actual, expected) << what << " block " << b << ", " << way;
    }
  }
}

Samples random_samples(int32_t count, std::mt19937& random, int32_t amplitude) {
  std::uniform_int_distribution<int32_t> value(-amplitude - 1, amplitude);
  Samples s(static_cast<size_t>(count));
  for (int16_t& v : s) v = static_cast<int16_t>(value(random));
  return s;
}

struct Layout {
  int32_t channels;
  int32_t bits;
  int32_t rate;  // picks the block size: 256, 512 or 1024 bytes
};

const Layout kLayouts[] = {{1, 16, 8000},  {2, 16, 8000},  {1, 8, 11025}, {2, 8, 11025},
                           {1, 16, 22050}, {2, 16, 22050}, {1, 8, 44100}, {2, 16, 44100}};

std::string name_of(const Layout& l, const char* signal) {
  return std::string(signal) + " " + std::to_string(l.channels) + " ch " + std::to_string(l.bits) + "-bit " +
         std::to_string(l.rate) + " Hz";
}

TEST(MsAdpcmEquivalence, RandomSoundAtEveryLoudness) {
  std::mt19937 random(31337);
  for (const Layout& l : kLayouts) {
    const AudioSource source = test::msadpcm_source(l.channels, l.bits, l.rate);
    const int32_t samples = msadpcm_samples_per_block(source) * l.channels * 6;
    for (int32_t amplitude : {0, 1, 100, 4000, 32767}) {
      const Bytes pcm = test::to_pcm(random_samples(samples, random, amplitude), l.bits);
      expect_same_as_reference(source, pcm, name_of(l, "random") + " amplitude " + std::to_string(amplitude));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(MsAdpcmEquivalence, SilenceSquaresAndSpeech) {
  for (const Layout& l : kLayouts) {
    const AudioSource source = test::msadpcm_source(l.channels, l.bits, l.rate);
    const int32_t frames = msadpcm_samples_per_block(source) * 4;
    const Samples silence(static_cast<size_t>(frames * l.channels), 0);
    expect_same_as_reference(source, test::to_pcm(silence, l.bits), name_of(l, "silence"));
    // Full-scale squares drive the delta past 16 bits and the codes into both clamps.
    for (int32_t period : {1, 2, 3, 7, 64}) {
      expect_same_as_reference(source, test::to_pcm(test::square_wave(frames, l.channels, period), l.bits),
                               name_of(l, "square") + " period " + std::to_string(period));
    }
    expect_same_as_reference(source, test::to_pcm(test::speech_like(frames, l.channels, l.rate, 5), l.bits),
                             name_of(l, "speech"));
    expect_same_as_reference(source, test::to_pcm(test::pink_noise(frames, l.channels, 9, 32000), l.bits),
                             name_of(l, "pink noise"));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kestrel
