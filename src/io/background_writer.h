// Writes the bulk of an output file through two large buffers: the caller
// fills one while a helper thread hands the other to the system, so that
// making the bytes and writing them overlap. Without a helper the caller
// writes each full buffer itself; the bytes are the same either way.
//
// The stream is the writer's alone from construction to finish(): the caller
// neither writes, seeks nor asks its position in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "io/helper_thread.h"

namespace kestrel {

struct BackgroundWriter {
  // `buffer_bytes` per buffer; with `threaded` false no thread is started.
  BackgroundWriter(std::FILE* output, size_t buffer_bytes, bool threaded);

  // Copies `count` bytes into the stream. False once a write has failed.
  bool write(const void* data, size_t count);
  // Room for `count` (at most a buffer's size) contiguous bytes, to be filled
  // by the caller and taken in by commit(count).
  uint8_t* room(size_t count);
  bool commit(size_t count);
  // Writes what is left and waits for the helper. False when any write failed.
  bool finish();
  // Bytes taken in so far.
  int64_t taken() const { return handed_over + static_cast<int64_t>(filled); }

 private:
  bool hand_over();

  std::FILE* stream;
  size_t capacity;
  std::unique_ptr<uint8_t[]> buffers[2];
  int current = 0;
  size_t filled = 0;         // bytes in the current buffer
  int64_t handed_over = 0;   // bytes of the buffers handed over so far
  bool failed = false;       // a write the caller has seen end has failed
  int in_flight = 0;              // the buffer the helper writes
  size_t in_flight_bytes = 0;
  bool helper_failed = false;  // the helper's last write failed; read after wait()
  std::unique_ptr<HelperThread> helper;  // last: ended before the buffers it writes from
};

// Copies `count` bytes into the stream or ends the run with "write error", as
// write_exact does on a stream.
void write_exact(BackgroundWriter& out, const void* data, int32_t count);

}  // namespace kestrel
