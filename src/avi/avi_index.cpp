#include "io/byte_order.h"
#include "io/strict_io.h"
#include "avi/avi_codes.h"
#include "avi/avi_writer.h"

namespace kestrel {

namespace {

// An idx1 chunk and the RIFF size must stay inside 32 bits, and a damaged
// frame duration must not turn a small movie into gigabytes of index: at most
// 2^24 records of 16 bytes (155 hours at 30 frames a second).
constexpr double kMaxIndexRecords = 16777216.0;
constexpr const char* kIndexTooLarge = "index too large: the frame durations need more AVI frames than an index holds";

struct IndexRecord {
  uint8_t bytes[16];
};

IndexRecord make_record(const char* code, uint32_t flags, const IndexEntry& entry) {
  IndexRecord r{};
  for (int i = 0; i < 4; ++i) r.bytes[i] = static_cast<uint8_t>(code[i]);
  uint8_t* at = store_le32(r.bytes + 4, flags);
  at = store_le32(at, static_cast<uint32_t>(entry.offset));
  store_le32(at, static_cast<uint32_t>(entry.size));
  return r;
}

}  // namespace

void write_index(std::FILE* out, FilmFile& film, const AudioSource& sound, const AviIndex& index,
                 long riff_data_start) {
  film.frame_count = 0;
  const long chunk = open_chunk(out, kIdx1);
  double index_time = 0.0;
  for (const IndexEntry& e : index.entries) {
    if (e.kind == ChunkKind::Sound) {
      const IndexRecord r = make_record(kSoundChunk, 0, e);
      write_exact(out, r.bytes, sizeof r.bytes);
      continue;
    }
    index_time += e.duration;
    const double periods = static_cast<double>(film.timescale) * index_time / static_cast<double>(film.frame_duration);
    if (!(periods < kMaxIndexRecords - film.frame_count)) fatal_error(kIndexTooLarge);
    int32_t n = static_cast<int32_t>(periods);
    if (n <= 0) n = 1;
    const IndexRecord r = make_record(video_chunk_code(film), e.kind == ChunkKind::VideoKey ? kAviifKeyframe : 0, e);
    for (int32_t k = 0; k < n; ++k) write_exact(out, r.bytes, sizeof r.bytes);
    film.frame_count += n;
    index_time -= static_cast<double>(n) * film.frame_duration / film.timescale;
  }
  close_chunk(out, chunk);

  const long end = std::ftell(out);
  if (end < 0) fatal_error(kWriteError);
  write_avi_header(out, film, sound);
  seek_output(out, end);
  close_chunk(out, riff_data_start);
}

}  // namespace kestrel
