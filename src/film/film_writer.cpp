/*
 * Writes a FILM movie in one pass with bounded memory. The constructor fixes every row's place
 * from the plan, then writes the fixed header, a zeroed room for the table, and the sound rows
 * that lead the first frame. Each add_frame writes the sound rows due before its frame's row, then
 * the frame, and records offset, length, start and duration in the in-memory rows. finish writes
 * the remaining sound, drains the background writer, seeks back to fill the room with the rows,
 * and returns the stream to the movie's end. Frames must come in plan order, and finish must come
 * after the last one.
 */
#include "film/film_writer.h"

#include <algorithm>
#include <limits>

#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kFilmMark = fourcc("FILM");
constexpr int32_t kVersion = fourcc("1.09");
constexpr int32_t kFdscMark = fourcc("FDSC");
constexpr int32_t kStabMark = fourcc("STAB");
constexpr int32_t kLeadBytes = 16;  // mark, header length, version, reserved
constexpr int32_t kDescriptionBytes = 32;
constexpr int32_t kTableHeadBytes = 16;  // mark, length, time base, rows
constexpr int32_t kRowBytes = 16;
// 16 + 32 + 16 = 64 bytes come before the first row.
constexpr int32_t kHeaderFixedBytes = kLeadBytes + kDescriptionBytes + kTableHeadBytes;
constexpr uint32_t kSoundInfo = 0xFFFFFFFFu;
constexpr uint32_t kSoundDuration = 1;
// Video info keeps its start in the low 31 bits and sets this bit for a frame that is not a key
// frame.
constexpr uint32_t kNotKeyFrame = 0x80000000u;
constexpr uint32_t kTimeMask = 0x7FFFFFFFu;
constexpr int32_t kCinepakLargestSize = 0xFFFFFF;
// finish writes the table 1024 rows (16 KB) at a time.
constexpr int32_t kRowsAtOnce = 1024;
// Each buffer of the background writer goes to the system in one write.
constexpr size_t kDataBufferBytes = 128 * 1024;
// Offsets and lengths are read as signed 32-bit values.
constexpr int64_t kLargestData = std::numeric_limits<int32_t>::max();

// The Saturn's limits (SEGA's guide to Cinepak for the Saturn).
constexpr int32_t kSaturnSideMultiple = 8;
constexpr int64_t kSaturnLargestArea = 320 * 240;
constexpr double kSaturnFastestRate = 30.0;
constexpr int64_t kSaturnBytesPerSecond = 300 * 1024;
// One second, less what the sums of tick and sample times may be off by.
constexpr double kOneSecond = 1.0 - 1e-9;

constexpr const char* kShortFrame = "video frame too short: this is not a Cinepak frame";
constexpr const char* kFrameTooLarge = "video frame too large for a Cinepak frame";
constexpr const char* kFilmTooLarge = "FILM too large: its data would pass 2 GB";
constexpr const char* kFramesBeyondPlan = "more video frames than the FILM's table has rows for";
constexpr const char* kTooManyRows = "FILM table too large: too many frames and sound chunks";

// Stores big-endian and returns the position past the four bytes, so stores chain.
uint8_t* store_be32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
  return at + 4;
}

}  // namespace

int32_t saturn_frame_length(int32_t standard_length) {
  // For example, a 1000-byte standard frame is stored as 1002 bytes.
  return standard_length + static_cast<int32_t>(sizeof kSaturnFrameExtra);
}

// lay_out must run first, since the header needs header_bytes and the row count, and
// write_sound_due needs the row of the first frame.
FilmWriter::FilmWriter(std::FILE* output, FilmPlan movie_plan, FilmSoundBytes sound_source, bool threaded)
    : out(output), data(output, kDataBufferBytes, threaded), plan(std::move(movie_plan)), sound_bytes(std::move(sound_source)) {
  lay_out();
  write_header();
  write_sound_due();
}

void FilmWriter::lay_out() {
  const size_t frames = plan.durations.size();
  const size_t chunks = plan.sound.size();
  const size_t count = frames + chunks;
  // Keeps 64 + count * 16 within int32: at most (2147483647 - 64) / 16 = 134217723 rows.
  if (count > static_cast<size_t>((kLargestData - kHeaderFixedBytes) / kRowBytes)) fatal_error(kTooManyRows);
  header_bytes = kHeaderFixedBytes + static_cast<int32_t>(count) * kRowBytes;
  rows.assign(count, FilmRow{0, 0, 0, 0});
  row_of_frame.assign(frames, 0);
  row_of_sound.assign(chunks, 0);

  // The caller's order is used only with one entry per row and exactly as many sound entries as
  // chunks; otherwise it is ignored and the lead rule applies.
  const bool keep = plan.kept_order.size() == count &&
                    static_cast<size_t>(std::count(plan.kept_order.begin(), plan.kept_order.end(), true)) == chunks;
  size_t frame = 0;
  size_t chunk = 0;
  // Gives the row to the next frame or the next sound chunk, so each kind keeps its own order in
  // the table.
  auto put = [&](bool sound, size_t row) {
    if (sound) {
      row_of_sound[chunk++] = static_cast<int32_t>(row);
    } else {
      row_of_frame[frame++] = static_cast<int32_t>(row);
    }
  };
  if (keep) {
    for (size_t row = 0; row < count; ++row) put(plan.kept_order[row], row);
    return;
  }
  // Sound ahead of the pictures: a chunk goes before the first frame that
  // starts less than the lead before the chunk's sound.
  const double rate = plan.description.sound_rate > 0 ? plan.description.sound_rate : 1.0;
  const double timescale = plan.description.timescale > 0 ? plan.description.timescale : 1.0;
  int64_t ticks = 0;
  int64_t sound_frames = 0;
  size_t row = 0;
  for (size_t f = 0; f < frames; ++f) {
    const double picture = static_cast<double>(ticks) / timescale;
    // With a 0.5 s lead, 22050 Hz and 11025-frame chunks: before the frame at 0 s, the chunk at 0
    // s goes in (0 < 0.5) and the one at 0.5 s does not; before a frame at 0.1 s, that chunk goes
    // in (0.5 < 0.6).
    while (chunk < chunks && static_cast<double>(sound_frames) / rate < picture + kFilmSoundLead) {
      sound_frames += plan.sound[chunk].frames;
      put(true, row++);
    }
    put(false, row++);
    ticks += plan.durations[f];
  }
  while (chunk < chunks) put(true, row++);
}

void FilmWriter::write_header() {
  const FilmDescription& d = plan.description;
  uint8_t head[kHeaderFixedBytes] = {};
  uint8_t* at = store_be32(head, static_cast<uint32_t>(kFilmMark));
  // This length covers the table as well, so row offsets count from the table's end.
  at = store_be32(at, static_cast<uint32_t>(header_bytes));
  at = store_be32(at, static_cast<uint32_t>(kVersion));
  at = store_be32(at, 0);
  at = store_be32(at, static_cast<uint32_t>(kFdscMark));
  at = store_be32(at, kDescriptionBytes);
  at = store_be32(at, static_cast<uint32_t>(d.codec));
  at = store_be32(at, static_cast<uint32_t>(d.height));
  at = store_be32(at, static_cast<uint32_t>(d.width));
  *at++ = static_cast<uint8_t>(d.depth);
  *at++ = static_cast<uint8_t>(d.sound_channels);
  *at++ = static_cast<uint8_t>(d.sound_bits);
  *at++ = static_cast<uint8_t>(d.sound_compression);
  // The rate in 16.16 fixed point: whole hertz in the top half.
  at = store_be32(at, static_cast<uint32_t>(d.sound_rate) << 16);
  at = store_be32(at, 0);  // chroma key
  at = store_be32(at, static_cast<uint32_t>(kStabMark));
  // The head's own 16 bytes count as one row: 100 rows give 1616.
  at = store_be32(at, static_cast<uint32_t>(rows.size() + 1) * kRowBytes);
  at = store_be32(at, static_cast<uint32_t>(d.timescale));
  store_be32(at, static_cast<uint32_t>(rows.size()));
  write_exact(data, head, kHeaderFixedBytes);
  // Room for the table, filled in by finish().
  const uint8_t zeros[kRowBytes * 64] = {};
  // For 100 rows, 1600 zero bytes go out as 1024 and then 576.
  for (int64_t left = int64_t{header_bytes} - kHeaderFixedBytes; left > 0; left -= sizeof zeros)
    write_exact(data, zeros, static_cast<int32_t>(std::min<int64_t>(left, sizeof zeros)));
}

void FilmWriter::write_bytes(const uint8_t* bytes, int32_t length) {
  // written counts from the header's end, so header_bytes is added to check the file's end.
  if (written + length + header_bytes > kLargestData) fatal_error(kFilmTooLarge);
  write_exact(data, bytes, length);
  written += length;
}

void FilmWriter::place(int32_t row, int32_t length) {
  // Records the offset before the bytes go out, so place must come before their write.
  rows[static_cast<size_t>(row)].offset = static_cast<uint32_t>(written);
  rows[static_cast<size_t>(row)].length = static_cast<uint32_t>(length);
}

void FilmWriter::write_sound_due() {
  const auto frames = static_cast<int32_t>(row_of_frame.size());
  // After the last frame the limit is the table's end, so the call from finish writes every sound
  // row left.
  const auto limit = next_frame < frames ? row_of_frame[static_cast<size_t>(next_frame)]
                                         : static_cast<int32_t>(rows.size());
  // Every row before the next frame's is a sound row: the sound chunks lie
  // in the table in their own order.
  for (; next_row < limit; ++next_row) {
    // Sound rows are met in chunk order, matching how lay_out gave them out.
    const FilmSoundChunk& sound = plan.sound[next_sound++];
    // Repeats write_bytes's size check, since the in-place path does not go through it.
    if (written + sound.length + header_bytes > kLargestData) fatal_error(kFilmTooLarge);
    place(next_row, sound.length);
    FilmRow& row = rows[static_cast<size_t>(next_row)];
    row.info = kSoundInfo;
    row.duration = kSoundDuration;
    const auto length = static_cast<size_t>(sound.length);
    if (length <= data.room_left()) {
      // Made in place, in the writer's own buffer; a chunk that would not
      // fit what is left of it goes in whole by a copy, so that every
      // buffer is written whole.
      sound_bytes(sound, data.room(length));
      // commit counts the bytes into the buffer and reports any earlier failure.
      if (!data.commit(length)) fatal_error(kWriteError);
      written += sound.length;
    } else {
      // The copy only grows and is reused for later large chunks.
      if (copy.size() < length) copy.resize(length);
      sound_bytes(sound, copy.data());
      write_bytes(copy.data(), sound.length);
    }
  }
}

void FilmWriter::add_frame(const uint8_t* bytes, int32_t length, bool key, FilmFrameForm form) {
  // Checked before any sound is written for this frame.
  if (static_cast<size_t>(next_frame) >= row_of_frame.size()) fatal_error(kFramesBeyondPlan);
  write_sound_due();
  const int32_t row = row_of_frame[static_cast<size_t>(next_frame)];
  if (form == FilmFrameForm::Standard && plan.description.codec == kFilmCinepakCodec) {
    if (length < kCinepakFrameHeaderBytes) fatal_error(kShortFrame);
    const int32_t stored = saturn_frame_length(length);
    // The size field has 24 bits: the stored length less 8 must not pass 0xFFFFFF.
    if (stored - kSaturnSizeShortfall > kCinepakLargestSize) fatal_error(kFrameTooLarge);
    place(row, stored);
    uint8_t head[kCinepakFrameHeaderBytes + sizeof kSaturnFrameExtra];
    std::copy(bytes, bytes + kCinepakFrameHeaderBytes, head);
    // A 1000-byte frame is stored as 1002 bytes with 994 in its size field.
    const int32_t size_field = stored - kSaturnSizeShortfall;
    // Bytes 1 to 3 of the copied frame header take the size big-endian; byte 0 is kept.
    head[1] = static_cast<uint8_t>(size_field >> 16);
    head[2] = static_cast<uint8_t>(size_field >> 8);
    head[3] = static_cast<uint8_t>(size_field);
    std::copy(kSaturnFrameExtra, kSaturnFrameExtra + sizeof kSaturnFrameExtra, head + kCinepakFrameHeaderBytes);
    // The 10-byte header and the two extra bytes go out together, then the strips from byte 10 on.
    write_bytes(head, static_cast<int32_t>(sizeof head));
    write_bytes(bytes + kCinepakFrameHeaderBytes, length - kCinepakFrameHeaderBytes);
  } else {
    place(row, length);
    write_bytes(bytes, length);
  }
  FilmRow& r = rows[static_cast<size_t>(row)];
  // Starts past 2^31 - 1 ticks wrap in the 31 bits.
  uint32_t info = static_cast<uint32_t>(frame_ticks) & kTimeMask;
  if (!key) info |= kNotKeyFrame;
  // All bits set would read as a sound row.
  if (info == kSoundInfo) info = kSoundInfo - 1;
  r.info = info;
  const int32_t duration = plan.durations[static_cast<size_t>(next_frame)];
  r.duration = static_cast<uint32_t>(duration);
  frame_ticks += duration;
  ++next_frame;
  // The sound rows due next start right after this frame's row.
  next_row = row + 1;
}

void FilmWriter::finish() {
  write_sound_due();
  // The background writer must have written everything and left the stream at its end before ftell
  // reads the movie's end.
  if (!data.finish() || std::fflush(out) != 0) fatal_error(kWriteError);
  const long end = std::ftell(out);
  if (end < 0) fatal_error(kWriteError);
  // The rows start right after the 64 fixed bytes.
  seek_to(out, kHeaderFixedBytes);
  uint8_t block[kRowsAtOnce * kRowBytes];
  for (size_t done = 0; done < rows.size();) {
    const size_t count = std::min<size_t>(kRowsAtOnce, rows.size() - done);
    uint8_t* at = block;
    for (size_t i = 0; i < count; ++i) {
      const FilmRow& row = rows[done + i];
      at = store_be32(at, row.offset);
      at = store_be32(at, row.length);
      at = store_be32(at, row.info);
      at = store_be32(at, row.duration);
    }
    write_exact(out, block, static_cast<int32_t>(count) * kRowBytes);
    done += count;
  }
  // The rows must be out before the stream is moved back to the end.
  if (std::fflush(out) != 0) fatal_error(kWriteError);
  seek_to(out, end);
}

void FilmWriter::report_limits(Console& console) const {
  const FilmDescription& d = plan.description;
  // For example, 322x240 is reported.
  if (d.width % kSaturnSideMultiple != 0 || d.height % kSaturnSideMultiple != 0)
    console.print("Saturn: the picture's sides (%dx%d) are not multiples of 8.\n", d.width, d.height);
  if (int64_t{d.width} * d.height > kSaturnLargestArea)
    console.print("Saturn: the picture (%dx%d) is larger than 320x240 in area.\n", d.width, d.height);
  int32_t shortest = 0;
  for (const int32_t duration : plan.durations)
    if (duration > 0 && (shortest == 0 || duration < shortest)) shortest = duration;
  if (shortest > 0 && d.timescale > 0) {
    // A 600-tick time base with a shortest duration of 15 gives 40 frames a second, which is
    // reported.
    const double fps = static_cast<double>(d.timescale) / shortest;
    if (fps > kSaturnFastestRate) console.print("Saturn: %g frames a second, more than the player's 30.\n", fps);
  }

  // The busiest second: the bytes of every chunk whose time falls in one
  // second, frames at their start, sound chunks at their sound's start.
  struct Timed {
    double time;
    int64_t bytes;
  };
  std::vector<Timed> chunks;
  chunks.reserve(rows.size());
  const double timescale = d.timescale > 0 ? d.timescale : 1.0;
  int64_t ticks = 0;
  for (size_t f = 0; f < row_of_frame.size(); ++f) {
    // Lengths come from the rows, so they hold stored sizes only for frames already added; others
    // count 0.
    chunks.push_back({static_cast<double>(ticks) / timescale, rows[static_cast<size_t>(row_of_frame[f])].length});
    ticks += plan.durations[f];
  }
  const double rate = d.sound_rate > 0 ? d.sound_rate : 1.0;
  int64_t sound_frames = 0;
  for (size_t s = 0; s < row_of_sound.size(); ++s) {
    chunks.push_back({static_cast<double>(sound_frames) / rate, rows[static_cast<size_t>(row_of_sound[s])].length});
    sound_frames += plan.sound[s].frames;
  }
  // Frames and sound are merged into one time order for the sliding window.
  std::sort(chunks.begin(), chunks.end(), [](const Timed& a, const Timed& b) { return a.time < b.time; });
  int64_t busiest = 0;
  int64_t window = 0;
  size_t first = 0;
  for (size_t last = 0; last < chunks.size(); ++last) {
    window += chunks[last].bytes;
    while (chunks[last].time - chunks[first].time >= kOneSecond) window -= chunks[first++].bytes;
    busiest = std::max(busiest, window);
  }
  // 300 * 1024 = 307200 bytes; the printed figure is rounded down to whole KB.
  if (busiest > kSaturnBytesPerSecond)
    console.print(
        "Saturn: the busiest second of the file holds %lld KB, more than the double-speed drive's 300 KB (SEGA "
        "advises 290 for seamless branching).\n",
        static_cast<long long>(busiest / 1024));
}

}  // namespace kestrel
