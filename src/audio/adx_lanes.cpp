// The lanes decode the same sample of every chain at once: one multiply-add
// of the history's 16-bit pairs gives coef1 * h1 + coef2 * h2, the step's
// value is added after the shift, and packing the sums to 16 bits with
// saturation is the clamp (audio/lanes.h). The same arithmetic as the plain
// decoder's, lane by lane.
//
// Built for x86 with AVX2 and used only where the processor has it; elsewhere
// the plain decoder does all the work.
#include "audio/adx_lanes.h"

#include "audio/lanes.h"

namespace kestrel {

namespace {

#ifdef KESTREL_LANES

using namespace lanes;

// Groups a guessed segment is decoded ahead of its own first group: 1024
// samples. The predictor forgets a wrong start slowly: its taps add up to
// just under 1, so a difference of one step often lingers for hundreds of
// samples. Over sound of tones and noise, 11% of the segments still start
// wrong after this many (64% after 8 groups); those are decoded again only up
// to where they meet.
constexpr int32_t kWarmGroups = 32;
// The shortest segment worth the guess: shorter runs go to the plain decoder.
constexpr int64_t kShortestSegment = 16;
constexpr int32_t kPayloadBytes = kAdxFrameBytes - 2;  // the 16 bytes behind the scale
constexpr int32_t kCoefficientBits = 12;

// The payload bytes of eight frames, one frame per row, turned so that row j
// holds byte j of each frame: the eight lanes' values at samples 2j and 2j + 1.
KESTREL_LANES_AVX2 void turn_payloads(const uint8_t* const* frames, uint8_t columns[kPayloadBytes][kPerVector]) {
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

// Decodes every lane's length + warm groups side by side, each segment's PCM
// written where it belongs, and keeps each lane's history where its
// segment's own groups begin.
KESTREL_LANES_AVX2 void decode_side_by_side(const AdxDecoder& decoder, const uint8_t* groups, const Segments& s,
                                            uint8_t* pcm, Guess& guess) {
  const int32_t channels = s.channels;
  const int32_t group_bytes = kAdxFrameBytes * channels;
  const int32_t group_pcm = kAdxFrameSamples * 2 * channels;
  const __m256i coefficients =
      _mm256_set1_epi32(weight_pair(decoder.coefficients.coef1, decoder.coefficients.coef2));
  History from;
  for (int32_t c = 0; c < channels; ++c) {
    from.h1[c] = static_cast<int16_t>(decoder.h1[c]);
    from.h2[c] = static_cast<int16_t>(decoder.h2[c]);
  }
  Chains chains = start_chains(s, from);
  // Where each lane's frames begin.
  const uint8_t* frame_of[kLanes];
  for (int32_t i = 0; i < kLanes; ++i)
    frame_of[i] = groups + s.segment_of(i) * s.length * group_bytes + s.channel_of(i) * kAdxFrameBytes;

  uint8_t columns[kVectors][kPayloadBytes][kPerVector];
  uint8_t steps[kVectors][kAdxFrameSamples * kVectorBytes];
  const int32_t segments_per_vector = kPerVector / channels;
  for (int64_t g = 0; g < s.length + s.warm; ++g) {
    if (g == s.warm) keep_guess(chains, guess);
    __m256i step_of[kVectors];
    for (int32_t v = 0; v < kVectors; ++v) {
      const uint8_t* frames[kPerVector];
      int32_t lane_steps[kPerVector];
      for (int32_t j = 0; j < kPerVector; ++j) {
        frames[j] = frame_of[v * kPerVector + j] + g * group_bytes;
        lane_steps[j] = ((frames[j][0] << 8) | frames[j][1]) + 1;
      }
      turn_payloads(frames, columns[v]);
      step_of[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_steps));
    }
    for (int32_t j = 0; j < kPayloadBytes; ++j) {
      for (int32_t v = 0; v < kVectors; ++v) {
        const __m256i bytes = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(columns[v][j])));
        const __m256i values[2] = {_mm256_mullo_epi32(_mm256_srai_epi32(bytes, 4), step_of[v]),
                                   _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_slli_epi32(bytes, 28), 28), step_of[v])};
        for (int32_t half = 0; half < 2; ++half) {
          const __m256i predicted =
              _mm256_srai_epi32(_mm256_madd_epi16(chains.history[v], coefficients), kCoefficientBits);
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps[v] + (2 * j + half) * kVectorBytes),
                              step_on(chains, v, _mm256_add_epi32(predicted, values[half])));
        }
      }
    }
    for (int32_t v = 0; v < kVectors; ++v) {
      uint8_t* into[kPerVector];
      for (int32_t k = 0; k < segments_per_vector; ++k)
        into[k] = pcm + ((v * segments_per_vector + k) * s.length + g) * group_pcm;
      put_steps(steps[v], kAdxFrameSamples, channels, into);
    }
  }
}

// Decodes single groups plainly from a history, for the guesses that were wrong.
struct PlainGroups {
  AdxDecoder decoder;
  const uint8_t* groups;

  void decode(int64_t g, uint8_t* pcm) {
    decoder.decode_whole_groups(groups + g * kAdxFrameBytes * decoder.channels, 1, pcm);
  }
};

#endif

}  // namespace

int32_t adx_lanes_shortest_run(int32_t channels) {
#ifdef KESTREL_LANES
  return static_cast<int32_t>(Segments::shortest_run(channels, kShortestSegment, kWarmGroups));
#else
  (void)channels;
  return 0;
#endif
}

bool adx_lanes_available() {
#ifdef KESTREL_LANES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

AdxLanesDone decode_groups_in_lanes(AdxDecoder& decoder, const uint8_t* groups, int32_t count, uint8_t* pcm) {
#ifdef KESTREL_LANES
  // The coefficients are 16-bit halves of the multiply-add: 0 to 8192 and
  // -4096 to 0 from any cutoff and rate.
  const auto fits_16_bits = [](int32_t c) { return c >= -32768 && c <= 32767; };
  if (!adx_lanes_available() || (decoder.channels != 1 && decoder.channels != 2) ||
      !fits_16_bits(decoder.coefficients.coef1) || !fits_16_bits(decoder.coefficients.coef2) ||
      count < adx_lanes_shortest_run(decoder.channels))
    return {0, 0, 0};
  const Segments s = Segments::cut(decoder.channels, count, kWarmGroups);
  Guess guess{};
  decode_side_by_side(decoder, groups, s, pcm, guess);
  const auto plain = [&](const History& from) {
    PlainGroups p{decoder, groups};
    for (int32_t c = 0; c < decoder.channels; ++c) {
      p.decoder.h1[c] = from.h1[c];
      p.decoder.h2[c] = from.h2[c];
    }
    return p;
  };
  History end;
  const int32_t redecoded = settle(s, guess, kAdxFrameSamples * 2 * decoder.channels, pcm, plain, end);
  for (int32_t c = 0; c < decoder.channels; ++c) {
    decoder.h1[c] = end.h1[c];
    decoder.h2[c] = end.h2[c];
  }
  return {static_cast<int32_t>(s.end()), s.count, redecoded};
#else
  (void)decoder;
  (void)groups;
  (void)count;
  (void)pcm;
  return {0, 0, 0};
#endif
}

}  // namespace kestrel
