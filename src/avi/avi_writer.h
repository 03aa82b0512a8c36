// The RIFF AVI writer: header list, interleaved movie data, index and the
// header rewritten with its final values.
#pragma once

#include <cstdint>
#include <cstdio>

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
  IndexEntry* next;
};

// Patches the size of the chunk whose data starts at `data_start`, pads it to
// even and returns its size (without the pad byte).
int32_t close_chunk(std::FILE* out, long data_start);
// Writes the whole header from offset 0; returns the RIFF data start (8).
long write_avi_header(std::FILE* out, const FilmFile& film, const AudioSource& sound);
void write_video_strl(const FilmFile& film, std::FILE* out);
bool write_sound_strl(const AudioSource& sound, std::FILE* out);

IndexEntry* append_index_entry(ChunkKind kind, int32_t offset, int32_t size, double duration);
// The first entry of this run's list (none before the first append).
const IndexEntry* first_index_entry();
// Starts a new, empty list for a new AVI file.
void clear_index_entries();
void grow_frame_buffer(FilmFile& film, int32_t bytes);

// Writes "idx1" from the entry list, the header again with its final values,
// and last the RIFF size.
void write_index(std::FILE* out, FilmFile& film, const AudioSource& sound, long riff_data_start);

// Writes the complete AVI file: header, movie data, index, final header.
void write_avi(std::FILE* out, FilmFile& film, AudioSource& sound, double delay);

}  // namespace kestrel
