// Writes the bulk of an output file through a few buffers in turn: the caller
// fills one while a writer thread hands the full ones to the system, in order,
// so that making the bytes and writing them overlap. There are enough buffers
// that the thread finds the next one waiting when it is done with one, and the
// caller a free one when it has filled one, however their speeds compare for a
// while. Without the thread the caller writes each full buffer itself; the
// bytes are the same either way.
//
// The buffers go to the file's descriptor itself, past the stream's own
// buffer (which would copy every byte once more), each in one write that
// ends on a multiple of the buffer's size in the file, from memory aligned as
// the file's pages are: the system then copies whole pages into the pages of
// its cache, the cheapest way it takes bytes.
//
// The stream is the writer's alone from construction to finish(): the caller
// neither writes, seeks nor asks its position in between. The writer takes it
// flushed at its position, and leaves it after finish() at the end of what was
// written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrel {

struct BackgroundWriter {
  static constexpr int kBuffers = 4;
  static constexpr int kMostBuffers = 8;
  // The size and alignment of the system's pages of a file's cache.
  static constexpr size_t kPageBytes = 4096;

  // `buffer_count` (2 to kMostBuffers) buffers of `buffer_bytes` each (a
  // multiple of kPageBytes); with `threaded` false no thread is started and
  // one buffer is used. With a `window_bytes` (a multiple of kPageBytes) the
  // thread writes what it was handed in writes that end on its multiples in
  // the file, gathered from several buffers and the caller's bytes
  // (write_outside); 0: each buffer in a write of its own.
  BackgroundWriter(std::FILE* output, size_t buffer_bytes, bool threaded, int buffer_count = kBuffers,
                   size_t window_bytes = 0);
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Copies `count` bytes into the stream. False once a write has failed.
  bool write(const void* data, size_t count);
  // Room for `count` (at most a buffer's size) contiguous bytes, to be filled
  // by the caller and taken in by commit(count).
  uint8_t* room(size_t count);
  bool commit(size_t count);
  // Bytes that room() gives without handing the buffer over early: a caller
  // that wants every write whole puts a larger piece in with write().
  size_t room_left() const { return capacity - filled; }
  // Takes in `count` bytes at `bytes`, which stay the caller's: handed over
  // after what the current buffer holds and written from where they are, with
  // no copy (but for the last few, copied). The caller leaves them as they are
  // until written_out() is true for the number this returns. -1 once a write
  // has failed.
  int64_t write_outside(const uint8_t* bytes, size_t count);
  // Whether what write_outside() numbered `n` has been written, waiting for it
  // when `wait` (when a write failed, it counts as written).
  bool written_out(int64_t n, bool wait);
  // Writes what is left and waits for the thread (once: a second call only
  // answers again). False when any write failed.
  // A writer destroyed before it was finished finishes first: a conversion
  // that ends on a failure leaves its output as far as it was taken in. An
  // owner whose fill wait (wait_before_handing_over) uses members declared
  // after the writer finishes it in its own destructor.
  bool finish();
  // A wait made before a buffer is handed over and before finishing: for bytes
  // taken in by commit() that another thread is still filling.
  void wait_before_handing_over(std::function<void()> wait) { fill_wait = std::move(wait); }
  // Bytes taken in so far.
  int64_t taken() const { return handed_bytes + static_cast<int64_t>(filled - first); }

 private:
  // One of the buffers: its memory, and its start aligned to kPageBytes.
  struct Buffer {
    std::unique_ptr<uint8_t[]> memory;
    uint8_t* bytes = nullptr;
  };
  // A handed-over buffer's bytes [first, end), and the caller's bytes that
  // follow them in the file.
  struct Piece {
    size_t first = 0;
    size_t end = 0;
    const uint8_t* outside = nullptr;
    size_t outside_bytes = 0;
  };

  bool hand_over(const uint8_t* outside = nullptr, size_t outside_bytes = 0);
  void run();
  void run_in_windows();
  size_t piece_bytes(int64_t n) const;
  bool write_gathered(int64_t from, size_t offset, size_t count);
  // Waits until at most `most_in_flight` buffers are handed over and not yet written.
  void wait_for_buffers(std::unique_lock<std::mutex>& lock, int most_in_flight);
  // Waits until the first `count` handed-over buffers are written.
  void wait_until_written(std::unique_lock<std::mutex>& lock, int64_t count);
  bool write_piece(const Buffer& buffer, const Piece& piece);

  std::FILE* stream;
  int descriptor = -1;
  int64_t start = -1;  // the stream's position when taken; -1: not known (a pipe)
  size_t capacity;
  size_t window;     // the thread's writes end on its multiples in the file; 0: a write per buffer
  int used_buffers;  // buffers in turn
  Buffer buffers[kMostBuffers];
  Piece pieces[kMostBuffers];  // the bytes of each buffer handed over
  uint8_t* current;            // the buffer being filled
  size_t first = 0;            // where its bytes begin (after the start's place in a buffer's run, in the first)
  size_t filled = 0;           // where they end
  int64_t handed_bytes = 0;    // bytes of the buffers handed over so far
  bool failed = false;         // a failed write the caller knows of
  bool finished = false;
  std::function<void()> fill_wait;

  // Shared with the thread, under `mutex`: buffers are handed over and written
  // in turn; buffer n % used_buffers is the n-th handed over. Each side that
  // waits for the other is woken once half the buffers are ready for it, not
  // at every buffer: a wake-up costs the system more than the buffer's write.
  std::mutex mutex;
  std::condition_variable work_ready;   // the thread waits for a handed-over buffer
  std::condition_variable buffer_free;  // the caller waits for a written one
  int64_t handed = 0;
  int64_t written = 0;
  bool write_failed = false;
  bool stopping = false;
  bool thread_waiting = false;
  bool caller_waiting = false;
  int64_t caller_wants = 0;  // the count of written buffers the waiting caller needs
  std::thread thread;  // last: started once everything it uses is there
};

// Copies `count` bytes into the stream or ends the run with "write error", as
// write_exact does on a stream.
void write_exact(BackgroundWriter& out, const void* data, int32_t count);

}  // namespace kestrel
