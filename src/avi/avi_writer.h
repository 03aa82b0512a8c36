// The RIFF AVI writer: header list, interleaved movie data, index and the
// header rewritten with its final values.
//
// src/avi/ stands on io/, film/, cinepak/, audio/ and msadpcm/: it takes the
// frames of a FilmFile (copied, or decoded into pictures) and the PCM of an
// AudioSource. Its index belongs to one write_avi.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <vector>

#include "audio/audio_source.h"
#include "film/film_file.h"

namespace kestrel {

enum class ChunkKind : int32_t { Video = 0, VideoKey = 1, Sound = 2 };

// One chunk of the movie data, in the order written; the index is made from these.
struct IndexEntry {
  ChunkKind kind;
  int64_t position;  // file offset of the chunk's code
  int32_t size;      // the chunk's own size, without its pad byte
  double duration;   // seconds a video frame stays on screen; 0 for sound
  int32_t periods = 0;  // AVI frame periods a video frame stays on screen, once counted
};

// The chunks of one AVI file's movie data, in the order written. It belongs to
// the writing of that file, so that two conversions never share entries; the
// entries keep their addresses while the list grows.
struct AviIndex {
  std::deque<IndexEntry> entries;
  int64_t movi_position = 0;  // of the first "movi" list type: idx1 offsets count from it

  // Ends the run with "out of memory" when the list cannot grow.
  IndexEntry& append(ChunkKind kind, int64_t position, int32_t size, double duration);
};

// A RIFF part of more than this many bytes is where a large file goes on in
// the next part (OpenDML): readers of plain AVI files take sizes and offsets
// as signed 32-bit values.
inline constexpr int64_t kOpenDmlPartBytes = int64_t{1} << 30;
// The entries of the super index each stream's header holds room for: one
// per RIFF part, so up to 256 GB of movie data.
inline constexpr int32_t kSuperIndexEntries = 256;

// One entry of a stream's super index: where one of its standard indexes is.
struct SuperIndexEntry {
  int64_t offset;     // file offset of the "ix##" chunk's code
  uint32_t size;      // the chunk's size with its code and size field
  uint32_t duration;  // the stream's time units the indexed chunks cover
};

// How the AVI is laid out: the Cinepak frames as they are, or decoded into
// uncompressed pictures, which makes files large enough to need OpenDML
// parts; their super indexes once known.
struct AviLayout {
  bool decoded_pictures = false;  // the Cinepak frames as 24-bit RGB pictures
  int64_t part_bytes = kOpenDmlPartBytes;
  // Filled when the file took more than one RIFF part.
  std::vector<SuperIndexEntry> video_parts;
  std::vector<SuperIndexEntry> sound_parts;
  int32_t first_part_frames = 0;  // video records of the first part's idx1
  int64_t total_frames = 0;       // video records of all parts
  // Decoded pictures: the frames found damaged, decoded as far as they go,
  // and the first of them (counted from 1).
  int32_t damaged_frames = 0;
  int32_t first_damaged_frame = 0;

  // The header holds room for the OpenDML super indexes and "odml" list.
  bool reserves_open_dml() const { return decoded_pictures; }
  bool open_dml() const { return !video_parts.empty() || !sound_parts.empty(); }
  // Uncompressed pictures in "00db" chunks.
  bool uncompressed(const FilmFile& film) const { return decoded_pictures || film.video == FilmVideo::RawRgb; }
};

// Patches the size of the chunk whose data starts at `data_start`, pads it to
// even and returns its size (without the pad byte).
int32_t close_chunk(std::FILE* out, int64_t data_start);
// Writes the whole header from offset 0; returns the RIFF data start (8).
int64_t write_avi_header(std::FILE* out, const FilmFile& film, const AudioSource& sound,
                         const AviLayout& layout = AviLayout{});

void grow_frame_buffer(FilmFile& film, int32_t bytes);

// The code of the movie's video chunks: compressed Cinepak frames, or
// uncompressed pictures.
const char* video_chunk_code(const FilmFile& film, const AviLayout& layout);
// Bytes of one row of an uncompressed 24-bit picture, padded to 4.
int32_t raw_stride(const FilmFile& film);

// Counts the AVI frame periods of each video frame as the index repeats it:
// its duration added to what the frames before it left over, truncated, at
// least one. Ends the run when the records outgrow an index.
struct PeriodCounter {
  const FilmFile& film;
  double carried = 0.0;
  int64_t total = 0;

  int32_t periods_of(double duration);
};

// Where index bytes go: the file, or the movie data's background writer.
using ByteSink = std::function<void(const uint8_t*, size_t)>;

// Bytes of one idx1 record.
inline constexpr int32_t kIdx1RecordBytes = 16;
// Counts the periods of the video entries [first, end).
void count_periods(AviIndex& index, size_t first, size_t end, PeriodCounter& counter);
// The idx1 records of the entries [first, end), each video entry repeated
// over its periods.
int64_t idx1_records(const AviIndex& index, size_t first, size_t end);
void write_idx1_records(const ByteSink& sink, const AviIndex& index, size_t first, size_t end, const FilmFile& film,
                        const AviLayout& layout);
// Writes the standard index chunk ("ix00" for video, "ix01" for sound) of the
// entries [first, end) of one RIFF part, which begins at `chunk_position`;
// returns its super index entry.
SuperIndexEntry write_standard_index(const ByteSink& sink, const AviIndex& index, size_t first, size_t end,
                                     bool video, const FilmFile& film, const AviLayout& layout,
                                     const AudioSource& sound, int64_t chunk_position);

// Writes "idx1" from the entry list, the header again with its final values,
// and last the RIFF size.
void write_index(std::FILE* out, FilmFile& film, const AudioSource& sound, AviIndex& index, int64_t riff_data_start,
                 const AviLayout& layout);

// Writes the complete AVI file: header, movie data, index, final header. With
// more than one thread the movie data is written in the background and the
// Microsoft ADPCM blocks are encoded on that many threads; the bytes are the
// same on any number. With decoded pictures a damaged Cinepak frame is
// decoded as far as it goes and counted in the layout.
void write_avi(std::FILE* out, FilmFile& film, AudioSource& sound, double delay, int32_t threads, AviLayout& layout);
// The Cinepak frames as they are.
void write_avi(std::FILE* out, FilmFile& film, AudioSource& sound, double delay, int32_t threads);

}  // namespace kestrel
