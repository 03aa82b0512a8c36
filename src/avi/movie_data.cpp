#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "io/strict_io.h"
#include "cinepak/frame_form.h"
#include "avi/avi_codes.h"
#include "avi/avi_writer.h"
#include "msadpcm/msadpcm.h"

namespace kestrel {

namespace {

constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kShortFrame = "video frame too short: this is not a Cinepak frame";
constexpr uint32_t kNotKeyFrame = 0x80000000u;
// The picture size in a copied frame: the first strip's bottom and right edge.
constexpr int32_t kPictureHeightAt = 18;
constexpr int32_t kPictureWidthAt = 20;
constexpr int32_t kPictureSizeEnd = 22;
constexpr int32_t kRawBytesPerPixel = 3;
constexpr const char* kShortRawFrame = "raw video frame shorter than its picture: this movie is damaged";

// Buffers of the background writer that takes the movie data: each is handed
// to the system in one write, a multiple of the output stream's own buffer.
constexpr size_t kMovieDataBufferBytes = 64 * 1024;

// The chunks of the movie data are the bulk of the file, and each one's size is
// known before it is written (a frame's length, a second of sound): they get
// their size at once. Patching a placeholder, as the header chunks do, would
// cost a flush and two seeks per chunk, a third of the system calls of a run.
// They go through a background writer, which hands them to the system while
// the next ones are read and made, and whose count of bytes taken gives each
// chunk's position.
struct MovieWriter {
  MovieWriter(std::FILE* file, FilmFile& movie, AudioSource& audio, int32_t threads)
      : data_start(std::ftell(file)), out(file, kMovieDataBufferBytes, threads > 1), film(movie), sound(audio) {
    if (data_start < 0) fatal_error(kWriteError);
    if (sound.msadpcm != 0 && sound.kind != AudioKind::None) {
      encoder = std::make_unique<MsAdpcmEncoder>(sound, threads);
      out.wait_before_handing_over([this] { encoder->wait(); });
    }
  }
  // The writer's wait uses the encoder, which goes before the writer does.
  ~MovieWriter() { out.finish(); }
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  long data_start;  // where the movie data begins in the file
  BackgroundWriter out;
  FilmFile& film;
  AudioSource& sound;
  std::unique_ptr<MsAdpcmEncoder> encoder;
  AviIndex index{};
  long movie_base = 0;
  int64_t movie_bytes = 0;  // size of the movie file, the bound of every frame read
  double sound_time = 0.0;
  double video_time = 0.0;
  IndexEntry* last_video = nullptr;
  CinepakFrameForm form = {};
  std::vector<uint8_t> raw_picture;  // one uncompressed picture, as the AVI stores it
  bool form_decided = false;  // by the first video frame

  long position() const { return data_start + static_cast<long>(out.taken()); }

  // Has the chunk's blocks encoded straight into the writer's buffer, as many
  // at a time as the buffer holds, by the encoder's helpers while this thread
  // goes on with the frames that follow: the writer waits for them before it
  // hands their buffer over, and so does the next fetch, which refills the PCM
  // they are encoded from.
  void write_msadpcm_blocks(int32_t blocks, size_t block_pcm) {
    const size_t align = msadpcm_block_align(sound);
    const auto per_piece = static_cast<int32_t>(kMovieDataBufferBytes / align);
    for (int32_t done = 0; done < blocks;) {
      const int32_t count = std::min(per_piece, blocks - done);
      const size_t bytes = align * static_cast<size_t>(count);
      uint8_t* room = out.room(bytes);
      encoder->start(sound.output.get() + block_pcm * static_cast<size_t>(done), count, room);
      if (!out.commit(bytes)) fatal_error(kWriteError);
      done += count;
    }
  }

  IndexEntry* record(ChunkKind kind, long chunk_position, int32_t size, double duration) {
    return &index.append(kind, static_cast<int32_t>(chunk_position - movie_base), size, duration);
  }

  // Writes one sound chunk of up to a second; false when nothing was written.
  bool write_sound_chunk() {
    const long chunk_position = position();
    if (sound.kind == AudioKind::None) return false;
    int32_t blocks = 0;
    int32_t samples_per_block = 0;
    int32_t request = sound.rate;
    if (sound.msadpcm != 0) {
      samples_per_block = msadpcm_samples_per_block(sound);
      blocks = sound.rate / samples_per_block;
      request = samples_per_block * blocks;
    }
    // A rate too low for one block asks for nothing at all: the sound ends.
    if (request <= 0) return false;
    int32_t frames = request;
    if (encoder != nullptr) encoder->wait();
    if (sound.fetch(frames) == 0 || frames == 0) return false;

    const int32_t frame_size = sound.frame_size();
    const int32_t pcm_bytes = frame_size * frames;
    const int32_t size = sound.msadpcm != 0 ? int32_t{msadpcm_block_align(sound)} * blocks : pcm_bytes;
    write_sized_chunk_header(out, kSoundChunk, size);
    if (sound.msadpcm != 0) {
      write_msadpcm_blocks(blocks, static_cast<size_t>(frame_size) * static_cast<size_t>(samples_per_block));
      sound.msadpcm_blocks += blocks;
    } else {
      write_exact(out, sound.output.get(), pcm_bytes);
    }
    pad_chunk(out, size);
    if (size > sound.largest_chunk) sound.largest_chunk = size;
    sound.total_bytes += pcm_bytes;
    sound_time += static_cast<double>(pcm_bytes) / (static_cast<double>(frame_size) * sound.rate);
    record(ChunkKind::Sound, chunk_position, size, 0.0);
    return true;
  }

  // Reads a video frame whole into the frame buffer.
  const uint8_t* read_frame(const SampleEntry& row) {
    require_position(row.offset);
    if (static_cast<int64_t>(row.offset) + row.length > movie_bytes) fatal_error(kReadError);
    grow_frame_buffer(film, row.length);
    film.read_at(row.offset, film.frame_buffer.get(), row.length);
    return film.frame_buffer.get();
  }

  // Writes one raw RGB picture (rows top first, R G B) as a "00db" chunk of
  // an uncompressed 24-bit picture: rows bottom-up, B G R, each padded to 4
  // bytes. Returns the chunk's size.
  int32_t write_raw_chunk(const SampleEntry& row) {
    const int32_t line = film.width * kRawBytesPerPixel;
    const int32_t picture = line * film.height;
    if (row.length < picture) fatal_error(kShortRawFrame);
    const uint8_t* frame = read_frame(SampleEntry{row.offset, picture, row.info, row.duration});
    const int32_t stride = raw_stride(film);
    const int32_t size = stride * film.height;
    raw_picture.assign(static_cast<size_t>(size), 0);
    for (int32_t y = 0; y < film.height; ++y) {
      const uint8_t* from = frame + static_cast<size_t>(film.height - 1 - y) * static_cast<size_t>(line);
      uint8_t* to = raw_picture.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
      for (int32_t x = 0; x < line; x += kRawBytesPerPixel) {
        to[x] = from[x + 2];
        to[x + 1] = from[x + 1];
        to[x + 2] = from[x];
      }
    }
    write_sized_chunk_header(out, kRawVideoChunk, size);
    write_exact(out, raw_picture.data(), size);
    pad_chunk(out, size);
    if (size > film.largest_video_chunk) film.largest_video_chunk = size;
    return size;
  }

  // Copies one FILM video frame as a "00dc" chunk, in standard form; returns
  // the chunk's size.
  int32_t write_video_chunk(const SampleEntry& row) {
    if (film.video == FilmVideo::RawRgb) return write_raw_chunk(row);
    // No form holds less than the frame header: such a row is refused unread.
    if (row.length < kCinepakFrameHeader) fatal_error(kShortFrame);
    const uint8_t* frame = read_frame(row);
    if (!form_decided) {
      form = CinepakFrameForm::of_first_frame(frame, row.length);
      form_decided = true;
    }
    const int32_t size = form.copied_length(row.length);
    const bool size_from_frame = film.width == kPictureSizeUnknown || film.height == kPictureSizeUnknown;
    if (row.length < form.shortest() || (size_from_frame && size < kPictureSizeEnd)) fatal_error(kShortFrame);
    if (film.height == kPictureSizeUnknown) film.height = form.copied_be16(frame, kPictureHeightAt);
    if (film.width == kPictureSizeUnknown) film.width = form.copied_be16(frame, kPictureWidthAt);

    // Saturn frames carry a size in bytes 1..3 that does not match the frame;
    // players check it, so the copy gets its own length there.
    uint8_t head[kCinepakFrameHeader];
    std::copy(frame, frame + kCinepakFrameHeader, head);
    if (!form.keeps_size_field && size <= kCinepakMaxSize) {
      head[1] = static_cast<uint8_t>(size >> 16);
      head[2] = static_cast<uint8_t>(size >> 8);
      head[3] = static_cast<uint8_t>(size);
    }
    write_sized_chunk_header(out, kVideoChunk, size);
    write_exact(out, head, kCinepakFrameHeader);
    write_exact(out, frame + form.shortest(), row.length - form.shortest());
    pad_chunk(out, size);
    if (size > film.largest_video_chunk) film.largest_video_chunk = size;
    return size;
  }

  void write_frames(double delay) {
    const int32_t frames = film.frame_count;
    for (int32_t i = 0; i < frames; ++i) {
      film.console->progress(i, frames);
      const bool have_row = film.next_video < film.video_count;
      const SampleEntry* row = have_row ? &film.video_samples[static_cast<size_t>(film.next_video)] : nullptr;
      double duration = (delay > 0.0 && i == 0) ? delay : 0.0;
      duration += have_row ? static_cast<double>(row->duration) / film.timescale : -1.0;
      if (duration < 0.0) break;
      video_time += duration;
      if (sound_time <= video_time) write_sound_chunk();
      // Every uncompressed picture stands alone.
      const bool key = i == 0 || film.video == FilmVideo::RawRgb ||
                       (have_row && (static_cast<uint32_t>(row->info) & kNotKeyFrame) == 0);
      const long chunk_position = position();
      if (!have_row) break;
      ++film.next_video;
      const int32_t size = write_video_chunk(*row);
      IndexEntry* entry = record(key ? ChunkKind::VideoKey : ChunkKind::Video, chunk_position, size, duration);
      if (i == frames - 1) last_video = entry;
    }
  }
};

}  // namespace

IndexEntry& AviIndex::append(ChunkKind kind, int32_t offset, int32_t size, double duration) {
  try {
    return entries.emplace_back(IndexEntry{kind, offset, size, duration});
  } catch (const std::bad_alloc&) {
    fatal_error(kOutOfMemory);
  }
}

void grow_frame_buffer(FilmFile& film, int32_t bytes) {
  if (film.frame_buffer_size >= bytes) return;
  film.frame_buffer.reset();
  film.frame_buffer_size = 0;
  try {
    film.frame_buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    fatal_error(kOutOfMemory);
  }
  film.frame_buffer_size = bytes;
}

void write_avi(std::FILE* out, FilmFile& film, AudioSource& sound, double delay, int32_t threads) {
  const long riff = write_avi_header(out, film, sound);
  const long movie_list = open_list(out, kMovi);
  // From here to the end of the movie data the background writer has the stream.
  if (std::fflush(out) != 0) fatal_error(kWriteError);
  MovieWriter writer(out, film, sound, threads);
  writer.movie_bytes = stream_length(*film.stream);
  writer.movie_base = movie_list;

  writer.write_frames(delay);
  while (writer.write_sound_chunk()) {
  }
  if (!writer.out.finish()) fatal_error(kWriteError);
  if (writer.last_video != nullptr && writer.video_time < writer.sound_time)
    writer.last_video->duration += writer.sound_time - writer.video_time;

  film.console->print("%d/%d\n", film.frame_count, film.frame_count);
  film.console->flush();
  close_chunk(out, movie_list);
  write_index(out, film, sound, writer.index, riff);
}

}  // namespace kestrel
