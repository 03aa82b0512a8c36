// The lanes are the 32-bit lanes of two 256-bit vectors: sixteen chains, so
// eight stereo segments (lane 2k the left channel of segment k, 2k + 1 its
// right) or sixteen mono ones. A lane holds its chain's history as two 16-bit
// halves, the last sample low and the one before high, so that one
// multiply-add of pairs gives coef1 * h1 + coef2 * h2; the step's value is
// added after the shift, and packing the sums to 16 bits with saturation is
// the clamp. The packed samples and the previous ones interleave into the
// next history. The same arithmetic as the plain decoder's, lane by lane.
//
// Built for x86 with AVX2 and used only where the processor has it; elsewhere
// the plain decoder does all the work.
#include "audio/adx_lanes.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KESTREL_ADX_LANES 1
#include <immintrin.h>
#endif

namespace kestrel {

namespace {

#ifdef KESTREL_ADX_LANES

// Groups a guessed segment is decoded ahead of its own first group: 1024
// samples. The predictor forgets a wrong start slowly: its taps add up to
// just under 1, so a difference of one step often lingers for hundreds of
// samples. Over sound of tones and noise, 11% of the segments still start
// wrong after this many (64% after 8 groups); those are decoded again only up
// to where they meet.
constexpr int32_t kWarmGroups = 32;
// The shortest segment worth the guess: shorter runs go to the plain decoder.
constexpr int32_t kShortestSegment = 16;
constexpr int32_t kLanes = 16;

// How a run of groups is cut: segment k starts its lane at group k * length
// and decodes length + warm groups; its own groups begin at k * length + warm
// (segment 0's at 0: it starts from the decoder's true history). The groups a
// segment decodes ahead of its own belong to segments before it: a lane
// reaches a group length steps later than the lane after it, so the owner's
// samples are written last, over the guess.
struct Segments {
  int32_t channels;
  int32_t count;
  int32_t length;
  int32_t warm;

  int32_t own_start(int32_t k) const { return k == 0 ? 0 : k * length + warm; }
  int32_t end() const { return count * length + warm; }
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

// Checks each guessed segment against the true end of the one before it, in
// order, and decodes it again plainly where the guess was wrong, until the
// plain history meets the guessed one at the end of a group. Leaves the
// decoder's history at the end of the run; returns the segments decoded again.
int32_t settle(AdxDecoder& decoder, const uint8_t* groups, const Segments& s, const Guess& guess, uint8_t* pcm) {
  const int32_t channels = s.channels;
  const int32_t group_bytes = kAdxFrameBytes * channels;
  const int32_t frame_bytes = 2 * channels;
  const int32_t group_pcm = kAdxFrameSamples * frame_bytes;
  int32_t redecoded = 0;
  for (int32_t k = 1; k < s.count; ++k) {
    const int32_t first = s.own_start(k);
    const int64_t frame = int64_t{first} * kAdxFrameSamples;
    AdxDecoder plain = decoder;
    bool right = true;
    for (int32_t c = 0; c < channels; ++c) {
      plain.h1[c] = sample_at(pcm, frame - 1, channels, c);
      plain.h2[c] = sample_at(pcm, frame - 2, channels, c);
      const int32_t lane = k * channels + c;
      right = right && plain.h1[c] == guess.h1[lane] && plain.h2[c] == guess.h2[lane];
    }
    if (right) continue;
    ++redecoded;
    for (int32_t g = first; g < first + s.length; ++g) {
      uint8_t fresh[kAdxFrameSamples * 4];
      plain.decode_whole_groups(groups + int64_t{g} * group_bytes, 1, fresh);
      uint8_t* at = pcm + int64_t{g} * group_pcm;
      // A channel's history is its last two samples: the group's last two frames.
      const int32_t tail = (kAdxFrameSamples - 2) * frame_bytes;
      const bool met = std::memcmp(fresh + tail, at + tail, 2 * static_cast<size_t>(frame_bytes)) == 0;
      std::memcpy(at, fresh, static_cast<size_t>(group_pcm));
      if (met) break;
    }
  }
  const int64_t end = int64_t{s.end()} * kAdxFrameSamples;
  for (int32_t c = 0; c < channels; ++c) {
    decoder.h1[c] = sample_at(pcm, end - 1, channels, c);
    decoder.h2[c] = sample_at(pcm, end - 2, channels, c);
  }
  return redecoded;
}

#define KESTREL_ADX_TARGET __attribute__((target("avx2")))

constexpr int32_t kVectors = 2;
constexpr int32_t kPerVector = 8;
constexpr int32_t kPayloadBytes = kAdxFrameBytes - 2;  // the 16 bytes behind the scale
constexpr int32_t kVectorBytes = 32;
constexpr int32_t kCoefficientBits = 12;

// One step of every chain of a vector: the next sample from the history and
// the value times its step, the history moved on, the packed samples (each
// 128-bit half holds its four lanes' samples in its first four 16-bit words)
// returned.
[[gnu::always_inline]] KESTREL_ADX_TARGET inline __m256i advance(__m256i& history, __m256i& last, __m256i coefficients,
                                                                __m256i value) {
  const __m256i predicted = _mm256_srai_epi32(_mm256_madd_epi16(history, coefficients), kCoefficientBits);
  const __m256i sample = _mm256_add_epi32(predicted, value);
  const __m256i packed = _mm256_packs_epi32(sample, sample);
  history = _mm256_unpacklo_epi16(packed, last);
  last = packed;
  return packed;
}

// The payload bytes of eight frames, one frame per row, turned so that row j
// holds byte j of each frame: the eight lanes' values at samples 2j and 2j + 1.
KESTREL_ADX_TARGET void turn_payloads(const uint8_t* const* frames, uint8_t columns[kPayloadBytes][kPerVector]) {
  __m128i r[kPerVector];
  for (int32_t i = 0; i < kPerVector; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames[i] + 2));
  __m128i a[kPerVector];
  for (int32_t i = 0; i < kPerVector; i += 2) {
    a[i] = _mm_unpacklo_epi8(r[i], r[i + 1]);      // bytes 0-7 of rows i, i + 1
    a[i + 1] = _mm_unpackhi_epi8(r[i], r[i + 1]);  // bytes 8-15
  }
  // Bytes 0-3, 4-7, 8-11, 12-15 of rows 0-3, then of rows 4-7.
  const __m128i b[kPerVector] = {_mm_unpacklo_epi16(a[0], a[2]), _mm_unpackhi_epi16(a[0], a[2]),
                                 _mm_unpacklo_epi16(a[1], a[3]), _mm_unpackhi_epi16(a[1], a[3]),
                                 _mm_unpacklo_epi16(a[4], a[6]), _mm_unpackhi_epi16(a[4], a[6]),
                                 _mm_unpacklo_epi16(a[5], a[7]), _mm_unpackhi_epi16(a[5], a[7])};
  for (int32_t q = 0; q < 4; ++q) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns[4 * q]), _mm_unpacklo_epi32(b[q], b[q + 4]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns[4 * q + 2]), _mm_unpackhi_epi32(b[q], b[q + 4]));
  }
}

[[gnu::always_inline]] KESTREL_ADX_TARGET inline __m256i step_at(const uint8_t* steps, int32_t t) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + t * kVectorBytes));
}

// One group's 32 packed steps of a vector into the segments' PCM. Stereo: the
// first two 32-bit words of each half are the frames of two segments.
KESTREL_ADX_TARGET void put_stereo(const uint8_t* steps, uint8_t* const* into) {
  for (int32_t t = 0; t < kAdxFrameSamples; t += 4) {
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
KESTREL_ADX_TARGET void put_mono(const uint8_t* steps, uint8_t* const* into) {
  for (int32_t t = 0; t < kAdxFrameSamples; t += 8) {
    const __m256i q0 = _mm256_unpacklo_epi16(step_at(steps, t), step_at(steps, t + 1));
    const __m256i q1 = _mm256_unpacklo_epi16(step_at(steps, t + 2), step_at(steps, t + 3));
    const __m256i q2 = _mm256_unpacklo_epi16(step_at(steps, t + 4), step_at(steps, t + 5));
    const __m256i q3 = _mm256_unpacklo_epi16(step_at(steps, t + 6), step_at(steps, t + 7));
    const __m256i r0 = _mm256_unpacklo_epi32(q0, q1);  // words 0 and 1, steps 0-3
    const __m256i r1 = _mm256_unpackhi_epi32(q0, q1);  // words 2 and 3
    const __m256i r2 = _mm256_unpacklo_epi32(q2, q3);  // words 0 and 1, steps 4-7
    const __m256i r3 = _mm256_unpackhi_epi32(q2, q3);
    const __m256i word[4] = {_mm256_unpacklo_epi64(r0, r2), _mm256_unpackhi_epi64(r0, r2),
                             _mm256_unpacklo_epi64(r1, r3), _mm256_unpackhi_epi64(r1, r3)};
    for (int32_t w = 0; w < 4; ++w) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(into[w] + t * 2), _mm256_castsi256_si128(word[w]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(into[w + 4] + t * 2), _mm256_extracti128_si256(word[w], 1));
    }
  }
}

// Decodes every lane's length + warm groups side by side, each segment's PCM
// written where it belongs, and keeps each lane's history where its
// segment's own groups begin.
KESTREL_ADX_TARGET void decode_side_by_side(const AdxDecoder& decoder, const uint8_t* groups, const Segments& s,
                                            uint8_t* pcm, Guess& guess) {
  const int32_t channels = s.channels;
  const int32_t group_bytes = kAdxFrameBytes * channels;
  const int32_t group_pcm = kAdxFrameSamples * 2 * channels;
  const __m256i coefficients =
      _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(decoder.coefficients.coef1) |
                                             static_cast<uint32_t>(static_cast<uint16_t>(decoder.coefficients.coef2)) << 16));
  // Where each lane's frames and each segment's PCM begin.
  const uint8_t* frame_of[kLanes];
  int32_t h1[kLanes];
  int32_t h2[kLanes];
  for (int32_t i = 0; i < kLanes; ++i) {
    const int32_t k = i / channels;
    const int32_t c = i % channels;
    frame_of[i] = groups + int64_t{k} * s.length * group_bytes + c * kAdxFrameBytes;
    h1[i] = k == 0 ? decoder.h1[c] : 0;
    h2[i] = k == 0 ? decoder.h2[c] : 0;
  }
  __m256i history[kVectors];
  __m256i last[kVectors];
  for (int32_t v = 0; v < kVectors; ++v) {
    const __m256i lane_h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + v * kPerVector));
    const __m256i lane_h2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h2 + v * kPerVector));
    history[v] = _mm256_or_si256(_mm256_and_si256(lane_h1, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(lane_h2, 16));
    last[v] = _mm256_packs_epi32(lane_h1, lane_h1);
  }

  uint8_t columns[kVectors][kPayloadBytes][kPerVector];
  uint8_t steps[kVectors][kAdxFrameSamples * kVectorBytes];
  const int32_t segments_per_vector = kPerVector / channels;
  for (int32_t g = 0; g < s.length + s.warm; ++g) {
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
    __m256i step_of[kVectors];
    for (int32_t v = 0; v < kVectors; ++v) {
      const uint8_t* frames[kPerVector];
      int32_t lane_steps[kPerVector];
      for (int32_t j = 0; j < kPerVector; ++j) {
        frames[j] = frame_of[v * kPerVector + j] + int64_t{g} * group_bytes;
        lane_steps[j] = ((frames[j][0] << 8) | frames[j][1]) + 1;
      }
      turn_payloads(frames, columns[v]);
      step_of[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_steps));
    }
    for (int32_t j = 0; j < kPayloadBytes; ++j) {
      for (int32_t v = 0; v < kVectors; ++v) {
        const __m256i bytes = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(columns[v][j])));
        const __m256i high = _mm256_mullo_epi32(_mm256_srai_epi32(bytes, 4), step_of[v]);
        const __m256i low = _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_slli_epi32(bytes, 28), 28), step_of[v]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps[v] + 2 * j * kVectorBytes),
                            advance(history[v], last[v], coefficients, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps[v] + (2 * j + 1) * kVectorBytes),
                            advance(history[v], last[v], coefficients, low));
      }
    }
    for (int32_t v = 0; v < kVectors; ++v) {
      uint8_t* into[kPerVector];
      for (int32_t k = 0; k < segments_per_vector; ++k)
        into[k] = pcm + (int64_t{v * segments_per_vector + k} * s.length + g) * group_pcm;
      if (channels == 2) {
        put_stereo(steps[v], into);
      } else {
        put_mono(steps[v], into);
      }
    }
  }
}

#endif

}  // namespace

int32_t adx_lanes_shortest_run(int32_t channels) {
#ifdef KESTREL_ADX_LANES
  return kLanes / channels * kShortestSegment + kWarmGroups;
#else
  (void)channels;
  return 0;
#endif
}

bool adx_lanes_available() {
#ifdef KESTREL_ADX_LANES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

AdxLanesDone decode_groups_in_lanes(AdxDecoder& decoder, const uint8_t* groups, int32_t count, uint8_t* pcm) {
#ifdef KESTREL_ADX_LANES
  // The coefficients are 16-bit halves of the multiply-add: 0 to 8192 and
  // -4096 to 0 from any cutoff and rate.
  const auto fits_16_bits = [](int32_t c) { return c >= -32768 && c <= 32767; };
  if (!adx_lanes_available() || (decoder.channels != 1 && decoder.channels != 2) ||
      !fits_16_bits(decoder.coefficients.coef1) || !fits_16_bits(decoder.coefficients.coef2))
    return {0, 0, 0};
  Segments s{decoder.channels, kLanes / decoder.channels, 0, kWarmGroups};
  if (count < adx_lanes_shortest_run(s.channels)) return {0, 0, 0};
  s.length = (count - s.warm) / s.count;
  Guess guess{};
  decode_side_by_side(decoder, groups, s, pcm, guess);
  const int32_t redecoded = settle(decoder, groups, s, guess, pcm);
  return {s.end(), s.count, redecoded};
#else
  (void)decoder;
  (void)groups;
  (void)count;
  (void)pcm;
  return {0, 0, 0};
#endif
}

}  // namespace kestrel
