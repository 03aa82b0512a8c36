// The lanes are the 32-bit lanes of two 256-bit vectors: sixteen chains, so
// eight stereo segments (lane 2k the left channel of segment k, 2k + 1 its
// right) or sixteen mono ones. All lanes decode the same unit of their own
// group at once (in stereo, lane 2k unit 2p and lane 2k + 1 unit 2p + 1), each
// with its unit's own filter and range. A lane holds its chain's history as
// two 16-bit halves, the last sample low, so that one multiply-add of pairs
// gives previous * K0 + before * K1; the division by 256 truncates toward
// zero as the plain decoder's does, and packing the sums to 16 bits with
// saturation is the clamp.
//
// Built for x86 with AVX2 and used only where the processor has it; elsewhere
// the plain decoder does all the work.
#include "audio/xa_lanes.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KESTREL_XA_LANES 1
#include <immintrin.h>
#endif

namespace kestrel {

namespace {

#ifdef KESTREL_XA_LANES

// The shortest segment worth the guess: shorter runs go to the plain decoder.
constexpr int64_t kShortestSegment = 4;
constexpr int32_t kLanes = 16;
constexpr int32_t kVectors = 2;
constexpr int32_t kPerVector = 8;
constexpr int32_t kVectorBytes = 32;
constexpr int32_t kParameterBase = 4;
constexpr int32_t kSampleRowsBase = 16;
constexpr int32_t kSampleRowBytes = 4;
constexpr int32_t kLargestRange = 12;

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

  int64_t own_start(int32_t k) const { return k == 0 ? 0 : k * length + warm; }
  int64_t end() const { return count * length + warm; }
};

int16_t sample_at(const uint8_t* pcm, int64_t frame, int32_t channels, int32_t channel) {
  const uint8_t* at = pcm + (frame * channels + channel) * 2;
  return static_cast<int16_t>(at[0] | at[1] << 8);
}

// The guessed history of each lane where its segment's own groups begin.
struct Guess {
  int16_t h1[kLanes];
  int16_t h2[kLanes];
};

void set_history(XaDecoder& decoder, int32_t channel, int16_t h1, int16_t h2) {
  int16_t* last_unit = channel == 0 ? decoder.left : decoder.right;
  last_unit[kXaUnitSamples - 1] = h1;
  last_unit[kXaUnitSamples - 2] = h2;
}

// Checks each guessed segment against the true end of the one before it, in
// order, and decodes it again plainly where the guess was wrong, until the
// plain history meets the guessed one at the end of a group. Leaves the
// decoder's history at the end of the run; returns the segments decoded again.
int32_t settle(XaDecoder& decoder, const uint8_t* blocks, const Segments& s, const Guess& guess, uint8_t* pcm) {
  const int32_t channels = s.channels;
  const int32_t frame_bytes = 2 * channels;
  const int32_t group_frames = kXaGroupPcmBytes / frame_bytes;
  int32_t redecoded = 0;
  for (int32_t k = 1; k < s.count; ++k) {
    const int64_t first = s.own_start(k);
    const int64_t frame = first * group_frames;
    XaDecoder plain;
    bool right = true;
    for (int32_t c = 0; c < channels; ++c) {
      const int16_t h1 = sample_at(pcm, frame - 1, channels, c);
      const int16_t h2 = sample_at(pcm, frame - 2, channels, c);
      set_history(plain, c, h1, h2);
      const int32_t lane = k * channels + c;
      right = right && h1 == guess.h1[lane] && h2 == guess.h2[lane];
    }
    if (right) continue;
    ++redecoded;
    for (int64_t g = first; g < first + s.length; ++g) {
      uint8_t fresh[kXaGroupPcmBytes];
      plain.decode_group(xa_group_at(blocks, g), channels, fresh, false);
      uint8_t* at = pcm + g * kXaGroupPcmBytes;
      // A channel's history is its last two samples: the group's last two frames.
      const int32_t tail = kXaGroupPcmBytes - 2 * frame_bytes;
      const bool met = std::memcmp(fresh + tail, at + tail, 2 * static_cast<size_t>(frame_bytes)) == 0;
      std::memcpy(at, fresh, kXaGroupPcmBytes);
      if (met) break;
    }
  }
  const int64_t end = s.end() * group_frames;
  for (int32_t c = 0; c < channels; ++c)
    set_history(decoder, c, sample_at(pcm, end - 1, channels, c), sample_at(pcm, end - 2, channels, c));
  return redecoded;
}

#define KESTREL_XA_TARGET __attribute__((target("avx2")))

// One step of every chain of a vector: the next sample from the history and
// the value scaled by its range, the history moved on, the packed samples
// (each 128-bit half holds its four lanes' samples in its first four 16-bit
// words) returned.
[[gnu::always_inline]] KESTREL_XA_TARGET inline __m256i advance(__m256i& history, __m256i& last, __m256i weights,
                                                               __m256i value) {
  const __m256i sum = _mm256_madd_epi16(history, weights);
  // Divided by 256 toward zero: the magnitude shifted, the sign put back.
  const __m256i predicted = _mm256_sign_epi32(_mm256_srai_epi32(_mm256_abs_epi32(sum), 8), sum);
  const __m256i sample = _mm256_add_epi32(predicted, value);
  const __m256i packed = _mm256_packs_epi32(sample, sample);
  history = _mm256_unpacklo_epi16(packed, last);
  last = packed;
  return packed;
}

[[gnu::always_inline]] KESTREL_XA_TARGET inline __m256i step_at(const uint8_t* steps, int32_t t) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + t * kVectorBytes));
}

// A unit's 28 packed steps of a vector into the segments' PCM. Stereo: the
// first two 32-bit words of each half are the frames of two segments.
KESTREL_XA_TARGET void put_stereo(const uint8_t* steps, uint8_t* const* into) {
  for (int32_t t = 0; t < kXaUnitSamples; t += 4) {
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

KESTREL_XA_TARGET void store_two(uint8_t* low_at, uint8_t* high_at, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(low_at), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(high_at), _mm_unpackhi_epi64(v, v));
}

// Mono: the first four 16-bit words of each half are the samples of four
// segments.
KESTREL_XA_TARGET void put_mono(const uint8_t* steps, uint8_t* const* into) {
  for (int32_t t = 0; t < kXaUnitSamples; t += 4) {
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

// Decodes every lane's length + warm groups side by side, each segment's PCM
// written where it belongs, and keeps each lane's history where its
// segment's own groups begin.
KESTREL_XA_TARGET void decode_side_by_side(const XaDecoder& decoder, const uint8_t* blocks, const Segments& s,
                                           uint8_t* pcm, Guess& guess) {
  const int32_t channels = s.channels;
  const int32_t frame_bytes = 2 * channels;
  int32_t h1[kLanes];
  int32_t h2[kLanes];
  for (int32_t i = 0; i < kLanes; ++i) {
    const int32_t k = i / channels;
    const int16_t* last_unit = i % channels == 0 ? decoder.left : decoder.right;
    h1[i] = k == 0 ? last_unit[kXaUnitSamples - 1] : 0;
    h2[i] = k == 0 ? last_unit[kXaUnitSamples - 2] : 0;
  }
  __m256i history[kVectors];
  __m256i last[kVectors];
  for (int32_t v = 0; v < kVectors; ++v) {
    const __m256i lane_h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + v * kPerVector));
    const __m256i lane_h2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + v * kPerVector));
    history[v] = _mm256_or_si256(_mm256_and_si256(lane_h1, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(lane_h2, 16));
    last[v] = _mm256_packs_epi32(lane_h1, lane_h1);
  }

  int32_t rows[kVectors][kXaUnitSamples][kPerVector];
  uint8_t steps[kVectors][kXaUnitSamples * kVectorBytes];
  const int32_t segments_per_vector = kPerVector / channels;
  const int32_t units_per_step = channels;  // units of a group each step takes, one a lane
  for (int64_t g = 0; g < s.length + s.warm; ++g) {
    if (g == s.warm) {
      for (int32_t v = 0; v < kVectors; ++v) {
        int32_t pairs[kPerVector];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs), history[v]);
        for (int32_t j = 0; j < kPerVector; ++j) {
          guess.h1[v * kPerVector + j] = static_cast<int16_t>(pairs[j] & 0xFFFF);
          guess.h2[v * kPerVector + j] = static_cast<int16_t>(pairs[j] >> 16);
        }
      }
    }
    const uint8_t* group_of[kLanes];
    for (int32_t i = 0; i < kLanes; ++i) group_of[i] = xa_group_at(blocks, (i / channels) * s.length + g);
    // Row i of a group holds sample i of all eight units, a nibble each.
    for (int32_t v = 0; v < kVectors; ++v)
      for (int32_t i = 0; i < kXaUnitSamples; ++i)
        for (int32_t j = 0; j < kPerVector; ++j)
          std::memcpy(&rows[v][i][j], group_of[v * kPerVector + j] + kSampleRowsBase + kSampleRowBytes * i,
                      kSampleRowBytes);
    for (int32_t first_unit = 0; first_unit < kXaUnitsPerGroup; first_unit += units_per_step) {
      __m256i weights[kVectors];
      __m256i range_shift[kVectors];
      __m256i nibble_shift[kVectors];
      for (int32_t v = 0; v < kVectors; ++v) {
        int32_t lane_weights[kPerVector];
        int32_t lane_range[kPerVector];
        int32_t lane_nibble[kPerVector];
        for (int32_t j = 0; j < kPerVector; ++j) {
          const uint8_t* group = group_of[v * kPerVector + j];
          const int32_t unit = first_unit + (v * kPerVector + j) % channels;
          const int32_t range = group[kParameterBase + unit] & 0x0F;
          const int filter = xa_filter_quietly(group, unit);
          lane_weights[j] = static_cast<int32_t>(static_cast<uint16_t>(xa_filter_weight(filter, true)) |
                                                 static_cast<uint32_t>(static_cast<uint16_t>(xa_filter_weight(filter, false)))
                                                     << 16);
          lane_range[j] = range > kLargestRange ? 0 : kLargestRange - range;
          // The unit's nibble moved to the top of the row's word, to be shifted back down signed.
          lane_nibble[j] = 28 - 4 * unit;
        }
        weights[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_weights));
        range_shift[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_range));
        nibble_shift[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_nibble));
      }
      for (int32_t i = 0; i < kXaUnitSamples; ++i) {
        for (int32_t v = 0; v < kVectors; ++v) {
          const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[v][i]));
          const __m256i nibble = _mm256_srai_epi32(_mm256_sllv_epi32(row, nibble_shift[v]), 28);
          const __m256i value = _mm256_sllv_epi32(nibble, range_shift[v]);
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps[v] + i * kVectorBytes),
                              advance(history[v], last[v], weights[v], value));
        }
      }
      // The unit's samples (mono) or the unit pair's frames (stereo) follow
      // those of the units before them in the group's PCM.
      const int32_t unit_pcm = first_unit / channels * kXaUnitSamples * frame_bytes;
      for (int32_t v = 0; v < kVectors; ++v) {
        uint8_t* into[kPerVector];
        for (int32_t k = 0; k < segments_per_vector; ++k)
          into[k] = pcm + ((v * segments_per_vector + k) * s.length + g) * kXaGroupPcmBytes + unit_pcm;
        if (channels == 2) {
          put_stereo(steps[v], into);
        } else {
          put_mono(steps[v], into);
        }
      }
    }
  }
}

#endif

}  // namespace

int64_t xa_lanes_shortest_run(int32_t channels, int32_t warm) {
#ifdef KESTREL_XA_LANES
  return kLanes / channels * kShortestSegment + warm;
#else
  (void)channels;
  (void)warm;
  return 0;
#endif
}

bool xa_lanes_available() {
#ifdef KESTREL_XA_LANES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

XaLanesDone decode_xa_groups_in_lanes(XaDecoder& decoder, const uint8_t* blocks, int64_t groups, int32_t channels,
                                      uint8_t* pcm, int32_t warm) {
#ifdef KESTREL_XA_LANES
  if (!xa_lanes_available() || (channels != 1 && channels != 2) || warm < 0 ||
      groups < xa_lanes_shortest_run(channels, warm))
    return {0, 0, 0};
  Segments s{channels, kLanes / channels, 0, warm};
  s.length = (groups - warm) / s.count;
  Guess guess{};
  decode_side_by_side(decoder, blocks, s, pcm, guess);
  const int32_t redecoded = settle(decoder, blocks, s, guess, pcm);
  return {s.end(), s.count, redecoded};
#else
  (void)decoder;
  (void)blocks;
  (void)groups;
  (void)channels;
  (void)pcm;
  (void)warm;
  return {0, 0, 0};
#endif
}

}  // namespace kestrel
