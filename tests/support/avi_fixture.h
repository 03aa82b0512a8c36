// AVIs for tests and fuzz seeds, made by kestrel itself from FILM fixtures:
// the conversion runs in this process, as the single-file form into AVI.
#pragma once

#include "support/film_writer.h"

namespace kestrel::test {

// The AVI kestrel makes of the movie; throws std::runtime_error when the
// conversion fails.
Bytes avi_of_film(const FilmRecipe& movie);

// A small movie for such AVIs: `frames` frames of the given durations in
// turn (timescale 600), and 16-bit stereo 8000 Hz sound of `sound_bytes`.
FilmRecipe small_movie(int32_t frames, const std::vector<int32_t>& durations, int32_t sound_bytes);

}  // namespace kestrel::test
