/*
 * Sends a conversion's text to its streams. A quiet console, whose streams are null, instead keeps
 * printed text in `kept` up to kKeptBytes, counts warnings, and stores the last progress in
 * atomics that another thread can read.
 */
#include "io/console.h"

#include <algorithm>
#include <cstdarg>

#include "io/strict_io.h"

namespace kestrel {

namespace {

// Formats into a stack buffer of kKeptBytes and appends only what fits under the cap. With 4000
// bytes kept and a 200-character line, room is 96 and 96 bytes are added; a line longer than the
// buffer loses its tail to vsnprintf.
void keep(std::string& kept, const char* format, va_list args) {
  char text[Console::kKeptBytes];
  const int size = std::vsnprintf(text, sizeof text, format, args);
  if (size <= 0) return;
  const size_t room = Console::kKeptBytes - std::min(kept.size(), Console::kKeptBytes);
  kept.append(text, std::min({static_cast<size_t>(size), room, sizeof text - 1}));
}

}  // namespace

Console::Console(std::FILE* out_stream, std::FILE* err_stream)
    : out(out_stream), err(err_stream), watched(out_stream != nullptr && is_terminal(out_stream)) {}

// Atomics cannot be moved, so their current values are loaded into the new ones.
Console::Console(Console&& other) noexcept
    : out(other.out), err(other.err), watched(other.watched), kept(std::move(other.kept)),
      warnings(other.warnings), done_frames(other.done_frames.load()), total_frames(other.total_frames.load()) {}

void Console::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (out != nullptr) {
    std::vfprintf(out, format, args);
  } else {
    keep(kept, format, args);
  }
  va_end(args);
}

void Console::note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (err != nullptr) {
    std::vfprintf(err, format, args);
  } else {
    keep(kept, format, args);
  }
  va_end(args);
}

void Console::warn(const char* text) {
  if (out == nullptr) {
    ++warnings;
    return;
  }
  // The progress count on standard output is not flushed frame by frame
  // unless a terminal shows it; flushing it here keeps the warning in its
  // place when both streams go to one file.
  std::fflush(out);
  std::fputs(text, err);
}

void Console::progress(int32_t done, int32_t total) {
  if (out == nullptr) {
    total_frames.store(total, std::memory_order_relaxed);
    done_frames.store(done, std::memory_order_relaxed);
    return;
  }
  std::fprintf(out, "%d/%d\r", done, total);
  if (watched) std::fflush(out);
}

void Console::flush() {
  if (out != nullptr) std::fflush(out);
}

}  // namespace kestrel
