// Builds FILM movies with chosen header fields and sample rows, so that each
// test shows the input it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

struct FilmRow {
  int32_t offset;  // relative to the header length, as stored
  int32_t length;
  int32_t info;    // -1 sound; video: top bit set = not a key frame
  int32_t duration;
};

struct FilmRecipe {
  std::string magic = "FILM";  // anything but "FILM" makes the unmarked form
  std::string version = "1.09";
  std::string fdsc = "FDSC";
  std::string codec = "cvid";
  std::string stab = "STAB";
  int32_t header_length = -1;  // -1: 64 + 16 bytes a row, where the data begins
  int32_t height = 224;
  int32_t width = 320;
  uint8_t depth = 24;
  uint8_t channels = 0;
  uint8_t bits = 0;
  uint16_t rate = 0;
  uint8_t compression = 0;  // the sound's: 0 PCM, 2 CRI ADX
  int32_t timescale = 600;
  std::optional<int32_t> row_count;  // unset: the number of rows given
  std::vector<FilmRow> rows;
  Bytes data;  // the sample data, behind the header

  // Appends a video frame (its bytes to `data`, a row pointing at them).
  FilmRecipe& video(const Bytes& frame, int32_t duration, bool key = true);
  // Appends a sound chunk.
  FilmRecipe& sound(const Bytes& chunk);
  // The whole movie file.
  Bytes build() const;
};

// A FILM movie read back into a fixture: its header fields, its rows and the
// sample data behind its header, so that a movie made by another tool can be
// built again with other sound.
FilmRecipe film_recipe_of(const Bytes& movie);

// A frame of `length` bytes whose content is a repeatable pattern; bytes 20..23
// hold the given picture height and width as a Cinepak frame would.
Bytes test_frame(int32_t length, uint8_t seed, uint16_t height = 224, uint16_t width = 320);

// The ways FILM movies store Cinepak frames: Saturn frames with two extra
// bytes behind the 10-byte frame header (what ffmpeg's FILM muxer and
// test_frame make), Saturn frames with six (FE 00 00 06 00 00), and standard
// frames rebuilt from them.
enum class CinepakForm { Saturn, SaturnLong, Standard };

// A Saturn frame (extra bytes at 10 and 11) in the given form. The long form
// keeps the size field as the Saturn frame has it; a standard frame carries
// its own length in bytes 1..3.
Bytes frame_in_form(const Bytes& saturn_frame, CinepakForm form);

// A FILM movie with every video frame of the given Saturn movie in the given
// form; sound rows and the header stay as they are.
Bytes movie_in_form(const Bytes& saturn_movie, CinepakForm form);

}  // namespace kestrel::test
