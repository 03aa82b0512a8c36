// The lanes code the same sample of every chain at once, with the plain
// encoder's arithmetic lane by lane: one multiply-add of the history's 16-bit
// pairs gives coef1 * h1 + coef2 * h2, the difference is scaled by the step's
// float reciprocal and rounded half away from zero with a truncation (the
// half takes the difference's sign), the value is clamped to -8..7, and
// packing the decoded sums to 16 bits with saturation is the sample's clamp.
// No fused multiply-add: the plain encoder rounds the product before the add.
//
// Built for x86 with AVX2 and used only where the processor has it; elsewhere
// the plain encoder does all the work. Vectors are loaded and stored unaligned
// from plain arrays, as Windows' stack keeps no 32-byte alignment.
#include "audio/adx_encoder_lanes.h"


#include "audio/adx_lanes.h"
#include "audio/lanes.h"

namespace kestrel {

namespace {

#ifdef KESTREL_LANES

// Sixteen chains, cut as the decoder's lanes cut theirs (audio/lanes.h):
// a segment's lane starts `length` groups after the one before it and codes
// length + warm groups, its own groups after the warm ones. (Four vectors
// were tried: slower, as the chains' values no longer fit the registers.)
using lanes::kLanes;
using lanes::kPerVector;
using lanes::kVectors;
using lanes::Segments;
using lanes::weight_pair;

// Groups a guessed segment is coded ahead of its own first group. The coder
// forgets a wrong history slowly on loud, noisy sound (where a difference
// below the step can wrap into a different value): over ten minutes of a
// tone under noise at 44100 Hz half the guesses still differ after 100
// groups and 4% after 400; on quieter sound they meet within a few groups.
// Coding a group in the lanes costs about a twentieth of coding it again
// plainly, so a long warm-up is cheap beside the segments coded again.
constexpr int32_t kWarmGroups = 384;
// The shortest segment worth the guess.
constexpr int64_t kShortestSegment = kWarmGroups;
constexpr int32_t kCoefficientBits = 12;
constexpr int32_t kValueMin = -8;
constexpr int32_t kValueMax = 7;
constexpr int32_t kNibble = 0xF;
// The stored scale is the step less one, in 15 bits (the top bit marks the end).
constexpr int32_t kLargestStep = 0x8000;
constexpr int32_t kPayloadWords = 4;  // the 16 bytes behind the scale, as 32-bit words
constexpr int32_t kWordSamples = kAdxFrameSamples / kPayloadWords;
constexpr int kHighHalves = 0xAA;  // a blend of 16-bit words: the odd ones from the second vector

// A history as the lanes hold it: h1 in the low 16 bits, h2 in the high.
int32_t pair_of(int32_t h1, int32_t h2) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(h1)) |
                              static_cast<uint32_t>(static_cast<uint16_t>(h2)) << 16);
}
int32_t h1_of(int32_t pair) { return static_cast<int16_t>(pair); }
int32_t h2_of(int32_t pair) { return static_cast<int16_t>(static_cast<uint32_t>(pair) >> 16); }

KESTREL_LANES_AVX2 inline __m256i load(const int32_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
KESTREL_LANES_AVX2 inline void store(int32_t* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }

// The samples of one group of a vector's lanes, turned so that row k holds
// sample k of each lane, as 32-bit values. Stereo: four segments, the first's
// left and right in lanes 0 and 1; each frame's two samples are one 32-bit
// word, so a 4 x 4 turn of words gives four segments' frames side by side.
KESTREL_LANES_AVX2 void turn_stereo(const int16_t* const* segment, int32_t rows[kAdxFrameSamples][kPerVector]) {
  for (int32_t k0 = 0; k0 < kAdxFrameSamples; k0 += 4) {
    __m128i r[4];
    for (int32_t q = 0; q < 4; ++q) r[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(segment[q] + 2 * k0));
    const __m128i a0 = _mm_unpacklo_epi32(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi32(r[2], r[3]);
    const __m128i frames[4] = {_mm_unpacklo_epi64(a0, a2), _mm_unpackhi_epi64(a0, a2), _mm_unpacklo_epi64(a1, a3),
                               _mm_unpackhi_epi64(a1, a3)};
    for (int32_t f = 0; f < 4; ++f) store(rows[k0 + f], _mm256_cvtepi16_epi32(frames[f]));
  }
}

// Mono: eight segments, an 8 x 8 turn of 16-bit samples.
KESTREL_LANES_AVX2 void turn_mono(const int16_t* const* segment, int32_t rows[kAdxFrameSamples][kPerVector]) {
  for (int32_t k0 = 0; k0 < kAdxFrameSamples; k0 += kPerVector) {
    __m128i r[kPerVector];
    for (int32_t j = 0; j < kPerVector; ++j) r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(segment[j] + k0));
    __m128i a[kPerVector];
    for (int32_t j = 0; j < kPerVector; j += 2) {
      a[j] = _mm_unpacklo_epi16(r[j], r[j + 1]);      // samples 0-3 of rows j, j + 1
      a[j + 1] = _mm_unpackhi_epi16(r[j], r[j + 1]);  // samples 4-7
    }
    const __m128i b[kPerVector] = {_mm_unpacklo_epi32(a[0], a[2]), _mm_unpackhi_epi32(a[0], a[2]),
                                   _mm_unpacklo_epi32(a[1], a[3]), _mm_unpackhi_epi32(a[1], a[3]),
                                   _mm_unpacklo_epi32(a[4], a[6]), _mm_unpackhi_epi32(a[4], a[6]),
                                   _mm_unpacklo_epi32(a[5], a[7]), _mm_unpackhi_epi32(a[5], a[7])};
    for (int32_t q = 0; q < 4; ++q) {
      store(rows[k0 + 2 * q], _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(b[q], b[q + 4])));
      store(rows[k0 + 2 * q + 1], _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(b[q], b[q + 4])));
    }
  }
}

// Four payload words of each of a vector's eight lanes, turned into each
// lane's 16 bytes.
KESTREL_LANES_AVX2 void put_payloads(const int32_t words[kPayloadWords][kPerVector], uint8_t* const* payload) {
  const __m256i w0 = load(words[0]);
  const __m256i w1 = load(words[1]);
  const __m256i w2 = load(words[2]);
  const __m256i w3 = load(words[3]);
  const __m256i t0 = _mm256_unpacklo_epi32(w0, w1);
  const __m256i t1 = _mm256_unpackhi_epi32(w0, w1);
  const __m256i t2 = _mm256_unpacklo_epi32(w2, w3);
  const __m256i t3 = _mm256_unpackhi_epi32(w2, w3);
  // Lanes 0 and 4, 1 and 5, 2 and 6, 3 and 7.
  const __m256i lane[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                           _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
  for (int32_t j = 0; j < 4; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(payload[j]), _mm256_castsi256_si128(lane[j]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(payload[j + 4]), _mm256_extracti128_si256(lane[j], 1));
  }
}

// What the lanes work from: the run's frames, and where each lane starts:
// the decoder's history (a pair) and the sound's two samples before it.
struct Work {
  const int16_t* frames;
  uint8_t* groups;
  AdxCoefficients coefficients;
  int32_t start[kLanes];
  int32_t sound1[kLanes];
  int32_t sound2[kLanes];
};

// What the lanes leave for the check afterwards, for each of the length +
// warm groups t and each lane: the history after the group and the group's
// step, at t * kLanes + lane.
struct Kept {
  int32_t* history;
  int32_t* step;
};

// Codes every lane's length + warm groups side by side, each group's frame
// written where it belongs (a segment's own groups last, over the guess of
// the segment after it). Each group's step comes first, from the sound
// alone: the largest error of its prediction from the sound, over 7.
KESTREL_LANES_AVX2 void code_side_by_side(const Work& w, const Segments& s, const Kept& kept) {
  const int32_t channels = s.channels;
  const __m256i coefficients = _mm256_set1_epi32(weight_pair(w.coefficients.coef1, w.coefficients.coef2));
  const __m256i value_min = _mm256_set1_epi32(kValueMin);
  const __m256i value_max = _mm256_set1_epi32(kValueMax);
  const __m256i nibble = _mm256_set1_epi32(kNibble);
  const __m256 sign = _mm256_set1_ps(-0.0f);  // the sign bit alone
  const __m256 half = _mm256_set1_ps(0.5f);
  __m256i chain[kVectors];
  __m256i last[kVectors];
  __m256i sound1[kVectors];
  __m256i sound2[kVectors];
  for (int32_t v = 0; v < kVectors; ++v) {
    chain[v] = load(w.start + v * kPerVector);
    // The previous sample of each lane packed, as step_on keeps it.
    const __m256i h1 = _mm256_srai_epi32(_mm256_slli_epi32(chain[v], 16), 16);
    last[v] = _mm256_packs_epi32(h1, h1);
    sound1[v] = load(w.sound1 + v * kPerVector);
    sound2[v] = load(w.sound2 + v * kPerVector);
  }
  int32_t rows[kVectors][kAdxFrameSamples][kPerVector];
  int32_t words[kVectors][kPayloadWords][kPerVector];
  const int32_t segments_per_vector = kPerVector / channels;
  for (int64_t t = 0; t < s.length + s.warm; ++t) {
    uint8_t* frame[kVectors][kPerVector];
    for (int32_t v = 0; v < kVectors; ++v) {
      const int16_t* segment[kPerVector];
      for (int32_t q = 0; q < segments_per_vector; ++q) {
        const int64_t g = (v * segments_per_vector + q) * s.length + t;
        segment[q] = w.frames + g * kAdxFrameSamples * channels;
      }
      for (int32_t j = 0; j < kPerVector; ++j) {
        const int32_t lane = v * kPerVector + j;
        frame[v][j] = w.groups + ((s.segment_of(lane) * s.length + t) * channels + s.channel_of(lane)) * kAdxFrameBytes;
      }
      if (channels == 2) {
        turn_stereo(segment, rows[v]);
      } else {
        turn_mono(segment, rows[v]);
      }
    }
    __m256i step[kVectors];
    __m256 inverse[kVectors];
    for (int32_t v = 0; v < kVectors; ++v) {
      __m256i largest = _mm256_setzero_si256();
      __m256i p1 = sound1[v];
      __m256i p2 = sound2[v];
#pragma GCC unroll 32
      for (int32_t k = 0; k < kAdxFrameSamples; ++k) {
        const __m256i sample = load(rows[v][k]);
        // The 16-bit pair (p1, p2) in each lane: p1's low half, p2's in the high.
        const __m256i pair = _mm256_blend_epi16(p1, _mm256_slli_epi32(p2, 16), kHighHalves);
        const __m256i predicted = _mm256_srai_epi32(_mm256_madd_epi16(pair, coefficients), kCoefficientBits);
        largest = _mm256_max_epi32(largest, _mm256_abs_epi32(_mm256_sub_epi32(sample, predicted)));
        p2 = p1;
        p1 = sample;
      }
      sound1[v] = p1;
      sound2[v] = p2;
      // (largest + 6) / 7 exactly: below 2^24 the quotient rounded to a
      // float is off by far less than the 1/7 that separates it from the
      // next whole number.
      const __m256 over = _mm256_cvtepi32_ps(_mm256_add_epi32(largest, _mm256_set1_epi32(kValueMax - 1)));
      const __m256i whole = _mm256_cvttps_epi32(_mm256_div_ps(over, _mm256_set1_ps(static_cast<float>(kValueMax))));
      step[v] = _mm256_min_epi32(_mm256_max_epi32(whole, _mm256_set1_epi32(1)), _mm256_set1_epi32(kLargestStep));
      inverse[v] = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(step[v]));
      store(kept.step + t * kLanes + v * kPerVector, step[v]);
    }
    for (int32_t word = 0; word < kPayloadWords; ++word) {
      __m256i packed[kVectors];
      for (int32_t v = 0; v < kVectors; ++v) packed[v] = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int32_t m = 0; m < kWordSamples; ++m) {
        const int32_t k = word * kWordSamples + m;
        // Byte m / 2 of the word; the first sample of a byte is its high half.
        const int32_t shift = 8 * (m / 2) + ((m & 1) == 0 ? 4 : 0);
#pragma GCC unroll 4
        for (int32_t v = 0; v < kVectors; ++v) {
          const __m256i predicted = _mm256_srai_epi32(_mm256_madd_epi16(chain[v], coefficients), kCoefficientBits);
          const __m256 difference = _mm256_cvtepi32_ps(_mm256_sub_epi32(load(rows[v][k]), predicted));
          const __m256 rounded =
              _mm256_add_ps(_mm256_mul_ps(difference, inverse[v]), _mm256_or_ps(_mm256_and_ps(difference, sign), half));
          const __m256i value = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(rounded), value_min), value_max);
          const __m256i decoded = _mm256_add_epi32(predicted, _mm256_mullo_epi32(value, step[v]));
          const __m256i clamped = _mm256_packs_epi32(decoded, decoded);
          chain[v] = _mm256_unpacklo_epi16(clamped, last[v]);
          last[v] = clamped;
          packed[v] = _mm256_or_si256(packed[v], _mm256_slli_epi32(_mm256_and_si256(value, nibble), shift));
        }
      }
      for (int32_t v = 0; v < kVectors; ++v) store(words[v][word], packed[v]);
    }
    for (int32_t v = 0; v < kVectors; ++v) {
      uint8_t* payload[kPerVector];
      for (int32_t j = 0; j < kPerVector; ++j) {
        const int32_t scale = kept.step[t * kLanes + v * kPerVector + j] - 1;
        frame[v][j][0] = static_cast<uint8_t>(scale >> 8);
        frame[v][j][1] = static_cast<uint8_t>(scale);
        payload[j] = frame[v][j] + 2;
      }
      put_payloads(words[v], payload);
      store(kept.history + t * kLanes + v * kPerVector, chain[v]);
    }
  }
}

#endif

}  // namespace

int32_t adx_encoder_lanes_shortest_run(int32_t channels) {
#ifdef KESTREL_LANES
  return static_cast<int32_t>(Segments::shortest_run(channels, kShortestSegment, kWarmGroups));
#else
  (void)channels;
  return 0;
#endif
}

AdxEncodeLanesDone encode_groups_in_lanes(AdxEncoder& encoder, const int16_t* frames, int32_t count, uint8_t* groups) {
#ifdef KESTREL_LANES
  const AdxCoefficients c = encoder.coefficients;
  const auto fits_16_bits = [](int32_t v) { return v >= -32768 && v <= 32767; };
  const int32_t channels = encoder.channels;
  if (!adx_lanes_available() || (channels != 1 && channels != 2) || !fits_16_bits(c.coef1) ||
      !fits_16_bits(c.coef2) || count < adx_encoder_lanes_shortest_run(channels))
    return {0, 0, 0, 0};
  const Segments s = Segments::cut(channels, count, kWarmGroups);
  const int64_t end = s.end();
  const int32_t frame_values = kAdxFrameSamples * channels;

  // Segment 0 starts from the encoder's own history; the others guess the
  // sound's own two samples before their first (warm) group.
  Work w{frames, groups, c, {}, {}, {}};
  const auto sound_at = [&](int64_t frame, int32_t ch) { return static_cast<int32_t>(frames[frame * channels + ch]); };
  for (int32_t lane = 0; lane < kLanes; ++lane) {
    const int32_t k = s.segment_of(lane);
    const int32_t ch = s.channel_of(lane);
    if (k == 0) {
      w.start[lane] = pair_of(encoder.h1[ch], encoder.h2[ch]);
      w.sound1[lane] = encoder.x1[ch];
      w.sound2[lane] = encoder.x2[ch];
    } else {
      const int64_t first = k * s.length * kAdxFrameSamples;
      w.sound1[lane] = sound_at(first - 1, ch);
      w.sound2[lane] = sound_at(first - 2, ch);
      w.start[lane] = pair_of(w.sound1[lane], w.sound2[lane]);
    }
  }
  const int64_t steps = s.length + s.warm;
  const auto kept_size = static_cast<size_t>(steps * kLanes);
  if (encoder.lanes_kept.size() < 2 * kept_size) encoder.lanes_kept.resize(2 * kept_size);
  const int32_t* kept_history = encoder.lanes_kept.data();
  const int32_t* kept_step = kept_history + kept_size;
  code_side_by_side(w, s, {encoder.lanes_kept.data(), encoder.lanes_kept.data() + kept_size});

  // In order: each segment's guess against the true end of the one before
  // it, and where they differ, its frames coded again plainly until the
  // histories meet at the end of a frame.
  int32_t recoded = 0;
  int32_t unmet = 0;
  const auto after = [&](int64_t t, int32_t lane) { return kept_history[t * kLanes + lane]; };
  int32_t truth[2] = {after(steps - 1, 0), channels == 2 ? after(steps - 1, 1) : 0};
  for (int32_t k = 1; k < s.count; ++k) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      const int32_t lane = k * channels + ch;
      if (truth[ch] == after(s.warm - 1, lane)) {
        truth[ch] = after(steps - 1, lane);
        continue;
      }
      ++recoded;
      int32_t h1 = h1_of(truth[ch]);
      int32_t h2 = h2_of(truth[ch]);
      bool met = false;
      for (int64_t t = s.warm; t < steps && !met; ++t) {
        const int64_t g = k * s.length + t;
        const int32_t step = kept_step[t * kLanes + lane];
        adx_code_frame(frames + g * frame_values + ch, channels, step, c, h1, h2,
                       groups + (g * channels + ch) * kAdxFrameBytes);
        met = pair_of(h1, h2) == after(t, lane);
      }
      unmet += met ? 0 : 1;
      truth[ch] = met ? after(steps - 1, lane) : pair_of(h1, h2);
    }
  }
  for (int32_t ch = 0; ch < channels; ++ch) {
    encoder.h1[ch] = h1_of(truth[ch]);
    encoder.h2[ch] = h2_of(truth[ch]);
    encoder.x1[ch] = sound_at(end * kAdxFrameSamples - 1, ch);
    encoder.x2[ch] = sound_at(end * kAdxFrameSamples - 2, ch);
  }
  return {static_cast<int32_t>(end), s.count, recoded, unmet};
#else
  (void)encoder;
  (void)frames;
  (void)count;
  (void)groups;
  return {0, 0, 0, 0};
#endif
}

}  // namespace kestrel
