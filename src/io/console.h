// Where a conversion's console text goes. A conversion run alone prints on the
// process's standard output and error, as it always has; a conversion that is
// one item of a batch runs quietly beside others: it keeps what it would print
// (its description line) and leaves the progress count and the warnings for
// the batch to show, so that no two conversions' lines mix.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kestrel {

struct Console {
  // The process's own streams.
  static Console standard() { return Console{stdout, stderr}; }
  // Keeps the text instead (up to kKeptBytes of it).
  static Console quiet() { return Console{nullptr, nullptr}; }

  Console(std::FILE* out_stream, std::FILE* err_stream);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  Console(Console&& other) noexcept;

  // Text of the conversion (standard output).
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Text of the sound-only job, which speaks on standard error.
  void note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A warning that does not stop the conversion, on standard error.
  void warn(const char* text);
  // The count of frames done, rewritten in place; on a terminal each update
  // is flushed, into a file or a pipe it goes in the stream's own buffered
  // writes, the same bytes without a system call per frame.
  void progress(int32_t done, int32_t total);
  void flush();
  bool is_quiet() const { return out == nullptr; }

  static constexpr size_t kKeptBytes = 4096;

  std::FILE* out;
  std::FILE* err;
  bool watched = false;  // `out` is a terminal
  std::string kept;      // quiet: the text printed so far
  int64_t warnings = 0;  // quiet: warnings given
  // Quiet: the last progress, for a batch's progress line on another thread.
  std::atomic<int32_t> done_frames{0};
  std::atomic<int32_t> total_frames{0};
};

}  // namespace kestrel
