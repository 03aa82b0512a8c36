#include "io/background_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "io/strict_io.h"

namespace kestrel {

namespace {

int descriptor_of(std::FILE* stream) {
#ifdef _WIN32
  return _fileno(stream);
#else
  return fileno(stream);
#endif
}

#ifdef _WIN32
// The most one system call is handed: Windows counts in an unsigned int.
constexpr size_t kLargestSystemWrite = size_t{1} << 30;

// Writes all `count` bytes to the descriptor, going on after a short write or
// an interrupted one.
bool write_all(int descriptor, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const size_t piece = std::min(count, kLargestSystemWrite);
    const int done = _write(descriptor, bytes, static_cast<unsigned int>(piece));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}
#endif

// A piece of memory to write, and the most one write gathers: two of each
// buffer (its bytes and the caller's that follow them).
struct Span {
  const uint8_t* bytes;
  size_t count;
};
constexpr int kMostSpans = 2 * BackgroundWriter::kMostBuffers;

// Writes the spans in order, in one gathering system call where there is
// one, going on after a short write or an interrupted one.
bool write_spans(int descriptor, const Span* spans, int count) {
#ifndef _WIN32
  iovec vectors[kMostSpans];
  int used = 0;
  for (int i = 0; i < count; ++i)
    if (spans[i].count > 0) vectors[used++] = {const_cast<uint8_t*>(spans[i].bytes), spans[i].count};
  int first_vector = 0;
  while (first_vector < used) {
    const ssize_t done = ::writev(descriptor, vectors + first_vector, used - first_vector);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    // A short write goes on from where it stopped.
    auto left = static_cast<size_t>(done);
    while (first_vector < used && left >= vectors[first_vector].iov_len) left -= vectors[first_vector++].iov_len;
    if (left > 0) {
      vectors[first_vector].iov_base = static_cast<uint8_t*>(vectors[first_vector].iov_base) + left;
      vectors[first_vector].iov_len -= left;
    }
  }
  return true;
#else
  for (int i = 0; i < count; ++i)
    if (!write_all(descriptor, spans[i].bytes, spans[i].count)) return false;
  return true;
#endif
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

BackgroundWriter::BackgroundWriter(std::FILE* output, size_t buffer_bytes, bool threaded, int buffer_count,
                                   size_t window_bytes)
    : stream(output),
      capacity(buffer_bytes),
      window(threaded ? window_bytes : 0),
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

// The buffer's bytes and the caller's that follow, in one system call where
// there is one for two pieces of memory.
bool BackgroundWriter::write_piece(const Buffer& buffer, const Piece& piece) {
  const Span both[2] = {{buffer.bytes + piece.first, piece.end - piece.first}, {piece.outside, piece.outside_bytes}};
  return write_spans(descriptor, both, 2);
}

// The thread writes the handed-over buffers in turn until told to stop; after
// a failed write it only counts them as done.
void BackgroundWriter::run() {
  if (window > 0) {
    run_in_windows();
    return;
  }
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
    if (caller_waiting && written >= caller_wants) notify_unlocked(lock, buffer_free);
  }
}

size_t BackgroundWriter::piece_bytes(int64_t n) const {
  const Piece& piece = pieces[n % used_buffers];
  return piece.end - piece.first + piece.outside_bytes;
}

// Writes `count` bytes of the pieces from `from` on, the first `offset` of
// them already written, in one gathering system call where there is one.
bool BackgroundWriter::write_gathered(int64_t from, size_t offset, size_t count) {
  Span spans[kMostSpans];
  int used = 0;
  for (int64_t n = from; count > 0; ++n) {
    const int index = static_cast<int>(n % used_buffers);
    const Piece& piece = pieces[index];
    const Span parts[2] = {{buffers[index].bytes + piece.first, piece.end - piece.first},
                           {piece.outside, piece.outside_bytes}};
    for (const Span& part : parts) {
      const size_t skip = std::min(offset, part.count);
      offset -= skip;
      const size_t take = std::min(count, part.count - skip);
      if (take == 0) continue;
      spans[used++] = {part.bytes + skip, take};
      count -= take;
    }
  }
  return write_spans(descriptor, spans, used);
}

// The handed-over pieces written a window at a time, each write ending on
// the window's multiple in the file, gathered from as many pieces as reach
// it; what is left of a window waits for the next pieces, unless the caller
// waits for it or the writer stops.
void BackgroundWriter::run_in_windows() {
  std::unique_lock<std::mutex> lock(mutex);
  size_t offset = 0;         // bytes of piece `written` already written
  int64_t position = std::max<int64_t>(start, 0);
  int64_t seen = -1;         // `handed` when nothing whole was left to write
  for (;;) {
    const bool flush = stopping || (caller_waiting && written < caller_wants);
    if (written == handed || (!flush && handed == seen)) {
      if (stopping && written == handed) return;
      thread_waiting = true;
      work_ready.wait(lock, [this, seen] {
        return stopping || (written < handed && (handed != seen || (caller_waiting && written < caller_wants)));
      });
      thread_waiting = false;
      continue;
    }
    const int64_t from = written;
    const int64_t to = handed;
    const bool skip = write_failed;
    lock.unlock();
    size_t total = 0;
    for (int64_t n = from; n < to; ++n) total += piece_bytes(n);
    total -= offset;
    // Whole windows first, even for a caller that waits: the rest only when
    // nothing whole is left.
    const int64_t end = position + static_cast<int64_t>(total);
    const int64_t whole_end = end - end % static_cast<int64_t>(window);
    const auto to_window_end = static_cast<size_t>(static_cast<int64_t>(window) - position % static_cast<int64_t>(window));
    size_t count = whole_end > position ? to_window_end : 0;
    if (count == 0 && flush) count = total;
    const bool ok = skip || count == 0 || write_gathered(from, offset, count);
    position += static_cast<int64_t>(count);
    int64_t completed = 0;
    size_t consumed = offset + count;
    for (int64_t n = from; n < to && consumed >= piece_bytes(n); ++n) {
      consumed -= piece_bytes(n);
      ++completed;
    }
    offset = consumed;
    lock.lock();
    write_failed = write_failed || !ok;
    if (skip || !ok) {
      // After a failed write the rest only counts as done.
      written = to;
      offset = 0;
    } else {
      written += completed;
    }
    seen = count == 0 ? to : -1;
    if (caller_waiting && written >= caller_wants) notify_unlocked(lock, buffer_free);
  }
}

// Hands the current buffer over: to the thread, which is woken only if it
// waits, going on in the next buffer once that one is written; or, without a
// thread, straight to the system.
bool BackgroundWriter::hand_over(const uint8_t* outside, size_t outside_bytes) {
  if ((filled == first && outside_bytes == 0) || failed) {
    // Room asked of an empty buffer is its whole size.
    first = 0;
    filled = 0;
    return !failed;
  }
  if (fill_wait) fill_wait();
  const Piece piece{first, filled, outside, outside_bytes};
  handed_bytes += static_cast<int64_t>(filled - first + outside_bytes);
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
  wait_until_written(lock, handed - most_in_flight);
}

void BackgroundWriter::wait_until_written(std::unique_lock<std::mutex>& lock, int64_t count) {
  if (written >= count) return;
  caller_waiting = true;
  caller_wants = count;
  // The thread may be asleep until more buffers are handed over (or, in
  // windows, until a window is whole); it sees that the caller waits.
  if (thread_waiting) notify_unlocked(lock, work_ready);
  buffer_free.wait(lock, [this, count] { return written >= count; });
  caller_waiting = false;
}

// The caller's bytes are written up to the last page boundary of the file
// they reach; the rest is copied into the next buffer, so that every write
// still ends on a page and the next one starts on one: the system takes
// whole pages much more cheaply than writes that begin or end inside one.
int64_t BackgroundWriter::write_outside(const uint8_t* bytes, size_t count) {
  const int64_t end = std::max<int64_t>(start, 0) + taken() + static_cast<int64_t>(count);
  const auto tail = static_cast<size_t>(end % static_cast<int64_t>(kPageBytes));
  if (tail >= count) return write(bytes, count) ? 0 : -1;
  if (!hand_over(bytes, count - tail)) return -1;
  int64_t number = 0;
  if (thread.joinable()) {
    std::lock_guard<std::mutex> lock(mutex);
    number = handed;
  }
  return write(bytes + (count - tail), tail) ? number : -1;
}

bool BackgroundWriter::written_out(int64_t n, bool wait) {
  if (!thread.joinable() || n <= 0) return true;
  std::unique_lock<std::mutex> lock(mutex);
  if (wait) wait_until_written(lock, n);
  return written >= n;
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
