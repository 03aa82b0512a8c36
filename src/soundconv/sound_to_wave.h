// The sound of an AudioSource into a PCM WAVE file: a FILM of sound alone
// into WAVE. It keeps the conventions of the movie job: strict file
// operations, its text on standard output, every failure "kestrel:
// <message>." and exit status 1.
#pragma once

#include <cstdio>

#include "audio/audio_source.h"

namespace kestrel {

// Writes the WAVE of the sound, attached and not yet fetched from, to `out`
// from its first byte: the header, then the samples as the source delivers
// them (8-bit unsigned, 16-bit little-endian), a second at a time.
void write_sound_wave(std::FILE* out, AudioSource& sound);

}  // namespace kestrel
