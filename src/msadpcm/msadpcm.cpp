#include "msadpcm/msadpcm.h"

#include <algorithm>
#include <cstdlib>

#include "io/byte_order.h"
#include "io/strict_io.h"
#include "msadpcm/msadpcm_block.h"

namespace kestrel {

const int16_t msadpcm_coef1[kMsAdpcmPredictors] = {256, 512, 0, 192, 240, 460, 392};
const int16_t msadpcm_coef2[kMsAdpcmPredictors] = {0, -256, 0, 64, 0, -208, -232};
const int16_t msadpcm_adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                        768, 614, 512, 409, 307, 230, 230, 230};

namespace {

constexpr const char* kUnsupportedChannels = "-msadpcm needs mono or stereo sound";
constexpr const char* kUnsupportedBits = "-msadpcm needs 8-bit or 16-bit sound";

constexpr int32_t kSmallBlockMaxRate = 11025;
constexpr int32_t kLargeBlockMinRate = 22051;
constexpr uint16_t kSmallBlockAlign = 256;
constexpr uint16_t kMediumBlockAlign = 512;
constexpr uint16_t kLargeBlockAlign = 1024;
constexpr int kEstimateFrames = 5;  // frames that set the initial deltas
constexpr int32_t kEstimateDivisor = 12;
constexpr int32_t kUnsigned8Zero = 128;

// One channel's coder. The delta is kept at full width so that a decoder,
// which keeps a wide delta, follows the encoder even on extreme full-scale
// sound where the adapted delta passes 32767.
struct ChannelCoder {
  int32_t coef1 = 0;
  int32_t coef2 = 0;
  int32_t sample1 = 0;  // most recent reconstructed sample
  int32_t sample2 = 0;  // the one before it
  int32_t delta = kDeltaFloor;
};

struct StepResult {
  int32_t code;           // -8..7
  int32_t reconstructed;  // what a decoder rebuilds
  uint64_t squared_error;
};

StepResult code_sample(ChannelCoder& coder, int32_t x) {
  const int32_t p = predict(coder.coef1, coder.coef2, coder.sample1, coder.sample2);
  // Truncating division, no rounding: the quantiser the format's encoders use here.
  const int32_t q = std::clamp((x - p) / coder.delta, kCodeMin, kCodeMax);
  const int32_t y = std::clamp(p + q * coder.delta, kSampleMin, kSampleMax);
  const int32_t adapted = (msadpcm_adaptation[q & 15] * coder.delta) >> kAdaptShift;
  coder.delta = std::max(adapted, kDeltaFloor);
  coder.sample2 = coder.sample1;
  coder.sample1 = y;
  const int64_t error = int64_t{y} - x;
  return {q, y, static_cast<uint64_t>((error * error) >> kErrorShift)};
}

// One block's sound, one channel after the other as signed 16-bit values: read
// once, so that the passes over the block (the trials and the coding)
// do not each pick the samples out of the interleaved bytes again.
struct BlockSamples {
  int32_t channels = 0;
  int32_t frames = 0;
  int32_t s[kMaxChannels][kMaxBlockFrames];

  BlockSamples(const uint8_t* pcm, const BlockShape& shape) : channels(shape.channels), frames(shape.frames) {
    for (int32_t ch = 0; ch < channels; ++ch) read_channel(pcm, shape, ch, s[ch]);
  }
};

// One channel of a block coded with one predictor: the codes, what a decoder
// rebuilds, and the squared error the trial compares.
// Left uninitialised: only frames 2 onwards are written and read, and zeroing
// some 12 KB per block cost more than a tenth of the encoder's time.
struct ChannelCoding {
  uint64_t score;
  int8_t code[kMaxBlockFrames];
  int16_t rebuilt[kMaxBlockFrames];
};

ChannelCoder start_coder(const BlockPlan& plan, int32_t channel, int k, int32_t delta) {
  ChannelCoder coder;
  coder.coef1 = msadpcm_coef1[k];
  coder.coef2 = msadpcm_coef2[k];
  coder.sample2 = plan.first[channel];
  coder.sample1 = plan.second[channel];
  coder.delta = delta;
  return coder;
}

// The predictor whose plain prediction, from the true samples, misses the
// block's sound by least: usually the one the trial settles on, so it is tried
// first and sets the score the others have to beat.
int likely_predictor(const int32_t* s, int32_t frames) {
  int best = 0;
  int64_t best_miss = 0;
  for (int k = 0; k < kMsAdpcmPredictors; ++k) {
    int64_t miss = 0;
    for (int32_t f = kHeaderFrames; f < frames; ++f)
      miss += std::abs(s[f] - predict(msadpcm_coef1[k], msadpcm_coef2[k], s[f - 1], s[f - 2]));
    if (k == 0 || miss < best_miss) {
      best_miss = miss;
      best = k;
    }
  }
  return best;
}

// Codes every channel of the block with the predictor the plan holds for it,
// the channels side by side: each is a chain of dependent steps with a division
// in it, and two chains keep the processor busy where one leaves it waiting.
void code_channels(const BlockPlan& plan, const BlockSamples& in, ChannelCoding* (&codings)[kMaxChannels]) {
  ChannelCoder coders[kMaxChannels];
  for (int32_t ch = 0; ch < in.channels; ++ch) {
    coders[ch] = start_coder(plan, ch, plan.predictor[ch], plan.initial_delta[ch]);
    codings[ch]->score = 0;
  }
  for (int32_t f = kHeaderFrames; f < in.frames; ++f) {
    for (int32_t ch = 0; ch < in.channels; ++ch) {
      const StepResult step = code_sample(coders[ch], in.s[ch][f]);
      codings[ch]->code[f] = static_cast<int8_t>(step.code);
      codings[ch]->rebuilt[f] = static_cast<int16_t>(step.reconstructed);
      codings[ch]->score += step.squared_error;
    }
  }
}

// Frames coded between two checks of which predictors can still win.
constexpr int32_t kTrialStretch = 16;

// Given the score of predictor `first`, finds the predictor with the smallest
// squared error, the lowest on ties, among all seven. A score only grows, so a
// trial whose running score already loses to `first` is stopped early; the six
// others run side by side and drop out as soon as they cannot win.
int32_t best_predictor(const BlockPlan& plan, int32_t channel, const int32_t (&deltas)[kMsAdpcmPredictors],
                       const int32_t* s, int32_t frames, int first, uint64_t first_score) {
  uint64_t best_score = first_score;
  int best = first;
  const auto can_win = [&](uint64_t score, int k) { return score < best_score || (score == best_score && k < best); };
  int others[kMsAdpcmPredictors];
  ChannelCoder coders[kMsAdpcmPredictors];
  uint64_t score[kMsAdpcmPredictors] = {};
  int count = 0;
  for (int k = 0; k < kMsAdpcmPredictors; ++k) {
    if (k == first) continue;
    others[count] = k;
    coders[count] = start_coder(plan, channel, k, deltas[k]);
    ++count;
  }
  for (int32_t begin = kHeaderFrames; begin < frames && count > 0; begin += kTrialStretch) {
    const int32_t end = std::min(begin + kTrialStretch, frames);
    for (int32_t f = begin; f < end; ++f) {
      const int32_t x = s[f];
      for (int i = 0; i < count; ++i) score[i] += code_sample(coders[i], x).squared_error;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      if (!can_win(score[i], others[i])) continue;
      others[kept] = others[i];
      coders[kept] = coders[i];
      score[kept] = score[i];
      ++kept;
    }
    count = kept;
  }
  // What is left ran the whole block and beats `first`; the least of them wins.
  for (int i = 0; i < count; ++i) {
    if (can_win(score[i], others[i])) {
      best_score = score[i];
      best = others[i];
    }
  }
  return best;
}

// Settles the plan of the block and leaves its coding in `codings`. The likely
// predictors are coded first, in full; their codes are kept, and only a
// channel whose trial finds a better predictor is coded again.
BlockPlan plan_and_code_block(const BlockSamples& in, ChannelCoding* (&codings)[kMaxChannels]) {
  BlockPlan plan;
  int32_t deltas[kMaxChannels][kMsAdpcmPredictors];
  for (int32_t ch = 0; ch < in.channels; ++ch) {
    const int32_t* s = in.s[ch];
    plan.first[ch] = s[0];
    plan.second[ch] = s[1];
    for (int k = 0; k < kMsAdpcmPredictors; ++k) deltas[ch][k] = initial_delta(s, k);
    plan.predictor[ch] = likely_predictor(s, in.frames);
    plan.initial_delta[ch] = deltas[ch][plan.predictor[ch]];
  }
  code_channels(plan, in, codings);

  BlockPlan better = plan;
  bool changed = false;
  for (int32_t ch = 0; ch < in.channels; ++ch) {
    const int k = best_predictor(plan, ch, deltas[ch], in.s[ch], in.frames, plan.predictor[ch], codings[ch]->score);
    changed = changed || k != plan.predictor[ch];
    better.predictor[ch] = k;
    better.initial_delta[ch] = deltas[ch][k];
  }
  if (changed) code_channels(better, in, codings);
  return better;
}

// Encodes one block into `into` with the plain trial; with `decoded` also
// stores the samples a decoder rebuilds from it.
void encode_block_plain(const uint8_t* pcm, const BlockShape& shape, uint8_t* into, int16_t* decoded) {
  const int32_t channels = shape.channels;
  const BlockSamples in(pcm, shape);
  ChannelCoding codings_store[kMaxChannels];
  ChannelCoding* codings[kMaxChannels] = {&codings_store[0], &codings_store[1]};
  const BlockPlan plan = plan_and_code_block(in, codings);

  uint8_t* at = put_header(into, plan, channels);
  // Two codes to a byte, the earlier one in the high nibble.
  bool have_high = false;
  uint32_t high = 0;
  for (int32_t f = kHeaderFrames; f < in.frames; ++f) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      const uint32_t nibble = static_cast<uint32_t>(codings[ch]->code[f]) & 15u;
      if (have_high) *at++ = static_cast<uint8_t>((high << 4) | nibble);
      high = nibble;
      have_high = !have_high;
    }
  }

  if (decoded != nullptr) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      decoded[ch] = static_cast<int16_t>(plan.first[ch]);
      decoded[channels + ch] = static_cast<int16_t>(plan.second[ch]);
      for (int32_t f = kHeaderFrames; f < in.frames; ++f) decoded[f * channels + ch] = codings[ch]->rebuilt[f];
    }
  }
}

size_t block_pcm_bytes(const BlockShape& shape) {
  return static_cast<size_t>(shape.frames) * static_cast<size_t>(shape.channels * shape.bits / 8);
}

void encode_blocks(const uint8_t* pcm, const BlockShape& shape, int32_t count, uint8_t* into, bool lanes) {
  if (lanes) {
    encode_blocks_in_lanes(pcm, shape, count, into);
    return;
  }
  for (int32_t b = 0; b < count; ++b) {
    const auto n = static_cast<size_t>(b);
    encode_block_plain(pcm + block_pcm_bytes(shape) * n, shape, into + static_cast<size_t>(shape.align) * n, nullptr);
  }
}

BlockShape shape_of(const AudioSource& source) {
  return {source.channels, source.bits, msadpcm_samples_per_block(source), msadpcm_block_align(source)};
}

}  // namespace

int32_t predict(int32_t coef1, int32_t coef2, int32_t a, int32_t b) {
  return (coef1 * a + coef2 * b) >> kCoefShift;
}

void read_channel(const uint8_t* pcm, const BlockShape& shape, int32_t channel, int32_t* s) {
  const int32_t stride = shape.channels;
  const int32_t frames = shape.frames;
  if (shape.bits == 8) {
    const uint8_t* at = pcm + channel;
    for (int32_t f = 0; f < frames; ++f) s[f] = (int32_t{at[f * stride]} - kUnsigned8Zero) * 256;
  } else if (stride == 2) {
    // The common case spelt out, so that the compiler sees a fixed stride.
    const uint8_t* at = pcm + 2 * channel;
    for (int32_t f = 0; f < frames; ++f)
      s[f] = static_cast<int16_t>(static_cast<uint16_t>(uint32_t{at[4 * f]} | (uint32_t{at[4 * f + 1]} << 8)));
  } else {
    const uint8_t* at = pcm + 2 * channel;
    for (int32_t f = 0; f < frames; ++f) {
      const uint32_t raw = uint32_t{at[2 * f * stride]} | (uint32_t{at[2 * f * stride + 1]} << 8);
      s[f] = static_cast<int16_t>(static_cast<uint16_t>(raw));
    }
  }
}

int32_t initial_delta(const int32_t* s, int k) {
  const int32_t c1 = msadpcm_coef1[k];
  const int32_t c2 = msadpcm_coef2[k];
  int32_t e = 0;
  for (int i = 2; i < kEstimateFrames; ++i) e += std::abs(s[i] - predict(c1, c2, s[i - 1], s[i - 2]));
  return std::max(e / kEstimateDivisor, kDeltaFloor);
}

uint8_t* put_header(uint8_t* at, const BlockPlan& plan, int32_t channels) {
  for (int32_t ch = 0; ch < channels; ++ch) *at++ = static_cast<uint8_t>(plan.predictor[ch]);
  for (int32_t ch = 0; ch < channels; ++ch) at = store_le16(at, plan.initial_delta[ch]);
  for (int32_t ch = 0; ch < channels; ++ch) at = store_le16(at, plan.second[ch]);
  for (int32_t ch = 0; ch < channels; ++ch) at = store_le16(at, plan.first[ch]);
  return at;
}

uint16_t msadpcm_block_align(const AudioSource& source) {
  if (source.rate <= kSmallBlockMaxRate) return kSmallBlockAlign;
  if (source.rate < kLargeBlockMinRate) return kMediumBlockAlign;
  return kLargeBlockAlign;
}

int32_t msadpcm_samples_per_block(const AudioSource& source) {
  const int32_t c = source.channels;
  return ((int32_t{msadpcm_block_align(source)} - kHeaderBytesPerChannel * c) * 8) / (4 * c) + kHeaderFrames;
}

int encode_msadpcm_block(const AudioSource& source, std::FILE* out, const uint8_t* pcm) {
  const BlockShape shape = shape_of(source);
  uint8_t block[kLargeBlockAlign];
  encode_blocks(pcm, shape, 1, block, msadpcm_lanes_available());
  write_exact(out, block, shape.align);
  return 1;
}

int encode_msadpcm_block_traced(const AudioSource& source, std::FILE* out, const uint8_t* pcm,
                                int16_t* decoded) {
  const BlockShape shape = shape_of(source);
  uint8_t block[kLargeBlockAlign];
  encode_block_plain(pcm, shape, block, decoded);
  write_exact(out, block, shape.align);
  return 1;
}

const char* msadpcm_unsupported(const AudioSource& source) {
  if (source.channels != 1 && source.channels != 2) return kUnsupportedChannels;
  if (source.bits != 8 && source.bits != 16) return kUnsupportedBits;
  return nullptr;
}

MsAdpcmEncoder::MsAdpcmEncoder(const AudioSource& source, int32_t threads, bool lanes)
    : shape(shape_of(source)), use_lanes(lanes) {
  for (int32_t t = 1; t < threads; ++t) helpers.push_back(std::make_unique<HelperThread>());
}

void MsAdpcmEncoder::encode(const uint8_t* pcm, int32_t blocks, uint8_t* into) {
  start(pcm, blocks, into);
  wait();
}

void MsAdpcmEncoder::start(const uint8_t* pcm, int32_t blocks, uint8_t* into) {
  wait();
  job_pcm = pcm;
  job_into = into;
  job_blocks = blocks;
  // Whole groups of four channels, the lanes' own step, where the blocks allow.
  unit_blocks = 4 / shape.channels;
  units = (blocks + unit_blocks - 1) / unit_blocks;
  next_unit.store(0, std::memory_order_relaxed);
  helpers_started = static_cast<int32_t>(std::min(helpers.size(), static_cast<size_t>(units)));
  for (int32_t h = 0; h < helpers_started; ++h) helpers[static_cast<size_t>(h)]->start([this] { take_units(); });
}

void MsAdpcmEncoder::wait() {
  take_units();
  for (int32_t h = 0; h < helpers_started; ++h) helpers[static_cast<size_t>(h)]->wait();
  helpers_started = 0;
}

// Takes the job's units one after the other until none is left; the caller's
// thread joins in when it waits, so that no thread idles while blocks remain.
// Every block lands in its own slot: the bytes do not depend on who took which.
void MsAdpcmEncoder::take_units() {
  for (;;) {
    const int32_t unit = next_unit.fetch_add(1, std::memory_order_relaxed);
    if (unit >= units) return;
    const int32_t first = unit * unit_blocks;
    const int32_t count = std::min(unit_blocks, job_blocks - first);
    encode_blocks(job_pcm + block_pcm_bytes(shape) * static_cast<size_t>(first), shape, count,
                  job_into + static_cast<size_t>(shape.align) * static_cast<size_t>(first), use_lanes);
  }
}

}  // namespace kestrel
