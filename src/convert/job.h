// The jobs kestrel does, told apart by the content of the input file.
#pragma once

#include <cstdint>

#include "io/byte_source.h"

namespace kestrel {

enum class Job {
  MovieToAvi,    // a FILM movie (or anything else: the movie reader names what is wrong)
  XaAiffToWave,  // "FORM": a Saturn XA-ADPCM AIFF file, the sound-only job
  AdxToWave,     // 0x8000 and "(c)CRI" before the data: CRI ADX
};

// The job for `input`, whose first four bytes, read big-endian, are `magic`.
// The position is left where it was.
Job choose_job(ByteSource& input, int32_t magic);

}  // namespace kestrel
