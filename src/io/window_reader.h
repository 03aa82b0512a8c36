// Reads pieces of a file at absolute positions through one window of the file
// kept in memory. Two walks through the same file a little apart (a movie's
// video frames and its sound chunks, the sound up to a second ahead) then share
// every byte the system hands over once, in large reads, instead of a seek and
// a refill of the stream's buffer for each piece.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/byte_source.h"
#include <memory>

namespace kestrel {

struct WindowReader {
  // The window holds the file's bytes [start, end), at most window_bytes of
  // them, in a ring: file position p sits at (p - base) % window_bytes. It is
  // filled forward fill_bytes at a time. One walk through the file (the video
  // frames alone) needs only the narrow window; two walks a second apart (the
  // frames and the movie's own sound) need the wide one.
  static constexpr int32_t kNarrowBytes = 128 * 1024;
  static constexpr int32_t kWideBytes = 512 * 1024;

  int32_t window_bytes = kNarrowBytes;
  int32_t fill_bytes = kNarrowBytes / 2;
  std::unique_ptr<uint8_t[]> ring;  // allocated at the first read
  int64_t base = 0;
  int64_t start = 0;
  int64_t end = 0;

  // Makes the window wide; only before the first read.
  void widen() {
    window_bytes = kWideBytes;
    fill_bytes = kWideBytes / 4;
  }

  // Reads `count` bytes at file position `position` of `stream` into `into`,
  // with the outcome of an absolute seek and a strict read: a negative position
  // is a "seek error", bytes the file does not hold a "read error". The stream
  // may be moved by others between calls: its position is asked, not assumed.
  void read_at(ByteSource& stream, int64_t position, uint8_t* into, int32_t count);
  // The same bytes without a copy where they lie in one run in the window: a
  // pointer into it, valid until the next read; else they are read into
  // `spare`, which is returned.
  const uint8_t* view_at(ByteSource& stream, int64_t position, uint8_t* spare, int32_t count);

 private:
  // Brings the piece into the window; false when it is larger than the window
  // and was read straight into `into` instead.
  bool bring_in(ByteSource& stream, int64_t position, uint8_t* into, int32_t count);
  void fill(ByteSource& stream, int64_t wanted_end, int64_t keep_from);
  void copy_out(int64_t position, uint8_t* into, int32_t count) const;
};

// Refuses a negative file position the way an absolute seek to it does, with
// a "seek error"; for callers that check a position before anything else.
void require_position(int64_t position);

}  // namespace kestrel
