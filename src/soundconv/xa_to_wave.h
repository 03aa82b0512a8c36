// The sound-only job: a Saturn XA-ADPCM AIFF file into a 16-bit PCM WAVE file.
// All its text goes to standard error and its failures end with status 255.
//
// src/soundconv/ holds the sound-only jobs; it stands on io/ and audio/ (the
// block decoder is the one the movie job uses).
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/byte_source.h"
#include "io/console.h"

namespace kestrel {

// With more than one thread the samples are written in the background while
// the next blocks are decoded; the bytes are the same either way.
// `input` is open on the file named `input_name`; the job reads it from its
// first byte. `held_output`, when not null, is the line that refuses the
// output (it holds a file kestrel reads), given after the job's own checks.
// Failures end the job with a ConversionFailure (status 255, its message on
// standard error).
void convert_xa_aiff_to_wave(ByteSource& input, const char* input_name, const char* output_name,
                             const char* held_output, int32_t threads, Console& console);
int32_t read_xa_aiff_header(ByteSource& input, Console& console, int32_t& rate, int32_t& channels);
void write_wave_header(std::FILE* output, int32_t rate, int32_t channels, int32_t data_bytes);

}  // namespace kestrel
