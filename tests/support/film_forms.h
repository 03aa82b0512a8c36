// The FILM forms beyond Saturn Cinepak: the 3DO FILM (version 0, the short
// description, the table at byte 36) built from a fixture, a raw-video FILM
// made by ffmpeg, and a GStreamer run over an AVI of uncompressed pictures.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "support/film_writer.h"
#include "support/process.h"

namespace kestrel::test {

// The 3DO form of `recipe`: its picture size, timescale, rows and data; the
// sound fields, which the form does not have, are left out.
Bytes three_do_film(const FilmRecipe& recipe);

// ffmpeg's FILM muxer with raw 24-bit RGB pictures of its test pattern
// (`frames` at 10 a second) and, when `channels` is not 0, planar 16-bit
// sound at 22050 Hz.
ProcessResult make_raw_film(const std::string& out, int width, int height, int frames, int channels);

// GStreamer through avidemux and videoconvert: the pictures as RGB, without
// the padding GStreamer gives each row; and, when `sound_format` is not
// empty, the sound in that raw format.
struct GstRaw {
  ProcessResult run;
  std::vector<Bytes> pictures;
  Bytes sound;
};
GstRaw gst_play_raw(const std::string& file, int width, int height, const std::string& sound_format,
                    const std::string& scratch_dir);

// Seeds of the forms fuzz target, each a control byte (0: converted by
// content, 1: drained as a movie's external sound) and then a small file:
// PCM AIFF and AIFC with a sustain loop, float and extensible WAVE, FILM of
// sound alone, raw-video FILM and the 3DO FILM.
std::vector<Bytes> forms_fuzz_seeds();

}  // namespace kestrel::test
