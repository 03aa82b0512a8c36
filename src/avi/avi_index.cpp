/*
 * Writes the index side of an AVI movie. Each film frame's duration becomes a whole number of
 * fixed AVI frame periods. A video chunk is listed once per period, so a long frame repeats, and
 * each sound chunk is listed once. write_index counts those periods over all entries first and
 * stores the total as the film's frame count. It then writes the idx1 chunk, rewrites the AVI
 * header and closes the RIFF chunk. write_standard_index emits one stream's OpenDML standard index
 * for a span of entries, and RecordPieces batches every record out to a ByteSink.
 */
#include "io/byte_order.h"
#include "io/strict_io.h"
#include "avi/avi_codes.h"
#include "avi/avi_writer.h"
#include "msadpcm/msadpcm.h"

namespace kestrel {

namespace {

// An idx1 chunk and the RIFF size must stay inside 32 bits, and a damaged
// frame duration must not turn a small movie into gigabytes of index: at most
// 2^24 records of 16 bytes (155 hours at 30 frames a second).
constexpr double kMaxIndexRecords = 16777216.0;
constexpr const char* kIndexTooLarge = "index too large: the frame durations need more AVI frames than an index holds";
constexpr int32_t kStandardIndexHeaderBytes = 24;
constexpr int32_t kStandardIndexEntryBytes = 8;
constexpr uint32_t kStandardIndexLongsPerEntry = 2;
constexpr int32_t kChunkHeaderBytes = 8;

// Copies exactly four characters of code, so code must hold at least four, and returns the byte
// after them so that stores can be chained.
uint8_t* store_code(uint8_t* at, const char* code) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(code[i]);
  return at + 4;
}

// Collects records and hands them on in pieces, so that an index of millions
// of records needs no buffer of its size.
struct RecordPieces {
  static constexpr size_t kPieceBytes = 64 * 1024;
  const ByteSink& sink;
  std::vector<uint8_t> piece;

  // The reserve leaves room for one record beyond the piece size, because add flushes only after
  // the piece has reached that size.
  explicit RecordPieces(const ByteSink& to) : sink(to) { piece.reserve(kPieceBytes + kIdx1RecordBytes); }

  void add(const uint8_t* record, size_t bytes) {
    piece.insert(piece.end(), record, record + bytes);
    if (piece.size() >= kPieceBytes) flush();
  }
  // Callers must call flush after their last add: the struct has no destructor that flushes, so a
  // tail shorter than a piece would stay unwritten.
  void flush() {
    if (!piece.empty()) sink(piece.data(), piece.size());
    piece.clear();
  }
};

// Lays out one idx1 record as a four-character code, then flags, offset and size, each a 32-bit
// little-endian word.
void add_record(RecordPieces& out, const char* code, uint32_t flags, uint32_t offset, uint32_t size) {
  uint8_t r[kIdx1RecordBytes];
  uint8_t* at = store_code(r, code);
  at = store_le32(at, flags);
  at = store_le32(at, offset);
  store_le32(at, size);
  out.add(r, kIdx1RecordBytes);
}

}  // namespace

// Adds the frame's duration to what earlier frames carried and takes the whole periods in it; the
// fraction stays carried. With timescale 4 and frame_duration 1 (a period of 0.25), a duration of
// 0.625 gives 2.5 periods, so 2 with 0.125 carried; the next 0.625 makes 0.75, exactly 3 periods.
int32_t PeriodCounter::periods_of(double duration) {
  carried += duration;
  const double periods = static_cast<double>(film.timescale) * carried / static_cast<double>(film.frame_duration);
  // The test is a negated less-than so that a NaN result is refused too; the limit subtracts the
  // periods already handed out.
  if (!(periods < kMaxIndexRecords - static_cast<double>(total))) fatal_error(kIndexTooLarge);
  int32_t n = static_cast<int32_t>(periods);
  // A frame always takes at least one period so that its chunk is indexed; carried then drops
  // below zero and the following frames give that time back.
  if (n <= 0) n = 1;
  total += n;
  carried -= static_cast<double>(n) * film.frame_duration / film.timescale;
  return n;
}

// Counts the records write_idx1_records emits for the same span: one per sound chunk and periods
// per video chunk.
int64_t idx1_records(const AviIndex& index, size_t first, size_t end) {
  int64_t records = 0;
  for (size_t i = first; i < end; ++i)
    records += index.entries[i].kind == ChunkKind::Sound ? 1 : index.entries[i].periods;
  return records;
}

void write_idx1_records(const ByteSink& sink, const AviIndex& index, size_t first, size_t end, const FilmFile& film,
                        const AviLayout& layout) {
  const char* video_code = video_chunk_code(film, layout);
  RecordPieces out(sink);
  for (size_t i = first; i < end; ++i) {
    const IndexEntry& e = index.entries[i];
    // idx1 offsets count from index.movi_position and are cut to 32 bits.
    const auto offset = static_cast<uint32_t>(e.position - index.movi_position);
    if (e.kind == ChunkKind::Sound) {
      add_record(out, kSoundChunk, 0, offset, static_cast<uint32_t>(e.size));
      continue;
    }
    const uint32_t flags = e.kind == ChunkKind::VideoKey ? kAviifKeyframe : 0;
    // Every repeat names the same chunk, so a frame spanning several periods is shown again rather
    // than stored again.
    for (int32_t k = 0; k < e.periods; ++k) add_record(out, video_code, flags, offset, static_cast<uint32_t>(e.size));
  }
  out.flush();
}

SuperIndexEntry write_standard_index(const ByteSink& sink, const AviIndex& index, size_t first, size_t end,
                                     bool video, const FilmFile& film, const AviLayout& layout,
                                     const AudioSource& sound, int64_t chunk_position) {
  // Offsets count from the part's first chunk of the stream, so that they fit 32 bits.
  int64_t base = -1;
  uint32_t count = 0;
  uint32_t duration = 0;
  // The first pass counts the stream's entries and sums the duration for the super index, in
  // periods for video and in sample units for sound.
  for (size_t i = first; i < end; ++i) {
    const IndexEntry& e = index.entries[i];
    if ((e.kind == ChunkKind::Sound) == video) continue;
    if (base < 0) base = e.position;
    if (video) {
      count += static_cast<uint32_t>(e.periods);
      duration += static_cast<uint32_t>(e.periods);
    } else {
      count += 1;
      // MS ADPCM sound counts whole blocks; other sound counts sample frames, so 4096 bytes at a
      // frame size of 4 give 1024.
      duration += sound.msadpcm != 0 ? static_cast<uint32_t>(e.size) / msadpcm_block_align(sound)
                                     : static_cast<uint32_t>(e.size / sound.frame_size());
    }
  }
  const uint32_t data_bytes = kStandardIndexHeaderBytes + count * kStandardIndexEntryBytes;
  uint8_t header[kChunkHeaderBytes + kStandardIndexHeaderBytes];
  uint8_t* at = store_code(header, video ? kVideoStandardIndex : kSoundStandardIndex);
  at = store_le32(at, data_bytes);
  at = store_le16(at, kStandardIndexLongsPerEntry);
  *at++ = kAviIndexSubType;
  *at++ = kAviIndexOfChunks;
  at = store_le32(at, count);
  at = store_code(at, video ? video_chunk_code(film, layout) : kSoundChunk);
  // The 64-bit base is stored as two 32-bit halves, the low half first.
  at = store_le32(at, static_cast<uint32_t>(base));
  at = store_le32(at, static_cast<uint32_t>(static_cast<uint64_t>(base) >> 32));
  store_le32(at, 0);  // reserved
  sink(header, sizeof header);

  RecordPieces out(sink);
  for (size_t i = first; i < end; ++i) {
    const IndexEntry& e = index.entries[i];
    if ((e.kind == ChunkKind::Sound) == video) continue;
    uint8_t entry[kStandardIndexEntryBytes];
    // The offset is that of the chunk's data, behind its code and size.
    uint8_t* to = store_le32(entry, static_cast<uint32_t>(e.position + kChunkHeaderBytes - base));
    uint32_t size = static_cast<uint32_t>(e.size);
    // Non-key video entries carry the delta-frame bit in the size word; key frames and sound keep
    // the plain size.
    if (e.kind == ChunkKind::Video) size |= kAviIndexDeltaFrame;
    store_le32(to, size);
    const int32_t times = video ? e.periods : 1;
    for (int32_t k = 0; k < times; ++k) out.add(entry, kStandardIndexEntryBytes);
  }
  out.flush();
  // The super index entry gets this chunk's position, its full size including the 8-byte head, and
  // the summed duration.
  return SuperIndexEntry{chunk_position, kChunkHeaderBytes + data_bytes, duration};
}

void count_periods(AviIndex& index, size_t first, size_t end, PeriodCounter& counter) {
  for (size_t i = first; i < end; ++i) {
    IndexEntry& e = index.entries[i];
    if (e.kind != ChunkKind::Sound) e.periods = counter.periods_of(e.duration);
  }
}

void write_index(std::FILE* out, FilmFile& film, const AudioSource& sound, AviIndex& index, int64_t riff_data_start,
                 const AviLayout& layout) {
  PeriodCounter counter{film};
  // Periods are counted before anything is written, because their total becomes film.frame_count.
  count_periods(index, 0, index.entries.size(), counter);
  film.frame_count = static_cast<int32_t>(counter.total);

  const int64_t chunk = open_chunk(out, kIdx1);
  const ByteSink to_file = [out](const uint8_t* bytes, size_t count) {
    write_exact(out, bytes, static_cast<int32_t>(count));
  };
  write_idx1_records(to_file, index, 0, index.entries.size(), film, layout);
  close_chunk(out, chunk);

  // write_avi_header runs only after frame_count holds the counted total. The seek returns to
  // where idx1 ended, so the RIFF chunk is closed from the end of the data.
  const int64_t end = output_position(out);
  write_avi_header(out, film, sound, layout);
  seek_output(out, end);
  close_chunk(out, riff_data_start);
}

}  // namespace kestrel
