// The predictor trial in vector lanes. Each channel of a block is coded seven
// times, once per predictor, by the same dependent chain of steps; here the
// seven codings run side by side in the eight 32-bit lanes of one 256-bit
// vector (lane k tries predictor k; lane 7 repeats predictor 0 and is never
// read), and four such chains (the channels of up to four blocks) are stepped
// in turn, so that the processor works on one while the others wait for their
// division. Every lane's codes are kept, so the winner needs no second pass.
//
// The arithmetic is the plain coder's, lane by lane. The one change is the
// truncating division (x - p) / delta, done in single precision: |x - p| stays
// below 2^18 and delta below 2^16 (it only grows from at most a quarter of
// |x - p|, by at most three times), so the correctly rounded quotient never
// crosses an integer between -9 and 8, and outside that the clamp to -8..7
// decides alone. The tests hold every block against the plain encoder.
//
// Built for x86 with AVX2 (GCC and clang vector extensions, one AVX2 permute)
// and used only where the processor has it; elsewhere the plain trial runs.
#include "msadpcm/msadpcm_block.h"

#include "msadpcm/msadpcm.h"

#if defined(__x86_64__) || defined(__i386__)
#define KESTREL_MSADPCM_LANES 1
#include <immintrin.h>

#include <algorithm>
#endif

namespace kestrel {

#ifdef KESTREL_MSADPCM_LANES

namespace {

#define KESTREL_LANES_TARGET __attribute__((target("avx2")))

using Lanes = int32_t __attribute__((vector_size(32)));
using UnsignedLanes = uint32_t __attribute__((vector_size(32)));
using FloatLanes = float __attribute__((vector_size(32)));

constexpr int kLanes = 8;
constexpr int kChainsAtOnce = 4;
constexpr int32_t kCodesPerWord = 8;  // four-bit codes in a 32-bit lane, the first at the top
constexpr int32_t kCodeBits = 4;
// Squared errors (each below 2^25) are summed in 32-bit lanes for this many
// frames, then added into the 64-bit scores.
constexpr int32_t kWordsPerSum = 8;

// One channel of one block: its samples in, every lane's codes and score out.
struct Chain {
  int32_t x[kMaxBlockFrames];
  int32_t start_delta[kLanes];
  uint32_t codes[kMaxBlockFrames / kCodesPerWord + 1][kLanes];
  uint64_t score[kLanes];
};

struct LaneConstants {
  Lanes coef1;
  Lanes coef2;
  Lanes factor;       // adaptation factor by |code| 0..7; the nibble table is symmetric
  int32_t factor_of_8;  // for code -8, the one |code| of 8
};

struct ChainLanes {
  Lanes s1;
  Lanes s2;
  Lanes delta;
  UnsignedLanes sum;
  UnsignedLanes packed;
  uint64_t score[kLanes];
};

[[gnu::always_inline]] KESTREL_LANES_TARGET inline void step(ChainLanes& t, int32_t sample, const LaneConstants& k) {
  const Lanes x = Lanes{} + sample;
  const Lanes p = (k.coef1 * t.s1 + k.coef2 * t.s2) >> kCoefShift;
  const FloatLanes quotient = __builtin_convertvector(x - p, FloatLanes) / __builtin_convertvector(t.delta, FloatLanes);
  Lanes q = __builtin_convertvector(quotient, Lanes);
  q = q < kCodeMin ? Lanes{} + kCodeMin : q;
  q = q > kCodeMax ? Lanes{} + kCodeMax : q;
  Lanes y = p + q * t.delta;
  y = y < kSampleMin ? Lanes{} + kSampleMin : y;
  y = y > kSampleMax ? Lanes{} + kSampleMax : y;
  const Lanes size = q < 0 ? -q : q;
  Lanes factor = reinterpret_cast<Lanes>(
      _mm256_permutevar8x32_epi32(reinterpret_cast<__m256i>(k.factor), reinterpret_cast<__m256i>(size)));
  factor += (size > kCodeMax) & (k.factor_of_8 - k.factor[0]);
  const Lanes adapted = (factor * t.delta) >> kAdaptShift;
  t.delta = adapted < kDeltaFloor ? Lanes{} + kDeltaFloor : adapted;
  t.s2 = t.s1;
  t.s1 = y;
  const auto error = reinterpret_cast<UnsignedLanes>(y - x);
  t.sum += (error * error) >> kErrorShift;
  t.packed = (t.packed << kCodeBits) | (reinterpret_cast<UnsignedLanes>(q) & 15u);
}

KESTREL_LANES_TARGET inline void add_sums(ChainLanes& t) {
  for (int lane = 0; lane < kLanes; ++lane) t.score[lane] += t.sum[lane];
  t.sum = UnsignedLanes{};
}

// Runs the trial of K chains of `frames` frames side by side.
template <int K>
KESTREL_LANES_TARGET void run_trial(Chain* const* chains, int32_t frames) {
  LaneConstants k;
  for (int lane = 0; lane < kLanes; ++lane) {
    const int predictor = lane < kMsAdpcmPredictors ? lane : 0;
    k.coef1[lane] = msadpcm_coef1[predictor];
    k.coef2[lane] = msadpcm_coef2[predictor];
    k.factor[lane] = msadpcm_adaptation[lane];
  }
  k.factor_of_8 = msadpcm_adaptation[8];
  ChainLanes t[K];
  for (int c = 0; c < K; ++c) {
    t[c].s1 = Lanes{} + chains[c]->x[1];
    t[c].s2 = Lanes{} + chains[c]->x[0];
    for (int lane = 0; lane < kLanes; ++lane) {
      t[c].delta[lane] = chains[c]->start_delta[lane];
      t[c].score[lane] = 0;
    }
    t[c].sum = UnsignedLanes{};
    t[c].packed = UnsignedLanes{};
  }
  const int32_t codes = frames - kHeaderFrames;
  int32_t word = 0;
  for (; (word + 1) * kCodesPerWord <= codes; ++word) {
    const int32_t f = kHeaderFrames + word * kCodesPerWord;
    for (int32_t u = 0; u < kCodesPerWord; ++u)
      for (int c = 0; c < K; ++c) step(t[c], chains[c]->x[f + u], k);
    for (int c = 0; c < K; ++c) {
      for (int lane = 0; lane < kLanes; ++lane) chains[c]->codes[word][lane] = t[c].packed[lane];
      if (word % kWordsPerSum == kWordsPerSum - 1) add_sums(t[c]);
    }
  }
  const int32_t left = codes - word * kCodesPerWord;
  for (int32_t u = 0; u < left; ++u)
    for (int c = 0; c < K; ++c) step(t[c], chains[c]->x[kHeaderFrames + word * kCodesPerWord + u], k);
  for (int c = 0; c < K; ++c) {
    add_sums(t[c]);
    for (int lane = 0; lane < kLanes; ++lane) {
      chains[c]->score[lane] = t[c].score[lane];
      // The last word's codes move to its top, where a full word starts.
      if (left > 0) chains[c]->codes[word][lane] = t[c].packed[lane] << (kCodeBits * (kCodesPerWord - left));
    }
  }
}

KESTREL_LANES_TARGET void run_trials(Chain* const* chains, int count, int32_t frames) {
  switch (count) {
    case 4: run_trial<4>(chains, frames); break;
    case 3: run_trial<3>(chains, frames); break;
    case 2: run_trial<2>(chains, frames); break;
    default: run_trial<1>(chains, frames); break;
  }
}

void start_chain(Chain& chain, const uint8_t* block_pcm, const BlockShape& shape, int32_t channel) {
  read_channel(block_pcm, shape, channel, chain.x);
  for (int lane = 0; lane < kLanes; ++lane)
    chain.start_delta[lane] = initial_delta(chain.x, lane < kMsAdpcmPredictors ? lane : 0);
}

// The lowest score wins, the lowest predictor among equal scores.
int best_lane(const Chain& chain) {
  int best = 0;
  for (int lane = 1; lane < kMsAdpcmPredictors; ++lane)
    if (chain.score[lane] < chain.score[best]) best = lane;
  return best;
}

// Writes the block of the chains `block` (one per channel) with each channel's
// winning predictor: its header, then the codes, two to a byte, the earlier one
// in the high nibble (in stereo: the left channel's). The codes count is even
// in mono, and the words of a lane hold them in order from the top nibble on.
void write_block(const Chain* const* block, const BlockShape& shape, uint8_t* into) {
  BlockPlan plan;
  int lane[kMaxChannels] = {};
  for (int32_t ch = 0; ch < shape.channels; ++ch) {
    lane[ch] = best_lane(*block[ch]);
    plan.predictor[ch] = lane[ch];
    plan.initial_delta[ch] = block[ch]->start_delta[lane[ch]];
    plan.first[ch] = block[ch]->x[0];
    plan.second[ch] = block[ch]->x[1];
  }
  uint8_t* at = put_header(into, plan, shape.channels);
  const int32_t codes = shape.frames - kHeaderFrames;
  for (int32_t word = 0; word * kCodesPerWord < codes; ++word) {
    const int32_t in_word = std::min(kCodesPerWord, codes - word * kCodesPerWord);
    const uint32_t first = block[0]->codes[word][lane[0]];
    if (shape.channels == 2) {
      const uint32_t second = block[1]->codes[word][lane[1]];
      for (int32_t j = 0; j < in_word; ++j) {
        const int shift = kCodeBits * (kCodesPerWord - 1 - j);
        *at++ = static_cast<uint8_t>((((first >> shift) & 15u) << 4) | ((second >> shift) & 15u));
      }
    } else {
      for (int32_t j = 0; j < in_word; j += 2)
        *at++ = static_cast<uint8_t>(first >> (kCodeBits * (kCodesPerWord - 2 - j)));
    }
  }
}

}  // namespace

bool msadpcm_lanes_available() { return __builtin_cpu_supports("avx2"); }

void encode_blocks_in_lanes(const uint8_t* pcm, const BlockShape& shape, int32_t count, uint8_t* into) {
  const auto block_pcm = static_cast<size_t>(shape.frames) * static_cast<size_t>(shape.channels * shape.bits / 8);
  // Whole blocks to a group: kChainsAtOnce is a multiple of one and two channels.
  Chain chains[kChainsAtOnce];
  Chain* group[kChainsAtOnce];
  const int32_t total = count * shape.channels;
  for (int32_t first = 0; first < total; first += kChainsAtOnce) {
    const int n = static_cast<int>(std::min<int32_t>(kChainsAtOnce, total - first));
    for (int i = 0; i < n; ++i) {
      const int32_t block = (first + i) / shape.channels;
      start_chain(chains[i], pcm + block_pcm * static_cast<size_t>(block), shape, (first + i) % shape.channels);
      group[i] = &chains[i];
    }
    run_trials(group, n, shape.frames);
    for (int i = 0; i < n; i += shape.channels) {
      const auto block = static_cast<size_t>((first + i) / shape.channels);
      write_block(group + i, shape, into + static_cast<size_t>(shape.align) * block);
    }
  }
}

#else

bool msadpcm_lanes_available() { return false; }

void encode_blocks_in_lanes(const uint8_t*, const BlockShape&, int32_t, uint8_t*) {}

#endif

}  // namespace kestrel
