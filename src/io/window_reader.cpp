#include "io/window_reader.h"

#include <algorithm>
#include <cstring>

#include "io/strict_io.h"

namespace kestrel {

void require_position(int64_t position) {
  if (position < 0) fatal_error(kSeekError);
}

bool WindowReader::bring_in(ByteSource& stream, int64_t position, uint8_t* into, int32_t count) {
  require_position(position);
  if (count < 0) fatal_error(kReadError);
  // A piece larger than the window is read by itself, straight into place.
  if (count > window_bytes) {
    if (stream.tell() != position) seek_to(stream, position);
    read_exact(stream, into, count);
    return false;
  }
  const int64_t first = position;
  const int64_t last = first + count;
  if (count > 0 && (first < start || last > end)) {
    if (ring == nullptr) ring = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(window_bytes));
    // Behind the window, or so far ahead that reading up to it would push out
    // all it holds: the window begins again at the piece.
    if (first < start || last > end + window_bytes) base = start = end = first;
    fill(stream, last, first);
  }
  return true;
}

void WindowReader::read_at(ByteSource& stream, int64_t position, uint8_t* into, int32_t count) {
  if (bring_in(stream, position, into, count) && count > 0) copy_out(position, into, count);
}

const uint8_t* WindowReader::view_at(ByteSource& stream, int64_t position, uint8_t* spare, int32_t count) {
  if (!bring_in(stream, position, spare, count) || count == 0) return spare;
  const auto at = static_cast<size_t>((int64_t{position} - base) % window_bytes);
  if (at + static_cast<size_t>(count) <= static_cast<size_t>(window_bytes)) return ring.get() + at;
  copy_out(position, spare, count);
  return spare;
}

// Reads forward from the window's end to at least `wanted_end`, in whole fill
// units where it can, but never so far that the bytes from `keep_from` on are
// overwritten in the ring.
void WindowReader::fill(ByteSource& stream, int64_t wanted_end, int64_t keep_from) {
  int64_t amount = (wanted_end - end + fill_bytes - 1) / fill_bytes * fill_bytes;
  amount = std::min(amount, keep_from + window_bytes - end);
  if (stream.tell() != end) seek_to(stream, end);
  while (amount > 0) {
    const int64_t at = (end - base) % window_bytes;
    const auto piece = static_cast<size_t>(std::min(amount, window_bytes - at));
    const size_t got = stream.read(ring.get() + at, piece);
    end += static_cast<int64_t>(got);
    amount -= static_cast<int64_t>(got);
    if (got < piece) break;
  }
  start = std::max(start, end - window_bytes);
  if (end < wanted_end) read_failed(stream);
}

void WindowReader::copy_out(int64_t position, uint8_t* into, int32_t count) const {
  const auto at = static_cast<size_t>((position - base) % window_bytes);
  const size_t first = std::min(static_cast<size_t>(count), static_cast<size_t>(window_bytes) - at);
  std::memcpy(into, ring.get() + at, first);
  std::memcpy(into + first, ring.get(), static_cast<size_t>(count) - first);
}

}  // namespace kestrel
