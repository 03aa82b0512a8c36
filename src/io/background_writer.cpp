#include "io/background_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "io/strict_io.h"

namespace kestrel {

namespace {

// The most one system call is handed: Windows counts in an unsigned int.
constexpr size_t kLargestSystemWrite = size_t{1} << 30;

int descriptor_of(std::FILE* stream) {
#ifdef _WIN32
  return _fileno(stream);
#else
  return fileno(stream);
#endif
}

// Writes all `count` bytes to the descriptor, going on after a short write or
// an interrupted one.
bool write_all(int descriptor, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const size_t piece = std::min(count, kLargestSystemWrite);
#ifdef _WIN32
    const int done = _write(descriptor, bytes, static_cast<unsigned int>(piece));
#else
    const ssize_t done = ::write(descriptor, bytes, piece);
#endif
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// Wakes the other side with the lock let go, so that it does not wake only
// to wait for the lock.
void notify_unlocked(std::unique_lock<std::mutex>& lock, std::condition_variable& side) {
  lock.unlock();
  side.notify_one();
  lock.lock();
}

// The stream's position, or -1 where it has none (a pipe).
int64_t position_of(std::FILE* stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

}  // namespace

BackgroundWriter::BackgroundWriter(std::FILE* output, size_t buffer_bytes, bool threaded, int buffer_count)
    : stream(output),
      capacity(buffer_bytes),
      used_buffers(threaded ? std::clamp(buffer_count, 2, kMostBuffers) : 1) {
  for (int i = 0; i < used_buffers; ++i) {
    Buffer& buffer = buffers[i];
    buffer.memory = std::make_unique_for_overwrite<uint8_t[]>(capacity + kPageBytes);
    const auto address = reinterpret_cast<uintptr_t>(buffer.memory.get());
    buffer.bytes = buffer.memory.get() + (kPageBytes - address % kPageBytes) % kPageBytes;
  }
  current = buffers[0].bytes;
  // What the stream holds goes first; the first buffer then starts where the
  // stream stands within a buffer's run of the file, so that every write ends
  // on such a run's end.
  failed = std::fflush(stream) != 0;
  descriptor = descriptor_of(stream);
  start = position_of(stream);
  if (start > 0) first = static_cast<size_t>(start % static_cast<int64_t>(capacity));
  filled = first;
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

bool BackgroundWriter::write_piece(const Buffer& buffer, const Piece& piece) {
  return write_all(descriptor, buffer.bytes + piece.first, piece.end - piece.first);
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
    const int index = static_cast<int>(written % used_buffers);
    const bool skip = write_failed;
    lock.unlock();
    const bool ok = skip || write_piece(buffers[index], pieces[index]);
    lock.lock();
    write_failed = write_failed || !ok;
    ++written;
    if (caller_waiting && handed - written <= used_buffers / 2) notify_unlocked(lock, buffer_free);
  }
}

// Hands the current buffer over: to the thread, which is woken only if it
// waits, going on in the next buffer once that one is written; or, without a
// thread, straight to the system.
bool BackgroundWriter::hand_over() {
  if (filled == first || failed) {
    // Room asked of an empty buffer is its whole size.
    first = 0;
    filled = 0;
    return !failed;
  }
  if (fill_wait) fill_wait();
  const Piece piece{first, filled};
  handed_bytes += static_cast<int64_t>(filled - first);
  first = 0;
  filled = 0;
  if (!thread.joinable()) {
    failed = !write_piece(buffers[0], piece);
    return !failed;
  }
  std::unique_lock<std::mutex> lock(mutex);
  pieces[handed % used_buffers] = piece;
  ++handed;
  if (thread_waiting && handed - written >= used_buffers / 2) notify_unlocked(lock, work_ready);
  if (handed - written >= used_buffers) wait_for_buffers(lock, used_buffers / 2);
  failed = write_failed;
  current = buffers[handed % used_buffers].bytes;
  return !failed;
}

void BackgroundWriter::wait_for_buffers(std::unique_lock<std::mutex>& lock, int most_in_flight) {
  caller_waiting = true;
  buffer_free.wait(lock, [this, most_in_flight] { return handed - written <= most_in_flight; });
  caller_waiting = false;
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

// The stream is left where the bytes end: it keeps a position of its own,
// which the writes to its descriptor did not move.
bool BackgroundWriter::finish() {
  if (finished) return !failed;
  finished = true;
  if (fill_wait) fill_wait();
  hand_over();
  if (thread.joinable()) {
    std::unique_lock<std::mutex> lock(mutex);
    if (thread_waiting && written < handed) notify_unlocked(lock, work_ready);
    wait_for_buffers(lock, 0);
    failed = failed || write_failed;
  }
  if (start >= 0 && !failed) {
#ifdef _WIN32
    failed = _fseeki64(stream, start + handed_bytes, SEEK_SET) != 0;
#else
    failed = fseeko(stream, static_cast<off_t>(start + handed_bytes), SEEK_SET) != 0;
#endif
  }
  return !failed;
}

void write_exact(BackgroundWriter& out, const void* data, int32_t count) {
  if (!out.write(data, static_cast<size_t>(count))) fatal_error(kWriteError);
}

}  // namespace kestrel
