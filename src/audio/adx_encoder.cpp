#include "audio/adx_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/adx_encoder_lanes.h"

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

void put_values(const int8_t* values, uint8_t* payload) {
  for (int32_t j = 0; j < kAdxFrameSamples / 2; ++j) {
    const auto high = static_cast<uint8_t>(values[2 * j] & 0xF);
    const auto low = static_cast<uint8_t>(values[2 * j + 1] & 0xF);
    payload[j] = static_cast<uint8_t>(high << 4 | low);
  }
}

}  // namespace

int32_t adx_frame_step(const int16_t* samples, int32_t stride, AdxCoefficients c, int32_t& x1, int32_t& x2) {
  int32_t largest = 0;
  int32_t p1 = x1;
  int32_t p2 = x2;
  for (int32_t k = 0; k < kAdxFrameSamples; ++k) {
    const int32_t sample = samples[k * stride];
    const int32_t predicted = (c.coef1 * p1 + c.coef2 * p2) >> kCoefficientShift;
    largest = std::max(largest, std::abs(sample - predicted));
    p2 = p1;
    p1 = sample;
  }
  x1 = p1;
  x2 = p2;
  return std::clamp((largest + kValueMax - 1) / kValueMax, 1, kLargestStep);
}

void adx_code_frame(const int16_t* samples, int32_t stride, int32_t step, AdxCoefficients c, int32_t& h1, int32_t& h2,
                    uint8_t* frame) {
  int32_t values[kAdxFrameSamples];
  for (int32_t k = 0; k < kAdxFrameSamples; ++k) values[k] = samples[k * stride];
  const Trial t = code_frame(values, step, h1, h2, c);
  h1 = t.h1;
  h2 = t.h2;
  put_be16(frame, static_cast<uint32_t>(step - 1));
  put_values(t.values, frame + 2);
}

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

namespace {

// One channel's frame on its way in encode_groups: its samples, the step
// and the decoder's history, coded beside the other channel's.
struct Lane {
  int32_t samples[kAdxFrameSamples];
  int32_t step;
  float inverse;
  int32_t h1;
  int32_t h2;
  int8_t values[kAdxFrameSamples];
};

// The decoder's history of one channel while its frame is coded: kept in
// registers, apart from the lane's arrays.
struct Chain {
  int32_t h1;
  int32_t h2;
  int32_t step;
  float inverse;

  explicit Chain(const Lane& l) : h1(l.h1), h2(l.h2), step(l.step), inverse(l.inverse) {}

  // One sample coded as code_frame codes it. The half is added with the
  // sign of the scaled difference without a branch on it, taken from the
  // difference itself (the same sign: the step is positive, and a zero
  // difference gives +0), so that it is ready before the product is.
  int8_t code(int32_t sample, AdxCoefficients c) {
    const int32_t predicted = (c.coef1 * h1 + c.coef2 * h2) >> kCoefficientShift;
    const auto difference = static_cast<float>(sample - predicted);
    const float scaled = difference * inverse;
    const int32_t v = std::clamp(static_cast<int32_t>(scaled + std::copysign(0.5f, difference)), kValueMin, kValueMax);
    h2 = h1;
    h1 = clamp_sample(predicted + v * step);
    return static_cast<int8_t>(v);
  }

  void put(Lane& l) const {
    l.h1 = h1;
    l.h2 = h2;
  }
};

// The channels' frames coded side by side: each one's chain of predictions
// waits on its own decoded samples alone, so the two chains overlap.
void code_lanes(Lane* lane, int32_t channels, AdxCoefficients c) {
  Chain first(lane[0]);
  if (channels == 1) {
    for (int32_t k = 0; k < kAdxFrameSamples; ++k) lane[0].values[k] = first.code(lane[0].samples[k], c);
    first.put(lane[0]);
    return;
  }
  Chain second(lane[1]);
  for (int32_t k = 0; k < kAdxFrameSamples; ++k) {
    lane[0].values[k] = first.code(lane[0].samples[k], c);
    lane[1].values[k] = second.code(lane[1].samples[k], c);
  }
  first.put(lane[0]);
  second.put(lane[1]);
}

}  // namespace

// The same bytes as encode_group, one group after another; the plain
// encode_group stays as the reference the tests compare this with.
void AdxEncoder::encode_groups(const int16_t* frames, int32_t count, uint8_t* groups) {
  // Long runs in lanes where the processor has them, the rest here.
  const int32_t in_lanes = encode_groups_in_lanes(*this, frames, count, groups).groups;
  frames += static_cast<std::ptrdiff_t>(in_lanes) * kAdxFrameSamples * channels;
  groups += static_cast<std::ptrdiff_t>(in_lanes) * kAdxFrameBytes * channels;
  count -= in_lanes;
  const AdxCoefficients c = coefficients;
  Lane lanes[kMaxChannels];
  for (int32_t g = 0; g < count; ++g) {
    const int16_t* group_frames = frames + g * kAdxFrameSamples * channels;
    for (int32_t ch = 0; ch < channels; ++ch) {
      Lane& l = lanes[ch];
      // The sound with the two samples before it, so that each prediction
      // from the sound itself stands on its own.
      int32_t sound[kAdxFrameSamples + 2];
      sound[0] = x2[ch];
      sound[1] = x1[ch];
      for (int32_t k = 0; k < kAdxFrameSamples; ++k) sound[k + 2] = group_frames[k * channels + ch];
      int32_t largest = 0;
      for (int32_t k = 0; k < kAdxFrameSamples; ++k) {
        const int32_t predicted = (c.coef1 * sound[k + 1] + c.coef2 * sound[k]) >> kCoefficientShift;
        largest = std::max(largest, std::abs(sound[k + 2] - predicted));
      }
      std::copy(sound + 2, sound + 2 + kAdxFrameSamples, l.samples);
      x1[ch] = sound[kAdxFrameSamples + 1];
      x2[ch] = sound[kAdxFrameSamples];
      l.step = std::clamp((largest + kValueMax - 1) / kValueMax, 1, kLargestStep);
      l.inverse = 1.0f / static_cast<float>(l.step);
      l.h1 = h1[ch];
      l.h2 = h2[ch];
    }
    code_lanes(lanes, channels, c);
    for (int32_t ch = 0; ch < channels; ++ch) {
      const Lane& l = lanes[ch];
      h1[ch] = l.h1;
      h2[ch] = l.h2;
      uint8_t* frame = groups + (g * channels + ch) * kAdxFrameBytes;
      put_be16(frame, static_cast<uint32_t>(l.step - 1));
      for (int32_t j = 0; j < kAdxFrameSamples / 2; ++j) {
        const auto high = static_cast<uint8_t>(l.values[2 * j] & 0xF);
        const auto low = static_cast<uint8_t>(l.values[2 * j + 1] & 0xF);
        frame[2 + j] = static_cast<uint8_t>(high << 4 | low);
      }
    }
  }
}

}  // namespace kestrel
