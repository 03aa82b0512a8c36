// The sound-only job for plain PCM AIFF and AIFC: the samples into a WAVE of
// the same width (float stays float), a sustain loop as a "smpl" chunk. It
// keeps the conventions of the XA-ADPCM AIFF job it shares "FORM" with: its
// text on standard error, every failure one line there and status 255.
#pragma once

#include "io/byte_source.h"
#include "io/console.h"

namespace kestrel {

// `input` is open on the file named `input_name` (or not open, which fails
// as the XA-ADPCM job does); `held_output`, when not null, is the line that
// refuses the output. Everything that can be refused is refused before the
// output is created.
void convert_pcm_aiff_to_wave(ByteSource& input, const char* input_name, const char* output_name,
                              const char* held_output, Console& console);

}  // namespace kestrel
