// All lanes decode the same unit of their own group at once (in stereo, lane
// 2k unit 2p and lane 2k + 1 unit 2p + 1), each with its unit's own filter and
// range: one multiply-add of the history's 16-bit pairs gives previous * K0 +
// before * K1, the division by 256 truncates toward zero as the plain
// decoder's does, and packing the sums to 16 bits with saturation is the
// clamp (audio/lanes.h). The same arithmetic as the plain decoder's, lane by
// lane.
//
// Built for x86 with AVX2 and used only where the processor has it; elsewhere
// the plain decoder does all the work.
#include "audio/xa_lanes.h"

#include <cstring>

#include "audio/lanes.h"

namespace kestrel {

namespace {

#ifdef KESTREL_LANES

using namespace lanes;

// The shortest segment worth the guess: shorter runs go to the plain decoder.
constexpr int64_t kShortestSegment = 4;
constexpr int32_t kNibbleBits = 4;

void set_history(XaDecoder& decoder, const History& h, int32_t channels) {
  for (int32_t c = 0; c < channels; ++c) decoder.set_history(c, h.h1[c], h.h2[c]);
}

// Decodes every lane's length + warm groups side by side, each segment's PCM
// written where it belongs, and keeps each lane's history where its
// segment's own groups begin.
KESTREL_LANES_AVX2 void decode_side_by_side(const XaDecoder& decoder, const uint8_t* blocks, const Segments& s,
                                            uint8_t* pcm, Guess& guess) {
  const int32_t channels = s.channels;
  const int32_t frame_bytes = 2 * channels;
  History from;
  for (int32_t c = 0; c < channels; ++c) {
    from.h1[c] = decoder.h1(c);
    from.h2[c] = decoder.h2(c);
  }
  Chains chains = start_chains(s, from);

  int32_t rows[kVectors][kXaUnitSamples][kPerVector];
  uint8_t steps[kVectors][kXaUnitSamples * kVectorBytes];
  const int32_t segments_per_vector = kPerVector / channels;
  for (int64_t g = 0; g < s.length + s.warm; ++g) {
    if (g == s.warm) keep_guess(chains, guess);
    const uint8_t* group_of[kLanes];
    for (int32_t i = 0; i < kLanes; ++i) group_of[i] = xa_group_at(blocks, s.segment_of(i) * s.length + g);
    // Row i of a group holds sample i of all eight units, a nibble each.
    for (int32_t v = 0; v < kVectors; ++v)
      for (int32_t i = 0; i < kXaUnitSamples; ++i)
        for (int32_t j = 0; j < kPerVector; ++j)
          std::memcpy(&rows[v][i][j], group_of[v * kPerVector + j] + kXaSampleRowsBase + kXaSampleRowBytes * i,
                      kXaSampleRowBytes);
    // A step takes one unit of each lane: stereo lanes take the two units of a pair.
    for (int32_t first_unit = 0; first_unit < kXaUnitsPerGroup; first_unit += channels) {
      __m256i weights[kVectors];
      __m256i range_shift[kVectors];
      __m256i nibble_shift[kVectors];
      for (int32_t v = 0; v < kVectors; ++v) {
        int32_t lane_weights[kPerVector];
        int32_t lane_range[kPerVector];
        int32_t lane_nibble[kPerVector];
        for (int32_t j = 0; j < kPerVector; ++j) {
          const uint8_t* group = group_of[v * kPerVector + j];
          const int32_t unit = first_unit + s.channel_of(v * kPerVector + j);
          const int filter = xa_filter_quietly(group, unit);
          lane_weights[j] = weight_pair(kXaWeightPrevious[filter], kXaWeightBefore[filter]);
          lane_range[j] = xa_shift(group, unit);
          // The unit's nibble moved to the top of the row's word, to be shifted back down signed.
          lane_nibble[j] = 32 - kNibbleBits * (unit + 1);
        }
        weights[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_weights));
        range_shift[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_range));
        nibble_shift[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_nibble));
      }
      for (int32_t i = 0; i < kXaUnitSamples; ++i) {
        for (int32_t v = 0; v < kVectors; ++v) {
          const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[v][i]));
          const __m256i nibble = _mm256_srai_epi32(_mm256_sllv_epi32(row, nibble_shift[v]), 32 - kNibbleBits);
          const __m256i value = _mm256_sllv_epi32(nibble, range_shift[v]);
          const __m256i sum = _mm256_madd_epi16(chains.history[v], weights[v]);
          // Divided by 256 toward zero: the magnitude shifted, the sign put back.
          const __m256i predicted = _mm256_sign_epi32(_mm256_srai_epi32(_mm256_abs_epi32(sum), 8), sum);
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps[v] + i * kVectorBytes),
                              step_on(chains, v, _mm256_add_epi32(predicted, value)));
        }
      }
      // The unit's samples (mono) or the unit pair's frames (stereo) follow
      // those of the units before them in the group's PCM.
      const int32_t unit_pcm = first_unit / channels * kXaUnitSamples * frame_bytes;
      for (int32_t v = 0; v < kVectors; ++v) {
        uint8_t* into[kPerVector];
        for (int32_t k = 0; k < segments_per_vector; ++k)
          into[k] = pcm + ((v * segments_per_vector + k) * s.length + g) * kXaGroupPcmBytes + unit_pcm;
        put_steps(steps[v], kXaUnitSamples, channels, into);
      }
    }
  }
}

// Decodes single groups plainly from a history, for the guesses that were wrong.
struct PlainGroups {
  XaDecoder decoder;
  const uint8_t* blocks;
  int32_t channels;

  void decode(int64_t g, uint8_t* pcm) { decoder.decode_group(xa_group_at(blocks, g), channels, pcm, false); }
};

#endif

}  // namespace

int64_t xa_lanes_shortest_run(int32_t channels, int32_t warm) {
#ifdef KESTREL_LANES
  return Segments::shortest_run(channels, kShortestSegment, warm);
#else
  (void)channels;
  (void)warm;
  return 0;
#endif
}

bool xa_lanes_available() {
#ifdef KESTREL_LANES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

XaLanesDone decode_xa_groups_in_lanes(XaDecoder& decoder, const uint8_t* blocks, int64_t groups, int32_t channels,
                                      uint8_t* pcm, int32_t warm) {
#ifdef KESTREL_LANES
  if (!xa_lanes_available() || (channels != 1 && channels != 2) || warm < 0 ||
      groups < xa_lanes_shortest_run(channels, warm))
    return {0, 0, 0};
  const Segments s = Segments::cut(channels, groups, warm);
  Guess guess{};
  decode_side_by_side(decoder, blocks, s, pcm, guess);
  const auto plain = [&](const History& from) {
    PlainGroups p{XaDecoder{}, blocks, channels};
    set_history(p.decoder, from, channels);
    return p;
  };
  History end;
  const int32_t redecoded = settle(s, guess, kXaGroupPcmBytes, pcm, plain, end);
  set_history(decoder, end, channels);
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
