// The FILM time base and frame durations of an AVI's video: the rate and
// scale of its stream header, each frame held for as many frame periods as
// the index repeats it.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/avi_reader.h"

namespace kestrel {

struct FilmTiming {
  int32_t timescale = 0;    // ticks a second
  int32_t period_ticks = 0;  // ticks of one AVI frame period
  bool from_microseconds = false;  // the time base found again for kestrel's own AVI
  std::vector<int32_t> durations;
};

// The time base as the AVI's rate and scale give it (reduced), each frame
// its repeats times the period. kestrel's own AVIs count the period in whole
// microseconds (rate 1000000), cut from a FILM's ticks: for them the time
// base is found again, the one with at most 25 ticks a period that gives the
// same microseconds, so that kestrel reads the FILM back into the same AVI.
// A rate or scale of 0, or a frame rate beyond any movie's, ends the
// conversion with one line.
FilmTiming film_timing_of(const AviMovie& avi);

// For kestrel's own AVIs with their own sound: moves each frame's duration
// within its periods so that the FILM, converted into AVI again, writes every
// sound chunk before the same frame as this AVI does and holds every frame
// for the same periods: the AVI comes back byte for byte. `frame_bytes` and
// `rate` are the sound's. False, and the timing untouched, where the AVI is
// not laid out as kestrel lays out its AVIs.
bool fit_durations_to_layout(const AviMovie& avi, int32_t frame_bytes, int32_t rate, FilmTiming& timing);

}  // namespace kestrel
