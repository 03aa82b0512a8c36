// CRI ADX into a 16-bit PCM WAVE file. Unlike the XA-ADPCM job, this one keeps
// the conventions of the movie job: strict file operations, its text on
// standard output, every failure "kestrel: <message>." and exit status 1.
#pragma once

#include <cstdio>

#include "audio/adx_reader.h"

namespace kestrel {

// Writes the WAVE of the opened reader's sound to `out` from its first byte:
// the header, the PCM, and a "smpl" chunk when the ADX header has a loop
// that the decoded sound holds.
void write_adx_wave(std::FILE* out, AdxReader& adx);

}  // namespace kestrel
