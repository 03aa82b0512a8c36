// One conversion: an open input, its job chosen by content, the output file.
// The single-file forms of the command line run one conversion on the
// process's console; a batch runs many side by side, each on a quiet console.
// A conversion never ends the process: a failure ends it with a
// ConversionFailure (io/strict_io.h) that the caller reports.
//
// src/convert/ stands on every folder of the jobs (film, audio, avi, msadpcm,
// soundconv) and under batch/ and app/.
#pragma once

#include <cstdint>
#include <string>

#include "cinepak/cinepak_encoder.h"
#include "io/byte_source.h"
#include "io/console.h"

namespace kestrel {

// The Cinepak encoder's settings from the command line (--rate, --keyint,
// --blocks), for an AVI of uncompressed pictures made into a FILM.
struct EncoderOptions {
  int32_t rate_kb = 290;        // kilobytes (1024 bytes) a second of the whole file, sound included
  double keyint_seconds = 2.0;  // a key frame at least this often
  CinepakBlocks blocks = CinepakBlocks::Mixed;
  bool given = false;  // any of them on the command line
};

// What a movie becomes: the AVI of its Cinepak frames as they are, an AVI of
// its pictures decoded (uncompressed 24-bit RGB), a folder of PNG pictures, one
// per frame period of the AVI, or a WAVE of the sound the AVI would get.
enum class MovieOutput { Avi, RgbAvi, Png, Wave };

struct Conversion {
  ByteSource input;        // open, at its first byte
  std::string input_name;  // as the user named it: printed, and compared with the output
  std::string sound_name;  // an external sound file, or empty
  std::string output_name;
  double delay = 0.0;  // seconds, with an external sound file
  int32_t msadpcm = 0;
  int32_t adx = 0;  // -adx: a FILM's sound as CRI ADX
  EncoderOptions encoder;
  int32_t words = 2;  // file names and delay on the command line (2, 3 or 4)
  int32_t threads = 1;
  MovieOutput movie_output = MovieOutput::Avi;  // for a movie: what it becomes
  int32_t damaged_frames = 0;  // set by the conversion: Cinepak frames decoded as far as they went
};

// What a movie's output will be, in a few words: "AVI of uncompressed 24-bit
// RGB pictures", ...
const char* movie_output_words(MovieOutput output);

// The output a movie's single-file form asks for: a name ending in ".wav" (in
// any letter case) is the movie's sound as WAVE, any other an AVI.
MovieOutput movie_output_named(const char* output_name);

// Runs the conversion and returns its exit status: 0, or 1 for the one
// failure that prints nothing more (an AIFF named with an external sound).
// Every other failure is a ConversionFailure. The console gets what the job
// prints, beginning with "<input>: ".
int run_conversion(Conversion& conversion, Console& console);

// Reads what the conversion would read before it writes anything and prints
// the input's description line (without the "<input>: " part), as the
// conversion's own line says it; writes nothing. Failures are the
// conversion's own.
void describe_input(Conversion& conversion, Console& console);

}  // namespace kestrel
