// The RIFF AVI writer: header list, interleaved movie data, index and the
// header rewritten with its final values.
//
// src/avi/ stands on io/, film/, audio/ and msadpcm/: it takes the frames of a
// FilmFile and the PCM of an AudioSource. Its index belongs to one write_avi.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>

#include "audio/audio_source.h"
#include "film/film_file.h"

namespace kestrel {

enum class ChunkKind : int32_t { Video = 0, VideoKey = 1, Sound = 2 };

// One chunk of the movie data, in the order written; the index is made from these.
struct IndexEntry {
  ChunkKind kind;
  int32_t offset;   // chunk code position minus the "movi" code position
  int32_t size;     // the chunk's own size, without its pad byte
  double duration;  // seconds a video frame stays on screen; 0 for sound
};

// The chunks of one AVI file's movie data, in the order written. It belongs to
// the writing of that file, so that two conversions never share entries; the
// entries keep their addresses while the list grows.
struct AviIndex {
  std::deque<IndexEntry> entries;

  // Ends the run with "out of memory" when the list cannot grow.
  IndexEntry& append(ChunkKind kind, int32_t offset, int32_t size, double duration);
};

// Patches the size of the chunk whose data starts at `data_start`, pads it to
// even and returns its size (without the pad byte).
int32_t close_chunk(std::FILE* out, long data_start);
// Writes the whole header from offset 0; returns the RIFF data start (8).
long write_avi_header(std::FILE* out, const FilmFile& film, const AudioSource& sound);
void write_video_strl(const FilmFile& film, std::FILE* out);
bool write_sound_strl(const AudioSource& sound, std::FILE* out);

void grow_frame_buffer(FilmFile& film, int32_t bytes);

// The code of the movie's video chunks: compressed Cinepak frames, or
// uncompressed pictures.
const char* video_chunk_code(const FilmFile& film);
// Bytes of one row of an uncompressed 24-bit picture, padded to 4.
int32_t raw_stride(const FilmFile& film);

// Writes "idx1" from the entry list, the header again with its final values,
// and last the RIFF size.
void write_index(std::FILE* out, FilmFile& film, const AudioSource& sound, const AviIndex& index,
                 long riff_data_start);

// Writes the complete AVI file: header, movie data, index, final header. With
// more than one thread the movie data is written in the background and the
// Microsoft ADPCM blocks are encoded on that many threads; the bytes are the
// same on any number.
void write_avi(std::FILE* out, FilmFile& film, AudioSource& sound, double delay, int32_t threads);

}  // namespace kestrel
