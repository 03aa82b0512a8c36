// Back to the Saturn: FILM movies made by kestrel. An AVI whose video is
// Cinepak becomes a FILM with its frames copied (kestrel MOVIE.avi OUT.cpk);
// a FILM or an AVI gets new sound (kestrel [DELAY] VIDEO SOUND OUT.cpk), the
// video chunks of a FILM copied byte for byte. The output's extension (.cpk,
// .cak) asks for these jobs.
//
// The shape every FILM job shares (FilmMovie): the picture's description,
// every frame's duration, and a frame supplier called once per frame in
// order; the sound made into its stored form as the writer lays it out, or
// spooled first where its length is not known before it is read
// (film_sound.h); the output written under a temporary name beside it
// (film_writer.h) and renamed when it is complete, so that a failure leaves
// no output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "avi/avi_reader.h"
#include "convert/conversion.h"
#include "convert/film_sound.h"
#include "film/film_writer.h"

namespace kestrel {

// True when the output's name asks for a FILM: ".cpk" or ".cak", in any case.
bool asks_for_film(const std::string& output_name);
// True when the conversion is a FILM job: an output that asks for a FILM,
// and an AVI as the input or a new sound named (other inputs into one
// output keep the jobs their content chooses).
bool film_job(Conversion& conversion);

// True when the words (argv of the command line) end in a name that asks
// for a FILM and name an AVI or a WAVE file before it: the forms of the FILM
// jobs, which are no batch.
bool film_form_words(int argc, const char* const* argv);

// Runs a FILM job; the caller has found asks_for_film(output) true.
int convert_to_film(Conversion& conversion, Console& console);

// One frame on its way into the FILM: its bytes (valid until the next call),
// whether it is a key frame, and how it is stored.
struct FilmFrameOut {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  bool key = true;
  FilmFrameForm form = FilmFrameForm::Standard;
};

// Everything a FILM job knows of its picture before it writes.
struct FilmMovie {
  FilmDescription description;     // picture and time base; the sound fields come from the sound
  std::vector<int32_t> durations;  // ticks, one per frame
  std::function<FilmFrameOut(int32_t)> frame;  // frame i, called for i = 0, 1, ... in order
  // An original FILM's table to keep where the new sound fits it exactly:
  // its row kinds in order (true for sound) and its sound chunks' lengths.
  std::vector<bool> kept_order;
  std::vector<int32_t> kept_sound_lengths;
};

// The sound of a FILM job: where its PCM comes from, and the stored form.
struct FilmSoundInput {
  FilmSoundForm form;  // channels 0: no sound
  int32_t source_channels = 0;
  int32_t source_bits = 0;
  // Hands the whole sound to `add` in pieces of whole sample frames.
  std::function<void(const std::function<void(const uint8_t*, int32_t)>& add)> deliver;
  // Where the sound's length is known before it is read: its sample frames,
  // and its PCM in order as the chunks are made (no spool). -1: unknown.
  int64_t known_frames = -1;
  FilmSoundPull pull;
  // The pull reads a file of its own, apart from the pictures: it may run on
  // a thread of its own.
  bool pull_apart = false;
};

// Why a sound of this format cannot be stored for the Saturn, or null.
const char* saturn_sound_refusal(int32_t format_tag, int32_t channels, int32_t bits, int32_t rate);

// The common end of every FILM job: the sound planned (spooled first where its
// length is not known), the movie written into a temporary file beside the
// output, the limit lines, the rename.
void write_film_movie(const Conversion& conversion, FilmMovie& movie, FilmSoundInput& sound, Console& console);

// The AVI's video codec for a refusal: its four characters, or the name of
// an uncompressed form.
std::string avi_codec_name(uint32_t compression);

}  // namespace kestrel
