#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "io/strict_io.h"
#include "avi/cinepak_frames.h"
#include "avi/avi_codes.h"
#include "avi/avi_writer.h"
#include "msadpcm/msadpcm.h"

namespace kestrel {

namespace {

constexpr const char* kOutOfMemory = "out of memory";
constexpr uint32_t kNotKeyFrame = 0x80000000u;
constexpr int32_t kRawBytesPerPixel = 3;

// Buffers of the background writer that takes the movie data: each is handed
// to the system in one write, a multiple of the output stream's own buffer.
constexpr size_t kMovieDataBufferBytes = 64 * 1024;
// Decoded pictures make files ten times as large. The decoder paints each
// picture as the AVI stores it straight into one of a few pictures in turn,
// from which the system takes it with no copy between: the writer's buffers
// hold only the chunk headers and the sound. Eight buffers, so that each
// thread is woken only every few pictures, and as many pictures (fewer for
// large ones, at least two: a picture is decoded from the one before), so
// that the decoder finds its next picture written without waiting.
constexpr int kPictureDataBuffers = 8;
// The pictures and the bytes between them go to the system in writes that
// end on multiples of 256 KB in the file, gathered from where they lie: the
// system's cache takes such writes in large pieces of memory, a tenth to a
// quarter cheaper than writes of a picture each (and writes of 1 MB cost it
// more again).
constexpr size_t kPictureWriteBytes = 256 * 1024;
constexpr size_t kPictureRingBytes = 2 * 1024 * 1024;
constexpr size_t kPageBytes = BackgroundWriter::kPageBytes;
constexpr const char* kTooManyParts = "output too large: more than 256 RIFF parts of 1 GB";
constexpr int32_t kChunkHeaderBytes = 8;

// The chunks of the movie data are the bulk of the file, and each one's size is
// known before it is written (a frame's length, a second of sound): they get
// their size at once. Patching a placeholder, as the header chunks do, would
// cost a flush and two seeks per chunk, a third of the system calls of a run.
// They go through a background writer, which hands them to the system while
// the next ones are read and made, and whose count of bytes taken gives each
// chunk's position.
struct MovieWriter {
  MovieWriter(std::FILE* file, FilmFile& movie, AudioSource& audio, int32_t threads, AviLayout& shape)
      : data_start(output_position(file)),
        out(file, kMovieDataBufferBytes, threads > 1,
            shape.decoded_pictures ? kPictureDataBuffers : BackgroundWriter::kBuffers,
            shape.decoded_pictures ? kPictureWriteBytes : 0),
        film(movie),
        sound(audio),
        layout(shape),
        threaded(threads > 1) {
    cinepak.avi_pictures = layout.decoded_pictures;
    if (sound.msadpcm != 0 && sound.kind != AudioKind::None) {
      encoder = std::make_unique<MsAdpcmEncoder>(sound, threads);
      out.wait_before_handing_over([this] { encoder->wait(); });
    }
  }
  // The writer's wait uses the encoder, which goes before the writer does.
  ~MovieWriter() { out.finish(); }
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // One RIFF part: the first ("AVI ") or one of the OpenDML parts ("AVIX").
  struct Part {
    int64_t riff_data;   // behind the RIFF size: the form type's position
    int64_t movi_data;   // behind the movie list's size: the "movi" type's position
    size_t first_entry;  // the part's first chunk in the index
  };
  // A size field of an earlier part, patched once the writer has let go of
  // the file.
  struct SizePatch {
    int64_t field;
    uint32_t size;
  };

  int64_t data_start;  // where the movie data begins in the file
  BackgroundWriter out;
  FilmFile& film;
  AudioSource& sound;
  AviLayout& layout;
  std::unique_ptr<MsAdpcmEncoder> encoder;
  AviIndex index{};
  double sound_time = 0.0;
  double video_time = 0.0;
  IndexEntry* last_video = nullptr;
  CinepakFrames cinepak{film};
  std::vector<uint8_t> raw_picture;  // one uncompressed picture, as the AVI stores it
  // Decoded pictures in turn, each as the AVI stores it, and the number the
  // writer gave it when it was last handed over.
  struct Picture {
    std::unique_ptr<uint8_t[]> memory;
    uint8_t* page = nullptr;   // the memory's first page
    uint8_t* bytes = nullptr;  // the picture, within the page's first bytes
    int64_t handed = 0;
  };
  bool threaded;
  bool padded_rows = false;
  std::vector<Picture> pictures;
  std::vector<Part> parts;
  std::vector<SizePatch> patches;
  PeriodCounter counter{film};
  size_t counted = 0;  // index entries whose periods are counted

  int64_t position() const { return data_start + out.taken(); }

  ByteSink to_writer() {
    return [this](const uint8_t* bytes, size_t count) { write_exact(out, bytes, static_cast<int32_t>(count)); };
  }

  void count_periods_so_far() {
    count_periods(index, counted, index.entries.size(), counter);
    counted = index.entries.size();
  }

  // Writes the standard indexes of the part's chunks [first, end) through `sink`.
  void write_part_indexes(const ByteSink& sink, size_t first, size_t end, int64_t at) {
    bool has_video = false;
    bool has_sound = false;
    for (size_t i = first; i < end; ++i) (index.entries[i].kind == ChunkKind::Sound ? has_sound : has_video) = true;
    if (has_video) {
      const SuperIndexEntry entry = write_standard_index(sink, index, first, end, true, film, layout, sound, at);
      layout.video_parts.push_back(entry);
      at += entry.size;
    }
    if (has_sound)
      layout.sound_parts.push_back(write_standard_index(sink, index, first, end, false, film, layout, sound, at));
  }

  // Before a chunk of `bytes` in all: a file that may need OpenDML parts goes
  // on in a new one when this part would grow past its size.
  void make_room(int64_t bytes) {
    if (!layout.reserves_open_dml()) return;
    const Part& part = parts.back();
    if (index.entries.size() == part.first_entry || position() + bytes - part.riff_data <= layout.part_bytes) return;
    if (parts.size() >= static_cast<size_t>(kSuperIndexEntries)) fatal_error(kTooManyParts);
    count_periods_so_far();
    const size_t end = index.entries.size();
    write_part_indexes(to_writer(), part.first_entry, end, position());
    patches.push_back({part.movi_data - 4, static_cast<uint32_t>(position() - part.movi_data)});
    if (parts.size() == 1) {
      // The first part keeps idx1, for readers of plain AVI files.
      layout.first_part_frames = static_cast<int32_t>(counter.total);
      write_sized_chunk_header(out, kIdx1, static_cast<int32_t>(idx1_records(index, 0, end) * kIdx1RecordBytes));
      write_idx1_records(to_writer(), index, 0, end, film, layout);
    }
    patches.push_back({part.riff_data - 4, static_cast<uint32_t>(position() - part.riff_data)});

    Part next{};
    const int64_t riff = position();
    write_sized_chunk_header(out, kRiff, 0);
    write_exact(out, kAvix, 4);
    write_sized_chunk_header(out, kList, 0);
    write_exact(out, kMovi, 4);
    next.riff_data = riff + kChunkHeaderBytes;
    next.movi_data = riff + 2 * kChunkHeaderBytes + 4;
    next.first_entry = end;
    parts.push_back(next);
  }

  // Ends the last part: its standard indexes, its sizes, and those of the
  // parts before it. The writer has let go of the file.
  void finish_parts(std::FILE* file) {
    count_periods_so_far();
    const Part& last = parts.back();
    const ByteSink to_file = [file](const uint8_t* bytes, size_t count) {
      write_exact(file, bytes, static_cast<int32_t>(count));
    };
    write_part_indexes(to_file, last.first_entry, index.entries.size(), output_position(file));
    close_chunk(file, last.movi_data);
    close_chunk(file, last.riff_data);
    film.frame_count = static_cast<int32_t>(counter.total);
    layout.total_frames = counter.total;
    write_avi_header(file, film, sound, layout);
    // The first part's RIFF size goes in after the header, which writes it as 0.
    for (const SizePatch& patch : patches) {
      seek_output(file, patch.field);
      write_le32(file, patch.size);
    }
    if (std::fflush(file) != 0) fatal_error(kWriteError);
  }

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

  IndexEntry* record(ChunkKind kind, int64_t chunk_position, int32_t size, double duration) {
    return &index.append(kind, chunk_position, size, duration);
  }

  // Writes one sound chunk of up to a second; false when nothing was written.
  bool write_sound_chunk() {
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
    make_room(kChunkHeaderBytes + size + size % 2);
    const int64_t chunk_position = position();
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

  // Writes one raw RGB picture (rows top first, R G B) as a "00db" chunk of
  // an uncompressed 24-bit picture: rows bottom-up, B G R, each padded to 4
  // bytes. Returns the chunk's size.
  int32_t write_raw_chunk(const SampleEntry& row) {
    const int32_t line = film.width * kRawBytesPerPixel;
    const uint8_t* frame = cinepak.read_raw(row);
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
    const uint8_t* frame = cinepak.read_cinepak(row);
    const CinepakFrameForm& form = cinepak.form;
    const int32_t size = form.copied_length(row.length);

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

  // The pictures in turn, once the picture size is known, each with a page
  // to spare: the first is black, the one before the first frame; the others
  // are painted whole before they are written, but for the bytes that pad
  // each row, which stay 0 in all of them.
  void make_pictures(size_t bytes) {
    const size_t count = threaded ? std::clamp<size_t>(kPictureRingBytes / bytes, 2, kPictureDataBuffers) : 2;
    const auto row = static_cast<size_t>(raw_stride(film));
    const size_t line = static_cast<size_t>(film.width) * kRawBytesPerPixel;
    padded_rows = row > line;
    try {
      pictures.resize(count);
      for (size_t i = 0; i < count; ++i) {
        Picture& picture = pictures[i];
        picture.memory = std::make_unique_for_overwrite<uint8_t[]>(bytes + 2 * kPageBytes);
        const auto address = reinterpret_cast<uintptr_t>(picture.memory.get());
        picture.page = picture.memory.get() + (kPageBytes - address % kPageBytes) % kPageBytes;
        picture.bytes = picture.page;
        if (i == 0) std::fill_n(picture.page, bytes + kPageBytes, 0);
        for (size_t end = line; padded_rows && end < bytes; end += row) std::fill_n(picture.bytes + end, row - line, 0);
      }
    } catch (const std::bad_alloc&) {
      fatal_error(kOutOfMemory);
    }
  }

  // Decodes one FILM video frame over the picture before and writes the
  // picture as a "00db" chunk of an uncompressed 24-bit picture: rows
  // bottom-up, B G R, each padded to 4 bytes, painted by the decoder into the
  // next of the pictures in turn, from which the writer hands it to the
  // system. A damaged frame is decoded as far as it goes and counted. Returns
  // the chunk's size and its position.
  int32_t write_decoded_chunk(const SampleEntry& row, int32_t frame_number, int64_t& chunk_position) {
    const uint8_t* frame = cinepak.read_for_decoding(row);
    const int32_t size = raw_stride(film) * film.height;  // even: the stride is a multiple of 4
    if (pictures.empty()) make_pictures(static_cast<size_t>(size));
    const size_t count = pictures.size();
    const Picture& previous = pictures[static_cast<size_t>(frame_number) % count];
    Picture& picture = pictures[(static_cast<size_t>(frame_number) + 1) % count];
    // The picture's last bytes must have reached the system before it is painted again.
    out.written_out(picture.handed, true);
    make_room(kChunkHeaderBytes + size);
    chunk_position = position();
    // Painted where its bytes lie within a page as they will in the file, so
    // that the system copies whole pages from whole pages (rows with padding
    // stay put: the padding is 0 where it was made so).
    if (!padded_rows)
      picture.bytes = picture.page + (chunk_position + kChunkHeaderBytes) % static_cast<int64_t>(kPageBytes);
    cinepak.decode_into(frame, row, frame_number, picture.bytes, previous.bytes);
    write_sized_chunk_header(out, kRawVideoChunk, size);
    picture.handed = out.write_outside(picture.bytes, static_cast<size_t>(size));
    if (picture.handed < 0) fatal_error(kWriteError);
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
      const bool key = i == 0 || layout.uncompressed(film) ||
                       (have_row && (static_cast<uint32_t>(row->info) & kNotKeyFrame) == 0);
      if (!have_row) break;
      ++film.next_video;
      int64_t chunk_position = position();
      const int32_t size =
          layout.decoded_pictures ? write_decoded_chunk(*row, i, chunk_position) : write_video_chunk(*row);
      IndexEntry* entry = record(key ? ChunkKind::VideoKey : ChunkKind::Video, chunk_position, size, duration);
      if (i == frames - 1) last_video = entry;
    }
  }
};

}  // namespace

IndexEntry& AviIndex::append(ChunkKind kind, int64_t position, int32_t size, double duration) {
  try {
    return entries.emplace_back(IndexEntry{kind, position, size, duration});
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

void write_avi(std::FILE* out, FilmFile& film, AudioSource& sound, double delay, int32_t threads, AviLayout& layout) {
  const int64_t riff = write_avi_header(out, film, sound, layout);
  const int64_t movie_list = open_list(out, kMovi);
  // From here to the end of the movie data the background writer has the stream.
  if (std::fflush(out) != 0) fatal_error(kWriteError);
  MovieWriter writer(out, film, sound, threads, layout);
  writer.index.movi_position = movie_list;
  writer.parts.push_back({riff, movie_list, 0});

  writer.write_frames(delay);
  while (writer.write_sound_chunk()) {
  }
  if (!writer.out.finish()) fatal_error(kWriteError);
  if (writer.last_video != nullptr && writer.video_time < writer.sound_time)
    writer.last_video->duration += writer.sound_time - writer.video_time;
  layout.damaged_frames = writer.cinepak.damaged_frames;
  layout.first_damaged_frame = writer.cinepak.first_damaged;

  film.console->print("%d/%d\n", film.frame_count, film.frame_count);
  film.console->flush();
  if (layout.open_dml()) {
    writer.finish_parts(out);
    return;
  }
  close_chunk(out, movie_list);
  write_index(out, film, sound, writer.index, riff, layout);
}

void write_avi(std::FILE* out, FilmFile& film, AudioSource& sound, double delay, int32_t threads) {
  AviLayout layout;
  write_avi(out, film, sound, delay, threads, layout);
}

}  // namespace kestrel
