#include "msadpcm/msadpcm.h"

#include <algorithm>
#include <cstdlib>

#include "app/strict_io.h"

namespace kestrel {

const int16_t msadpcm_coef1[kMsAdpcmPredictors] = {256, 512, 0, 192, 240, 460, 392};
const int16_t msadpcm_coef2[kMsAdpcmPredictors] = {0, -256, 0, 64, 0, -208, -232};
const int16_t msadpcm_adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                        768, 614, 512, 409, 307, 230, 230, 230};

namespace {

constexpr const char* kUnsupportedChannels = "-msadpcm needs mono or stereo sound";
constexpr const char* kUnsupportedBits = "-msadpcm needs 8-bit or 16-bit sound";

constexpr int kMaxChannels = 2;
constexpr int32_t kSmallBlockMaxRate = 11025;
constexpr int32_t kLargeBlockMinRate = 22051;
constexpr uint16_t kSmallBlockAlign = 256;
constexpr uint16_t kMediumBlockAlign = 512;
constexpr uint16_t kLargeBlockAlign = 1024;
constexpr int32_t kHeaderBytesPerChannel = 7;
constexpr int32_t kHeaderFrames = 2;     // frames carried whole in the block header
constexpr int kEstimateFrames = 5;       // frames that set the initial deltas
constexpr int32_t kEstimateDivisor = 12;
constexpr int32_t kDeltaFloor = 16;
constexpr int kCoefShift = 8;
constexpr int kAdaptShift = 8;
constexpr int kErrorShift = 7;
constexpr int32_t kCodeMin = -8;
constexpr int32_t kCodeMax = 7;
constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;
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

int32_t predict(int32_t coef1, int32_t coef2, int32_t a, int32_t b) {
  return (coef1 * a + coef2 * b) >> kCoefShift;
}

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

// Reads PCM samples in the source's output form as signed 16-bit values.
struct PcmReader {
  const uint8_t* pcm;
  int32_t channels;
  int32_t bits;

  int32_t sample(int32_t frame, int32_t channel) const {
    const int32_t index = frame * channels + channel;
    if (bits == 8) return (int32_t{pcm[index]} - kUnsigned8Zero) * 256;
    const uint32_t raw = uint32_t{pcm[2 * index]} | (uint32_t{pcm[2 * index + 1]} << 8);
    return static_cast<int16_t>(static_cast<uint16_t>(raw));
  }
};

// What the trial settles for a block: per channel the predictor and the
// initial delta, plus the two header frames.
struct BlockPlan {
  int32_t predictor[kMaxChannels] = {};
  int32_t initial_delta[kMaxChannels] = {};
  int32_t first[kMaxChannels] = {};   // frame 0
  int32_t second[kMaxChannels] = {};  // frame 1
};

int32_t initial_delta(const int32_t (&s)[kEstimateFrames], int k) {
  const int32_t c1 = msadpcm_coef1[k];
  const int32_t c2 = msadpcm_coef2[k];
  int32_t e = 0;
  for (int i = 2; i < kEstimateFrames; ++i) e += std::abs(s[i] - predict(c1, c2, s[i - 1], s[i - 2]));
  return std::max(e / kEstimateDivisor, kDeltaFloor);
}

ChannelCoder start_coder(const BlockPlan& plan, int32_t channel, int k, int32_t delta) {
  ChannelCoder coder;
  coder.coef1 = msadpcm_coef1[k];
  coder.coef2 = msadpcm_coef2[k];
  coder.sample2 = plan.first[channel];
  coder.sample1 = plan.second[channel];
  coder.delta = delta;
  return coder;
}

BlockPlan plan_block(const PcmReader& in, int32_t frames) {
  BlockPlan plan;
  int32_t deltas[kMsAdpcmPredictors][kMaxChannels] = {};
  for (int32_t ch = 0; ch < in.channels; ++ch) {
    int32_t s[kEstimateFrames];
    for (int i = 0; i < kEstimateFrames; ++i) s[i] = in.sample(i, ch);
    plan.first[ch] = s[0];
    plan.second[ch] = s[1];
    for (int k = 0; k < kMsAdpcmPredictors; ++k) deltas[k][ch] = initial_delta(s, k);
  }

  uint64_t best_score[kMaxChannels] = {};
  for (int k = 0; k < kMsAdpcmPredictors; ++k) {
    ChannelCoder coders[kMaxChannels];
    uint64_t score[kMaxChannels] = {};
    for (int32_t ch = 0; ch < in.channels; ++ch) coders[ch] = start_coder(plan, ch, k, deltas[k][ch]);
    for (int32_t f = kHeaderFrames; f < frames; ++f)
      for (int32_t ch = 0; ch < in.channels; ++ch)
        score[ch] += code_sample(coders[ch], in.sample(f, ch)).squared_error;
    // Only a strictly smaller score moves the choice, so ties keep the lowest predictor.
    for (int32_t ch = 0; ch < in.channels; ++ch) {
      if (k == 0 || score[ch] < best_score[ch]) {
        best_score[ch] = score[ch];
        plan.predictor[ch] = k;
      }
    }
  }
  for (int32_t ch = 0; ch < in.channels; ++ch) plan.initial_delta[ch] = deltas[plan.predictor[ch]][ch];
  return plan;
}

void write_byte(std::FILE* out, uint8_t value) { write_exact(out, &value, 1); }

void write_header(std::FILE* out, const BlockPlan& plan, int32_t channels) {
  for (int32_t ch = 0; ch < channels; ++ch) write_byte(out, static_cast<uint8_t>(plan.predictor[ch]));
  for (int32_t ch = 0; ch < channels; ++ch) write_le16(out, static_cast<uint32_t>(plan.initial_delta[ch]));
  for (int32_t ch = 0; ch < channels; ++ch) write_le16(out, static_cast<uint32_t>(plan.second[ch]));
  for (int32_t ch = 0; ch < channels; ++ch) write_le16(out, static_cast<uint32_t>(plan.first[ch]));
}

int encode_block(const AudioSource& source, std::FILE* out, const uint8_t* pcm, int16_t* decoded) {
  const PcmReader in{pcm, source.channels, source.bits};
  const int32_t frames = msadpcm_samples_per_block(source);
  const BlockPlan plan = plan_block(in, frames);
  write_header(out, plan, in.channels);

  ChannelCoder coders[kMaxChannels];
  for (int32_t ch = 0; ch < in.channels; ++ch) {
    coders[ch] = start_coder(plan, ch, plan.predictor[ch], plan.initial_delta[ch]);
    if (decoded != nullptr) {
      decoded[ch] = static_cast<int16_t>(plan.first[ch]);
      decoded[in.channels + ch] = static_cast<int16_t>(plan.second[ch]);
    }
  }

  // Two codes to a byte, the earlier one in the high nibble.
  bool have_high = false;
  uint32_t high = 0;
  for (int32_t f = kHeaderFrames; f < frames; ++f) {
    for (int32_t ch = 0; ch < in.channels; ++ch) {
      const StepResult step = code_sample(coders[ch], in.sample(f, ch));
      if (decoded != nullptr) decoded[f * in.channels + ch] = static_cast<int16_t>(step.reconstructed);
      const uint32_t nibble = static_cast<uint32_t>(step.code) & 15u;
      if (have_high) write_byte(out, static_cast<uint8_t>((high << 4) | nibble));
      high = nibble;
      have_high = !have_high;
    }
  }
  return 1;
}

}  // namespace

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
  return encode_block(source, out, pcm, nullptr);
}

int encode_msadpcm_block_traced(const AudioSource& source, std::FILE* out, const uint8_t* pcm,
                                int16_t* decoded) {
  return encode_block(source, out, pcm, decoded);
}

const char* msadpcm_unsupported(const AudioSource& source) {
  if (source.channels != 1 && source.channels != 2) return kUnsupportedChannels;
  if (source.bits != 8 && source.bits != 16) return kUnsupportedBits;
  return nullptr;
}

}  // namespace kestrel
