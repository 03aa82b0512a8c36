// A Cinepak movie's pictures as PNG files, one per frame period of its AVI:
// the pictures a player shows at the AVI's frame rate, repeats included, so
// that an editor's import of the sequence at that rate keeps the timing.
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_source.h"
#include "film/film_file.h"

namespace kestrel {

struct PngFramesResult {
  int64_t pictures = 0;        // files written: 000001.png to this number
  int32_t damaged_frames = 0;  // Cinepak frames decoded as far as they went
  int32_t first_damaged = 0;   // the first of them, counted from 1
};

// Writes the movie's pictures into the existing `folder` as 000001.png,
// 000002.png, ... The sound, attached and not fetched from, gives the time
// the last picture is held, as in the AVI. The pictures are compressed on
// `threads` threads; the files are the same on any number.
PngFramesResult write_png_frames(FilmFile& film, AudioSource& sound, const std::string& folder, int32_t threads);

// The file name of picture `number` (from 1): "000001.png".
std::string png_frame_name(int64_t number);

}  // namespace kestrel
