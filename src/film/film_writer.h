// The FILM writer, the inverse of the reader: a SEGA Saturn FILM movie (the
// marked form: "FILM", version "1.09", "FDSC", "STAB") from video frames that
// come one after another, from a copy or from an encoder, and sound chunks
// already in FILM form, laid out for the Saturn's player.
//
// Its shape, in bounded memory: the table's size is known before the first
// frame (every frame's duration and every sound chunk are known in advance),
// so the header is written first with room for the table, the chunks follow
// in the table's order as they come (each sound chunk made by the caller when
// its turn comes), and the table is written into its room last, once every
// frame's size is known. Only the table is held (16 bytes a row). The header
// and chunks go out through a background writer, which hands them to the
// system while the next ones are read and made.
//
// Layout: each sound chunk goes ahead of the first picture that starts less
// than kFilmSoundLead seconds before the chunk's sound does, so that the
// player's sound buffer is filled before the pictures that need it; or, where
// the caller gives one, the order of an original movie's table, row for row.
//
// Frames: a frame in standard Cinepak form (from an AVI or an encoder) is
// stored in the Saturn form the reader takes: its 10-byte frame header, then
// kSaturnFrameExtra, then its strips, with the header's 24-bit size field
// holding the stored length less kSaturnSizeShortfall, as Saturn movies have
// it. A frame kept from a FILM is stored byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "io/background_writer.h"
#include "io/byte_order.h"
#include "io/byte_source.h"
#include "io/console.h"

namespace kestrel {

inline constexpr int32_t kFilmCinepakCodec = fourcc("cvid");
inline constexpr int32_t kFilmRawCodec = fourcc("raw ");
inline constexpr int32_t kCinepakFrameHeaderBytes = 10;
// What a Saturn movie holds behind the frame header (two zero bytes) and how
// much its frame header's size field falls short of the chunk's length.
inline constexpr uint8_t kSaturnFrameExtra[2] = {0x00, 0x00};
inline constexpr int32_t kSaturnSizeShortfall = 8;
// Seconds the sound runs ahead of the pictures in the file.
inline constexpr double kFilmSoundLead = 0.5;

// The stream description and the table's time base.
struct FilmDescription {
  int32_t codec = kFilmCinepakCodec;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 24;
  int32_t sound_channels = 0;  // 0: no sound
  int32_t sound_bits = 0;
  int32_t sound_rate = 0;
  int32_t sound_compression = 0;  // 0 PCM, 2 CRI ADX (kFilmSoundAdx)
  int32_t timescale = 0;          // ticks per second
};

// A sound chunk in FILM form, at its place in the caller's stored sound.
struct FilmSoundChunk {
  int64_t offset = 0;  // where it starts in the stored sound
  int32_t length = 0;
  int32_t frames = 0;  // sample frames it holds: its place in time
};

// Fills the buffer with the chunk's `length` bytes, in FILM form. Called
// for the chunks in the plan's order.
using FilmSoundBytes = std::function<void(const FilmSoundChunk&, uint8_t*)>;

// How a frame handed to the writer is stored.
enum class FilmFrameForm {
  Standard,  // a standard Cinepak frame: stored in the Saturn form
  Kept,      // a FILM chunk: stored byte for byte
};

// Everything the layout needs before the first frame.
struct FilmPlan {
  FilmDescription description;
  std::vector<int32_t> durations;  // each video frame's, in ticks of the time base
  std::vector<FilmSoundChunk> sound;
  // Empty, or the kinds of an original table's rows in its order (true for
  // sound), kept where it has exactly these frames and sound chunks.
  std::vector<bool> kept_order;
};

struct FilmRow {
  uint32_t offset;  // from the end of the header
  uint32_t length;
  uint32_t info;  // sound: 0xFFFFFFFF; video: its start in ticks, top bit set when not a key frame
  uint32_t duration;
};

struct FilmWriter {
  // Writes the header with room for the table and the sound chunks that go
  // ahead of the first frame. `sound_bytes` gives plan.sound's bytes (may be
  // empty without sound). With `threaded` the bytes are handed to the system
  // on a thread of the writer's own; the file is the same either way.
  FilmWriter(std::FILE* out, FilmPlan plan, FilmSoundBytes sound_bytes, bool threaded = false);

  // The sound chunks due before the next video frame: for a caller whose
  // frame bytes lie where making the sound would move them, before it
  // fetches the frame (add_frame writes them otherwise).
  void write_sound_due();
  // The next video frame, in order: the sound chunks due before it, then the
  // frame. `bytes` is read before the call returns.
  void add_frame(const uint8_t* bytes, int32_t length, bool key, FilmFrameForm form);
  // The sound chunks left and the table. Every frame of the plan must have
  // been added.
  void finish();

  // The Saturn's limits the movie passes, one line each on `console`:
  // picture sides, frame rate, the busiest second of the file.
  void report_limits(Console& console) const;

  std::FILE* out;
  BackgroundWriter data;  // the header and the chunks
  FilmPlan plan;
  FilmSoundBytes sound_bytes;
  std::vector<FilmRow> rows;        // in table order
  std::vector<int32_t> row_of_frame;  // the row of each video frame
  std::vector<int32_t> row_of_sound;
  std::vector<uint8_t> copy;          // a sound chunk larger than the room left in the writer's buffer
  int32_t header_bytes = 0;
  int64_t written = 0;  // bytes behind the header
  int32_t next_frame = 0;
  int32_t next_row = 0;
  size_t next_sound = 0;
  int64_t frame_ticks = 0;  // the next frame's start

 private:
  void lay_out();
  void write_header();
  void write_bytes(const uint8_t* bytes, int32_t length);
  void place(int32_t row, int32_t length);
};

// The bytes of a frame of `length` stored in the Saturn form.
int32_t saturn_frame_length(int32_t standard_length);

}  // namespace kestrel
