#include "io/background_writer.h"

#include <algorithm>
#include <cstring>

#include "io/strict_io.h"

namespace kestrel {

namespace {

bool write_all(std::FILE* stream, const uint8_t* bytes, size_t count) {
  return std::fwrite(bytes, 1, count, stream) == count;
}

}  // namespace

BackgroundWriter::BackgroundWriter(std::FILE* output, size_t buffer_bytes, bool threaded)
    : stream(output), capacity(buffer_bytes) {
  buffers[0] = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (threaded) {
    buffers[1] = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    helper = std::make_unique<HelperThread>();
  }
}

// Hands the current buffer to the system, through the helper when there is
// one: it waits for the helper's previous write and starts the next, and the
// caller goes on in the other buffer.
bool BackgroundWriter::hand_over() {
  if (filled == 0 || failed) {
    filled = 0;
    return !failed;
  }
  if (helper == nullptr) {
    failed = !write_all(stream, buffers[current].get(), filled);
  } else {
    helper->wait();
    failed = helper_failed;
    if (!failed) {
      in_flight = current;
      in_flight_bytes = filled;
      helper->start([this] { helper_failed = !write_all(stream, buffers[in_flight].get(), in_flight_bytes); });
      current = 1 - current;
    }
  }
  handed_over += static_cast<int64_t>(filled);
  filled = 0;
  return !failed;
}

bool BackgroundWriter::write(const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    if (filled == capacity && !hand_over()) return false;
    const size_t piece = std::min(count, capacity - filled);
    std::memcpy(buffers[current].get() + filled, bytes, piece);
    filled += piece;
    bytes += piece;
    count -= piece;
  }
  return !failed;
}

uint8_t* BackgroundWriter::room(size_t count) {
  if (capacity - filled < count) hand_over();
  return buffers[current].get() + filled;
}

bool BackgroundWriter::commit(size_t count) {
  filled += count;
  return !failed;
}

bool BackgroundWriter::finish() {
  hand_over();
  if (helper != nullptr) {
    helper->wait();
    failed = failed || helper_failed;
  }
  return !failed;
}

void write_exact(BackgroundWriter& out, const void* data, int32_t count) {
  if (!out.write(data, static_cast<size_t>(count))) fatal_error(kWriteError);
}

}  // namespace kestrel
