// Deterministic test sounds for the Microsoft ADPCM encoder, as interleaved
// signed 16-bit samples, and their conversion to the PCM form the encoder reads.
#pragma once

#include <cstdint>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

using Samples = std::vector<int16_t>;

// A sine per channel; the right channel runs at 1.5 times the frequency.
Samples sine_wave(int32_t frames, int32_t channels, double rate, double frequency, double amplitude);
// A square wave of the given period in frames, swinging -32768..32767.
Samples square_wave(int32_t frames, int32_t channels, int32_t period);
// Pink (1/f) noise, independent per channel.
Samples pink_noise(int32_t frames, int32_t channels, uint32_t seed, double amplitude);
// Voiced syllables: a jittered pulse train through three formant resonators
// under a syllable envelope, with noisy bursts between them.
Samples speech_like(int32_t frames, int32_t channels, double rate, uint32_t seed);

// 16-bit little-endian PCM, or 8-bit unsigned PCM (the high byte plus 128).
Bytes to_pcm(const Samples& samples, int32_t bits);
// The samples as the encoder sees them: 8-bit input keeps only the high byte.
Samples as_encoder_input(const Samples& samples, int32_t bits);

// Signal-to-noise ratio in dB of `decoded` against `reference` over their common length.
double snr_db(const Samples& reference, const Samples& decoded);

}  // namespace kestrel::test
