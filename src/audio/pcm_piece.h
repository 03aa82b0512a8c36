// Where a sound reader puts one piece of delivered PCM: the carry-over buffer
// of the AudioSource, which the reader may grow to the piece's size.
#pragma once

#include <cstdint>
#include <memory>

namespace kestrel {

// Makes `buffer` hold at least `size` bytes: a smaller one is released and a
// new one of exactly `size` bytes allocated. Contents do not survive a growth.
void grow_buffer(std::unique_ptr<uint8_t[]>& buffer, int32_t& capacity, int32_t size);

struct PcmPiece {
  std::unique_ptr<uint8_t[]>& buffer;
  int32_t& capacity;

  // The buffer, grown to at least `size` bytes.
  uint8_t* room(int32_t size) {
    grow_buffer(buffer, capacity, size);
    return buffer.get();
  }
};

// Channel words of the description lines.
inline const char* channel_word(int32_t channels) { return channels == 2 ? "Stereo" : "Monaural"; }

// The AVI writer fetches a second at a time into one buffer. 64 MB a second
// is beyond any real sound (8 channels of 32-bit samples at 768 kHz take 24 MB)
// and keeps a damaged header from claiming gigabytes of memory.
inline constexpr int64_t kLargestSecond = int64_t{64} << 20;

inline bool second_fits(int32_t channels, int32_t bits, int32_t rate) {
  return int64_t{channels} * bits / 8 * rate <= kLargestSecond;
}

}  // namespace kestrel
