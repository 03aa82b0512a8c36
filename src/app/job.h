// The jobs kestrel does, told apart by the first bytes of the input file.
#pragma once

#include <cstdint>

namespace kestrel {

enum class Job {
  MovieToAvi,    // a FILM movie (or anything else: the movie reader names what is wrong)
  XaAiffToWave,  // "FORM": a Saturn XA-ADPCM AIFF file, the sound-only job
};

// The job for an input whose first four bytes, read big-endian, are `magic`.
Job choose_job(int32_t magic);

}  // namespace kestrel
