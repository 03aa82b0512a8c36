/*
 * Generates repeatable interleaved 16-bit test signals, each value rounded and clamped through
 * to_s16. Noise comes from a fixed linear congruential generator, so equal seeds give equal
 * output. The file also converts samples to the PCM bytes the encoder reads, and measures decoded
 * quality as an SNR in decibels.
 */
#include "support/msadpcm_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrel::test {

namespace {

int16_t to_s16(double v) { return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); }

struct Lcg {
  uint32_t state;
  // The top 24 bits of the state over 2^23, minus 1, span -1 to just under 1.
  double uniform() {  // -1..1
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

// Two-pole resonator at `frequency` with bandwidth `width`, both in Hz.
struct Resonator {
  double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
  Resonator(double frequency, double width, double rate) {
    // The pole radius follows from the bandwidth and the pole angle from the frequency. The gain
    // of 1 - r scales the input.
    const double r = std::exp(-std::numbers::pi * width / rate);
    a1 = 2 * r * std::cos(2 * std::numbers::pi * frequency / rate);
    a2 = -r * r;
    gain = 1 - r;
  }
  double step(double x) {
    const double y = gain * x + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

Samples sine_wave(int32_t frames, int32_t channels, double rate, double frequency, double amplitude) {
  Samples out;
  for (int32_t f = 0; f < frames; ++f)
    for (int32_t ch = 0; ch < channels; ++ch)
      out.push_back(to_s16(amplitude * std::sin(2 * std::numbers::pi * frequency * (1 + 0.5 * ch) * f / rate)));
  return out;
}

Samples square_wave(int32_t frames, int32_t channels, int32_t period) {
  Samples out;
  for (int32_t f = 0; f < frames; ++f)
    for (int32_t ch = 0; ch < channels; ++ch)
      out.push_back(((f + ch) % period) < period / 2 ? int16_t{32767} : int16_t{-32768});
  return out;
}

Samples pink_noise(int32_t frames, int32_t channels, uint32_t seed, double amplitude) {
  Samples out;
  Lcg rng{seed};
  // The filter state holds two channels.
  double b[2][3] = {};
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      const double white = rng.uniform();
      // Three first-order sections approximating a -3 dB/octave slope.
      b[ch][0] = 0.99765 * b[ch][0] + white * 0.0990460;
      b[ch][1] = 0.96300 * b[ch][1] + white * 0.2965164;
      b[ch][2] = 0.57000 * b[ch][2] + white * 1.0526913;
      out.push_back(to_s16(amplitude * 0.25 * (b[ch][0] + b[ch][1] + b[ch][2] + white * 0.1848)));
    }
  }
  return out;
}

Samples speech_like(int32_t frames, int32_t channels, double rate, uint32_t seed) {
  Samples out;
  Lcg rng{seed};
  Resonator formants[2][3] = {{{700, 110, rate}, {1220, 120, rate}, {2600, 160, rate}},
                              {{500, 100, rate}, {1500, 130, rate}, {2400, 150, rate}}};
  double phase = 0;
  double glottis[2] = {};
  for (int32_t f = 0; f < frames; ++f) {
    const double t = f / rate;
    // A half-sine envelope repeating 4 times a second, squared below, so each syllable rises from
    // zero and falls back to it.
    const double syllable = std::sin(std::numbers::pi * std::fmod(t * 4.0, 1.0));
    // Each half second is voiced for its first 0.4 s and noisy for the last 0.1 s.
    const bool voiced = std::fmod(t * 2.0, 1.0) < 0.8;
    const double pitch = 120 + 20 * std::sin(2 * std::numbers::pi * 0.7 * t) + 3 * rng.uniform();
    // The phase counts pitch cycles, and each crossing of 1 fires one pulse. That gives about 120
    // Hz with a 20 Hz swing at 0.7 Hz, plus jitter.
    phase += pitch / rate;
    const bool pulse = phase >= 1.0;
    if (pulse) phase -= 1.0;
    for (int32_t ch = 0; ch < channels; ++ch) {
      const double excitation = voiced ? (pulse ? 1.0 : 0.0) * 12 + 0.1 * rng.uniform() : 2.0 * rng.uniform();
      // A soft glottal pulse rather than a click: high frequencies come out weaker, as in speech.
      glottis[ch] = 0.9 * glottis[ch] + 0.1 * excitation;
      double v = 0;
      for (Resonator& r : formants[ch]) v += r.step(glottis[ch]);
      // The 35000 scale can exceed 16 bits, and to_s16 clamps such values.
      out.push_back(to_s16(35000 * syllable * syllable * v));
    }
  }
  return out;
}

Bytes to_pcm(const Samples& samples, int32_t bits) {
  Bytes out;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    if (bits == 8) {
      // The high byte with its sign bit flipped: -32768 gives 0, 0 gives 128, and 32767 gives 255.
      out.push_back(static_cast<uint8_t>((u >> 8) ^ 0x80));
    } else {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return out;
}

Samples as_encoder_input(const Samples& samples, int32_t bits) {
  if (bits != 8) return samples;
  Samples out;
  // Zeroing the low byte keeps exactly what 8-bit PCM carries once scaled back by 256.
  for (int16_t s : samples) out.push_back(static_cast<int16_t>(static_cast<uint16_t>(s) & 0xFF00));
  return out;
}

double snr_db(const Samples& reference, const Samples& decoded) {
  const size_t n = std::min(reference.size(), decoded.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(decoded[i]) - reference[i];
    signal += static_cast<double>(reference[i]) * reference[i];
    noise += d * d;
  }
  // No error, including no samples in common, gives infinity. A silent reference with any error
  // gives minus infinity.
  if (noise == 0) return INFINITY;
  return 10 * std::log10(signal / noise);
}

}  // namespace kestrel::test
