#include "audio/adx_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kestrel {

namespace {

constexpr uint8_t kAdxMarkText[kAdxMarkBytes] = {'(', 'c', ')', 'C', 'R', 'I'};
constexpr int32_t kCoefficientShift = 12;
constexpr int32_t kValueMin = -8;
constexpr int32_t kValueMax = 7;
constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;
// The stored scale is the step less one, in 15 bits (the top bit marks the end).
constexpr int32_t kLargestStep = 0x8000;
constexpr int32_t kMaxChannels = 2;

uint8_t* put_be16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
  return at + 2;
}

uint8_t* put_be32(uint8_t* at, uint32_t value) { return put_be16(put_be16(at, value >> 16), value & 0xFFFF); }

int32_t clamp_sample(int32_t s) { return std::clamp(s, kSampleMin, kSampleMax); }

// The nearest value for a difference at a step (given as its reciprocal),
// rounded half away from zero: a multiplication, where a division would
// cost the encoder most of its time.
int32_t quantise(int32_t difference, float inverse_step) {
  const float scaled = static_cast<float>(difference) * inverse_step;
  const auto v = static_cast<int32_t>(scaled + (scaled >= 0.0f ? 0.5f : -0.5f));
  return std::clamp(v, kValueMin, kValueMax);
}

struct Trial {
  int32_t h1 = 0;
  int32_t h2 = 0;
  int8_t values[kAdxFrameSamples] = {};
};

// One channel's frame coded at `step` from the decoder's history, as the
// decoder will see it.
Trial code_frame(const int32_t* samples, int32_t step, int32_t h1, int32_t h2, AdxCoefficients c) {
  Trial t;
  const float inverse = 1.0f / static_cast<float>(step);
  for (int32_t k = 0; k < kAdxFrameSamples; ++k) {
    const int32_t predicted = (c.coef1 * h1 + c.coef2 * h2) >> kCoefficientShift;
    const int32_t v = quantise(samples[k] - predicted, inverse);
    const int32_t decoded = clamp_sample(predicted + v * step);
    t.values[k] = static_cast<int8_t>(v);
    h2 = h1;
    h1 = decoded;
  }
  t.h1 = h1;
  t.h2 = h2;
  return t;
}

}  // namespace

void write_adx_header(uint8_t* into, int32_t channels, uint32_t rate, uint32_t sample_frames) {
  std::fill(into, into + kAdxEncodedHeaderBytes, uint8_t{0});
  uint8_t* at = put_be16(into, kAdxSignature);
  at = put_be16(at, kAdxEncodedHeaderBytes - kAdxLeadBytes);
  *at++ = kAdxStandardEncoding;
  *at++ = kAdxFrameBytes;
  *at++ = kAdxSampleBits;
  *at++ = static_cast<uint8_t>(channels);
  at = put_be32(at, rate);
  at = put_be32(at, sample_frames);
  at = put_be16(at, kAdxEncoderCutoff);
  *at = kAdxEncodedVersion;
  std::copy(kAdxMarkText, kAdxMarkText + kAdxMarkBytes, into + kAdxEncodedHeaderBytes - kAdxMarkBytes);
}

AdxEncoder AdxEncoder::make(int32_t channels, uint32_t rate) {
  AdxEncoder encoder;
  encoder.channels = std::clamp(channels, 1, kMaxChannels);
  encoder.coefficients = adx_coefficients(kAdxEncoderCutoff, rate);
  return encoder;
}

void AdxEncoder::encode_group(const int16_t* frames, uint8_t* group) {
  const AdxCoefficients c = coefficients;
  for (int32_t ch = 0; ch < channels; ++ch) {
    int32_t samples[kAdxFrameSamples];
    // The step: the largest error of the prediction from the sound
    // itself, spread over the seven steps of the positive values.
    int32_t largest = 0;
    int32_t p1 = x1[ch];
    int32_t p2 = x2[ch];
    for (int32_t k = 0; k < kAdxFrameSamples; ++k) {
      samples[k] = frames[k * channels + ch];
      const int32_t predicted = (c.coef1 * p1 + c.coef2 * p2) >> kCoefficientShift;
      largest = std::max(largest, std::abs(samples[k] - predicted));
      p2 = p1;
      p1 = samples[k];
    }
    x1[ch] = p1;
    x2[ch] = p2;
    const int32_t guess = std::clamp((largest + kValueMax - 1) / kValueMax, 1, kLargestStep);
    const Trial best = code_frame(samples, guess, h1[ch], h2[ch], c);
    const int32_t best_step = guess;
    h1[ch] = best.h1;
    h2[ch] = best.h2;
    uint8_t* frame = group + ch * kAdxFrameBytes;
    put_be16(frame, static_cast<uint32_t>(best_step - 1));
    for (int32_t j = 0; j < kAdxFrameSamples / 2; ++j) {
      const auto high = static_cast<uint8_t>(best.values[2 * j] & 0xF);
      const auto low = static_cast<uint8_t>(best.values[2 * j + 1] & 0xF);
      frame[2 + j] = static_cast<uint8_t>(high << 4 | low);
    }
  }
}

void AdxEncoder::encode_groups(const int16_t* frames, int32_t count, uint8_t* groups) {
  for (int32_t g = 0; g < count; ++g)
    encode_group(frames + g * kAdxFrameSamples * channels, groups + g * kAdxFrameBytes * channels);
}

}  // namespace kestrel
