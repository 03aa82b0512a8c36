// The open SEGA Saturn FILM movie: header, picture and sound description,
// timing, and the sample table split into video and sound rows.
//
// src/film/ stands on io/ alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "io/byte_order.h"
#include "io/byte_source.h"
#include "io/console.h"
#include "io/window_reader.h"

namespace kestrel {

inline constexpr int32_t kFilmMagic = fourcc("FILM");
inline constexpr int32_t kFormMagic = fourcc("FORM");

// One row of the FILM sample table, in the order the file stores it.
struct SampleEntry {
  int32_t offset;    // absolute position of the sample's data in the movie
  int32_t length;    // bytes
  int32_t info;      // -1: sound; video: top bit set = not a key frame
  int32_t duration;  // ticks of the timescale (video only)
};

inline constexpr int32_t kSoundSampleInfo = -1;

// The picture a FILM holds, by the description's codec field: Cinepak, raw
// 24-bit RGB, or none at all (a FILM of sound alone, codec field 0).
enum class FilmVideo : int32_t { Cinepak, RawRgb, None };

// True when the FILM on `input` (its first four bytes `magic`) holds sound
// and no picture: codec field 0, or no video rows. Reads without printing;
// the position is left where it was.
bool film_sound_only(ByteSource& input, int32_t magic);
// The stream description's sound compression: 0 is PCM, 2 CRI ADX. Any value
// but ADX is read as PCM.
inline constexpr int32_t kFilmSoundAdx = 2;
inline constexpr int32_t kPictureSizeUnknown = 65535;

struct FilmFile {
  FilmFile(ByteSource& input, Console& text) : stream(&input), console(&text) {}

  // Reads the header and the sample table (stream at byte 4, magic = the first
  // four bytes), prints the description line and works out the frame timing.
  void read_header(int32_t magic);
  void read_description(bool marked);
  void check_raw_picture() const;
  void describe_streams(bool adx_sound, bool pcm_sound) const;
  // Reads `count` bytes at `position` of the movie, as an absolute seek and a
  // strict read would: the video frames and the movie's own sound come this way.
  void read_at(int64_t position, uint8_t* into, int32_t count) { window.read_at(*stream, position, into, count); }
  // The same bytes in place where they lie in one run in the window, else read
  // into `spare`; valid until the next read.
  const uint8_t* view_at(int64_t position, uint8_t* spare, int32_t count) {
    return window.view_at(*stream, position, spare, count);
  }

  ByteSource* stream;  // not owned
  Console* console;    // where the description line goes
  // Read for its sound alone (a FILM of sound, or a movie's external sound):
  // described as sound, and its picture, if any, is not looked at.
  bool as_sound = false;
  int32_t version = 0;
  FilmVideo video = FilmVideo::Cinepak;
  bool three_do = false;  // the 3DO form: version 0, the short description, fixed sound
  int32_t width = kPictureSizeUnknown;
  int32_t height = kPictureSizeUnknown;
  int32_t depth = 24;
  int32_t largest_video_chunk = 0;
  int32_t timescale = 600;
  int32_t frame_duration = 25;
  int32_t usec_per_frame = 41666;
  std::unique_ptr<SampleEntry[]> video_samples;
  int32_t video_count = 0;
  int32_t next_video = 0;
  std::unique_ptr<SampleEntry[]> sound_samples;
  int32_t sound_count = 0;
  int32_t sound_channels = 0;
  int32_t sound_bits = 0;
  int32_t sound_rate = 0;
  int32_t sound_compression = 0;
  WindowReader window;  // the movie's bytes around the frames and sound chunks being read
  std::unique_ptr<uint8_t[]> frame_buffer;
  int32_t frame_buffer_size = 0;
  int32_t frame_count = 0;

  // Sound and no picture to show: converted into WAVE, or taken as a
  // movie's external sound.
  bool sound_only() const { return sound_channels != 0 && (video == FilmVideo::None || video_count == 0); }
};

}  // namespace kestrel
