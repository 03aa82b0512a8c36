#include "io/background_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/strict_io.h"

namespace kestrel {

namespace {

bool write_all(std::FILE* stream, const uint8_t* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, stream) == count;
}

}  // namespace

BackgroundWriter::BackgroundWriter(std::FILE* output, size_t buffer_bytes, bool threaded)
    : stream(output), capacity(buffer_bytes) {
  for (int i = 0; i < (threaded ? kBuffers : 1); ++i)
    buffers[i] = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  current = buffers[0].get();
  if (threaded) thread = std::thread([this] { run(); });
}

// A conversion that ends on a failure leaves its output as far as it was
// written, as a stream's own buffer does: all that was taken in is written
// first, the same bytes however the threads ran.
BackgroundWriter::~BackgroundWriter() {
  if (!finished) finish();
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  work_ready.notify_one();
  thread.join();
}

// The thread writes the handed-over buffers in turn until told to stop; after
// a failed write it only counts them as done.
void BackgroundWriter::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (written == handed) {
      if (stopping) return;
      thread_waiting = true;
      work_ready.wait(lock, [this] { return written < handed || stopping; });
      thread_waiting = false;
      continue;
    }
    const int index = static_cast<int>(written % kBuffers);
    const bool skip = write_failed;
    lock.unlock();
    const bool ok = skip || write_all(stream, buffers[index].get(), sizes[index]);
    lock.lock();
    write_failed = write_failed || !ok;
    ++written;
    buffer_free.notify_one();
  }
}

// Hands the current buffer over: to the thread, which is woken only if it
// waits, going on in the next buffer once that one is written; or, without a
// thread, straight to the system.
bool BackgroundWriter::hand_over() {
  if (filled == 0 || failed) {
    filled = 0;
    return !failed;
  }
  if (fill_wait) fill_wait();
  handed_bytes += static_cast<int64_t>(filled);
  if (!thread.joinable()) {
    failed = !write_all(stream, current, filled);
    filled = 0;
    return !failed;
  }
  std::unique_lock<std::mutex> lock(mutex);
  sizes[handed % kBuffers] = filled;
  ++handed;
  if (thread_waiting) work_ready.notify_one();
  buffer_free.wait(lock, [this] { return handed - written < kBuffers; });
  failed = write_failed;
  current = buffers[handed % kBuffers].get();
  filled = 0;
  return !failed;
}

bool BackgroundWriter::write(const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    if (filled == capacity && !hand_over()) return false;
    const size_t piece = std::min(count, capacity - filled);
    std::memcpy(current + filled, bytes, piece);
    filled += piece;
    bytes += piece;
    count -= piece;
  }
  return !failed;
}

uint8_t* BackgroundWriter::room(size_t count) {
  if (capacity - filled < count) hand_over();
  return current + filled;
}

bool BackgroundWriter::commit(size_t count) {
  filled += count;
  return !failed;
}

bool BackgroundWriter::finish() {
  finished = true;
  if (fill_wait) fill_wait();
  hand_over();
  if (thread.joinable()) {
    std::unique_lock<std::mutex> lock(mutex);
    buffer_free.wait(lock, [this] { return written == handed; });
    failed = failed || write_failed;
  }
  return !failed;
}

void write_exact(BackgroundWriter& out, const void* data, int32_t count) {
  if (!out.write(data, static_cast<size_t>(count))) fatal_error(kWriteError);
}

}  // namespace kestrel
