// What the ADX and XA-ADPCM decoders' vector lanes share (audio/adx_lanes.h,
// audio/xa_lanes.h): a run of groups cut into segments decoded side by side,
// every segment but the first from a guessed history, and the guesses
// settled afterwards; and the AVX2 steps both decoders take. x86 only: the
// including files use it only where KESTREL_LANES is defined.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KESTREL_LANES 1
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace kestrel::lanes {

#define KESTREL_LANES_AVX2 __attribute__((target("avx2")))

// Sixteen chains: the 32-bit lanes of two 256-bit vectors. Stereo: lane 2k is
// the left channel of segment k, 2k + 1 its right; mono: lane k is segment k.
inline constexpr int32_t kLanes = 16;
inline constexpr int32_t kVectors = 2;
inline constexpr int32_t kPerVector = 8;
inline constexpr int32_t kVectorBytes = 32;
// The largest PCM of one group: an XA-ADPCM group's 224 samples.
inline constexpr int32_t kMaxGroupPcm = 448;

// How a run of groups is cut: segment k starts its lane at group k * length
// and decodes length + warm groups; its own groups begin at k * length + warm
// (segment 0's at 0: it starts from the decoder's true history). A lane
// reaches any group `length` group steps later than the lane after it, so the
// owner's samples are written last, over the guess.
struct Segments {
  int32_t channels;
  int32_t count;
  int64_t length;
  int32_t warm;

  static Segments cut(int32_t channels, int64_t groups, int32_t warm) {
    const int32_t count = kLanes / channels;
    return {channels, count, (groups - warm) / count, warm};
  }
  // The fewest groups worth cutting, for segments of at least `shortest`.
  static int64_t shortest_run(int32_t channels, int64_t shortest, int32_t warm) {
    return kLanes / channels * shortest + warm;
  }
  int64_t own_start(int32_t k) const { return k == 0 ? 0 : k * length + warm; }
  int64_t end() const { return count * length + warm; }
  int32_t segment_of(int32_t lane) const { return lane / channels; }
  int32_t channel_of(int32_t lane) const { return lane % channels; }
};

// A history per channel: the last sample and the one before.
struct History {
  int16_t h1[2] = {0, 0};
  int16_t h2[2] = {0, 0};
};

// The guessed history of each lane where its segment's own groups begin.
struct Guess {
  int16_t h1[kLanes];
  int16_t h2[kLanes];
};

inline int16_t sample_at(const uint8_t* pcm, int64_t frame, int32_t channels, int32_t channel) {
  const uint8_t* at = pcm + (frame * channels + channel) * 2;
  return static_cast<int16_t>(at[0] | at[1] << 8);
}

// The history of every channel just before frame `frame` of the PCM.
inline History history_before(const uint8_t* pcm, int64_t frame, int32_t channels) {
  History h;
  for (int32_t c = 0; c < channels; ++c) {
    h.h1[c] = sample_at(pcm, frame - 1, channels, c);
    h.h2[c] = sample_at(pcm, frame - 2, channels, c);
  }
  return h;
}

// Checks each guessed segment against the true end of the one before it, in
// order, and decodes it again plainly where the guess was wrong, until the
// plain history meets the guessed one at the end of a group. `plain(history)`
// gives a decoder of single groups, `decode(g, pcm)`, that starts from that
// history. Returns the segments decoded again; `end` gets the history at the
// end of the run.
template <typename Plain>
int32_t settle(const Segments& s, const Guess& guess, int32_t group_pcm, uint8_t* pcm, Plain plain, History& end) {
  const int32_t channels = s.channels;
  const int32_t frame_bytes = 2 * channels;
  const int32_t group_frames = group_pcm / frame_bytes;
  int32_t redecoded = 0;
  for (int32_t k = 1; k < s.count; ++k) {
    const int64_t first = s.own_start(k);
    const History truth = history_before(pcm, first * group_frames, channels);
    bool right = true;
    for (int32_t c = 0; c < channels; ++c) {
      const int32_t lane = k * channels + c;
      right = right && truth.h1[c] == guess.h1[lane] && truth.h2[c] == guess.h2[lane];
    }
    if (right) continue;
    ++redecoded;
    auto decoder = plain(truth);
    for (int64_t g = first; g < first + s.length; ++g) {
      uint8_t fresh[kMaxGroupPcm];
      decoder.decode(g, fresh);
      uint8_t* at = pcm + g * group_pcm;
      // A channel's history is its last two samples: the group's last two frames.
      const int32_t tail = group_pcm - 2 * frame_bytes;
      const bool met = std::memcmp(fresh + tail, at + tail, 2 * static_cast<size_t>(frame_bytes)) == 0;
      std::memcpy(at, fresh, static_cast<size_t>(group_pcm));
      if (met) break;
    }
  }
  end = history_before(pcm, s.end() * group_frames, channels);
  return redecoded;
}

// Each lane's history as two 16-bit halves, the last sample low, so that one
// multiply-add of pairs weighs both; and the samples of the last step packed,
// each 128-bit half holding its four lanes' samples in its first four words.
struct Chains {
  __m256i history[kVectors];
  __m256i last[kVectors];
};

// The chains of segment 0 start from the decoder's history, the others from
// silence.
KESTREL_LANES_AVX2 inline Chains start_chains(const Segments& s, const History& from) {
  int32_t h1[kLanes];
  int32_t h2[kLanes];
  for (int32_t i = 0; i < kLanes; ++i) {
    const bool first = s.segment_of(i) == 0;
    h1[i] = first ? from.h1[s.channel_of(i)] : 0;
    h2[i] = first ? from.h2[s.channel_of(i)] : 0;
  }
  Chains chains;
  for (int32_t v = 0; v < kVectors; ++v) {
    const __m256i lane_h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + v * kPerVector));
    const __m256i lane_h2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + v * kPerVector));
    chains.history[v] =
        _mm256_or_si256(_mm256_and_si256(lane_h1, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(lane_h2, 16));
    chains.last[v] = _mm256_packs_epi32(lane_h1, lane_h1);
  }
  return chains;
}

KESTREL_LANES_AVX2 inline void keep_guess(const Chains& chains, Guess& guess) {
  for (int32_t v = 0; v < kVectors; ++v) {
    int32_t pairs[kPerVector];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs), chains.history[v]);
    for (int32_t j = 0; j < kPerVector; ++j) {
      guess.h1[v * kPerVector + j] = static_cast<int16_t>(pairs[j] & 0xFFFF);
      guess.h2[v * kPerVector + j] = static_cast<int16_t>(pairs[j] >> 16);
    }
  }
}

// The new samples of a vector's chains, clamped to 16 bits by packing with
// saturation, into the history; returns them packed.
[[gnu::always_inline]] KESTREL_LANES_AVX2 inline __m256i step_on(Chains& chains, int32_t v, __m256i sample) {
  const __m256i packed = _mm256_packs_epi32(sample, sample);
  chains.history[v] = _mm256_unpacklo_epi16(packed, chains.last[v]);
  chains.last[v] = packed;
  return packed;
}

// A pair of 16-bit weights in every lane, the first low: for the multiply-add
// with the history.
inline int32_t weight_pair(int32_t previous, int32_t before) {
  return static_cast<int32_t>(static_cast<uint16_t>(previous) | static_cast<uint32_t>(static_cast<uint16_t>(before))
                                                                  << 16);
}

[[gnu::always_inline]] KESTREL_LANES_AVX2 inline __m256i step_at(const uint8_t* steps, int32_t t) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + t * kVectorBytes));
}

KESTREL_LANES_AVX2 inline void store_two(uint8_t* low_at, uint8_t* high_at, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(low_at), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(high_at), _mm_unpackhi_epi64(v, v));
}

// `count` (a multiple of 4) packed steps of a vector into its segments' PCM,
// segment k's from into[k] on. Stereo: the first two 32-bit words of each half
// are the frames of two segments.
KESTREL_LANES_AVX2 inline void put_stereo(const uint8_t* steps, int32_t count, uint8_t* const* into) {
  for (int32_t t = 0; t < count; t += 4) {
    const __m256i a = _mm256_unpacklo_epi32(step_at(steps, t), step_at(steps, t + 1));
    const __m256i b = _mm256_unpacklo_epi32(step_at(steps, t + 2), step_at(steps, t + 3));
    const __m256i first = _mm256_unpacklo_epi64(a, b);   // segments 0 and 2, four frames each
    const __m256i second = _mm256_unpackhi_epi64(a, b);  // segments 1 and 3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into[0] + t * 4), _mm256_castsi256_si128(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into[1] + t * 4), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into[2] + t * 4), _mm256_extracti128_si256(first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into[3] + t * 4), _mm256_extracti128_si256(second, 1));
  }
}

// Mono: the first four 16-bit words of each half are the samples of four
// segments.
KESTREL_LANES_AVX2 inline void put_mono(const uint8_t* steps, int32_t count, uint8_t* const* into) {
  for (int32_t t = 0; t < count; t += 4) {
    const __m256i q0 = _mm256_unpacklo_epi16(step_at(steps, t), step_at(steps, t + 1));
    const __m256i q1 = _mm256_unpacklo_epi16(step_at(steps, t + 2), step_at(steps, t + 3));
    const __m256i r0 = _mm256_unpacklo_epi32(q0, q1);  // words 0 and 1, four steps each
    const __m256i r1 = _mm256_unpackhi_epi32(q0, q1);  // words 2 and 3
    store_two(into[0] + t * 2, into[1] + t * 2, _mm256_castsi256_si128(r0));
    store_two(into[2] + t * 2, into[3] + t * 2, _mm256_castsi256_si128(r1));
    store_two(into[4] + t * 2, into[5] + t * 2, _mm256_extracti128_si256(r0, 1));
    store_two(into[6] + t * 2, into[7] + t * 2, _mm256_extracti128_si256(r1, 1));
  }
}

KESTREL_LANES_AVX2 inline void put_steps(const uint8_t* steps, int32_t count, int32_t channels, uint8_t* const* into) {
  if (channels == 2) {
    put_stereo(steps, count, into);
  } else {
    put_mono(steps, count, into);
  }
}

}  // namespace kestrel::lanes

#endif
