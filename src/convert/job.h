// The jobs kestrel does, told apart by the content of the input file, and what
// a file holds as kestrel sees it.
#pragma once

#include <cstdint>
#include <string>

#include "io/byte_source.h"

namespace kestrel {

enum class Job {
  MovieToAvi,    // a FILM movie (or anything else: the movie reader names what is wrong)
  XaAiffToWave,  // "FORM": a Saturn XA-ADPCM AIFF file, the sound-only job
  PcmAiffToWave, // "FORM": a plain PCM AIFF or AIFC file, in the sound-only job's conventions
  AdxToWave,     // 0x8000 and "(c)CRI" before the data: CRI ADX
  FilmSoundToWave,  // a FILM of sound alone: codec field 0, or no video rows
};

// The job for `input`, whose first four bytes, read big-endian, are `magic`.
// The position is left where it was.
Job choose_job(ByteSource& input, int32_t magic);

// The job for `input` read from its first bytes; the position is left at 0.
// An input shorter than four bytes is a movie (whose reader then fails).
Job job_of(ByteSource& input);
// The extension of the job's output: ".avi" for a movie, ".wav" for sound.
const char* output_extension(Job job);

// What a file holds, by its first bytes: the kinds kestrel reads, and WAVE.
enum class Holding { Nothing, Movie, Aiff, Adx, Wave, DiscImage };

// The kind of what `input` holds; the position is left at 0.
Holding holding_in(ByteSource& input);
// The kind of the file named `name`; Nothing when it does not exist, cannot be
// read or holds none of these. The kinds are told by content, as the jobs are.
Holding holding_of(const char* name);
// "a FILM movie", "an AIFF sound file", ... for a refusal.
const char* holding_words(Holding holding);

// Why an output named `name` must not be written: it holds an input kestrel
// reads, or (for an AVI, `avi` true) a WAVE file, which is no AVI; null when
// the output may be created or replaced.
const char* output_refusal(const char* name, bool avi);

// "<name> holds <what>: refusing to write over it", for an output refused.
std::string overwrite_refusal(const char* name, const char* what);

}  // namespace kestrel
