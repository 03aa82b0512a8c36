// A CD audio track of a disc image into a 16-bit stereo 44100 Hz WAVE file.
#pragma once

#include <cstdio>

#include "io/byte_source.h"

namespace kestrel {

inline constexpr int32_t kCdAudioRate = 44100;
inline constexpr int32_t kCdAudioChannels = 2;

// Writes the WAVE of the track's samples (little-endian in the image, or
// big-endian: `big_endian`) to `out` from its first byte; a sample frame cut
// by the end of the track is left out. Failures end the conversion.
void write_cd_audio_wave(std::FILE* out, ByteSource& track, bool big_endian);

}  // namespace kestrel
