// The sound-only job: a Saturn XA-ADPCM AIFF file into a 16-bit PCM WAVE file.
// All its text goes to standard error and its failures end with status 255.
//
// src/soundconv/ holds the sound-only jobs; it stands on io/ and audio/ (the
// block decoder is the one the movie job uses).
#pragma once

#include <cstdint>
#include <cstdio>

namespace kestrel {

int convert_xa_aiff_to_wave(const char* input_name, const char* output_name);
int32_t read_xa_aiff_header(std::FILE* input, int32_t& rate, int32_t& channels);
// Writes `bytes` bytes of little-endian PCM as they are.
void write_pcm(std::FILE* output, const uint8_t* pcm, int32_t bytes);
void write_wave_header(std::FILE* output, int32_t rate, int32_t channels, int32_t data_bytes);

}  // namespace kestrel
