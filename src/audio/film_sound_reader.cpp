#include "audio/film_sound_reader.h"

#include <cstring>
#include <limits>

#include "io/byte_order.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();

constexpr const char* kChunkTooLarge = "sound chunk too large: this movie is damaged";

uint8_t flip_sign(uint8_t byte) { return static_cast<uint8_t>(byte + 128); }

uint32_t be16_at(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Converts whole frames from output byte `from` on, one sample at a time.
// The 16-bit loops assemble whole samples and frames rather than moving single
// bytes, so that each sample is one load, a swap and one store.
void convert_samples(const uint8_t* __restrict r, uint8_t* __restrict o, int32_t h, int32_t from, int32_t whole,
                     int32_t channels, int32_t bits) {
  if (bits == 16 && channels == 2) {
    for (int32_t f = from / 4; f < whole / 4; ++f)
      store_le32(o + 4 * f, be16_at(r + h + 2 * f) | (be16_at(r + 2 * f) << 16));
  } else if (bits == 16) {
    for (int32_t i = from; i < whole; i += 2) store_le16(o + i, static_cast<int16_t>(be16_at(r + i)));
  } else if (channels == 2) {
    for (int32_t j = from / 2; j < whole / 2; ++j) {
      o[2 * j] = flip_sign(r[h + j]);
      o[2 * j + 1] = flip_sign(r[j]);
    }
  } else {
    for (int32_t j = from; j < whole; ++j) o[j] = flip_sign(r[j]);
  }
}

// Eight 16-bit samples in one vector. Swapping the two bytes within each lane
// and moving whole lanes move bytes the same way whatever the host's byte
// order, so these loops give the bytes of the plain ones on any host.
using Samples16 = uint16_t __attribute__((vector_size(16)));
constexpr int32_t kVectorBytes = 16;

Samples16 load_swapped(const uint8_t* at) {
  Samples16 v;
  std::memcpy(&v, at, sizeof v);
  return (v << 8) | (v >> 8);
}

void store(uint8_t* at, Samples16 v) { std::memcpy(at, &v, sizeof v); }

}  // namespace

void convert_film_chunk(const uint8_t* __restrict r, uint8_t* __restrict o, int32_t length, int32_t whole,
                        int32_t channels, int32_t bits) {
  const int32_t h = length / 2;
  int32_t done = 0;
  if (bits == 16 && channels == 2) {
    for (; done + 2 * kVectorBytes <= whole; done += 2 * kVectorBytes) {
      const Samples16 first = load_swapped(r + h + done / 2);
      const Samples16 second = load_swapped(r + done / 2);
      store(o + done, __builtin_shufflevector(first, second, 0, 8, 1, 9, 2, 10, 3, 11));
      store(o + done + kVectorBytes, __builtin_shufflevector(first, second, 4, 12, 5, 13, 6, 14, 7, 15));
    }
  } else if (bits == 16) {
    for (; done + kVectorBytes <= whole; done += kVectorBytes) store(o + done, load_swapped(r + done));
  }
  convert_samples(r, o, h, done, whole, channels, bits);
}

bool FilmSoundReader::refill(PcmPiece into, int32_t& bytes) {
  if (samples_left == 0) return false;
  require_position(next_sample->offset);
  const int32_t length = next_sample->length;
  if (length < 0) fatal_error(kNegativeSoundChunk);
  const int64_t room = int64_t{2} * length;
  if (room > into.capacity) {
    if (length > stream_length(*movie->stream) - next_sample->offset) fatal_error(kReadError);
    if (room > kLargestSize) fatal_error(kChunkTooLarge);
  }
  // Converted from where the movie's bytes lie in the window, or, if they do
  // not lie there in one run, from a copy in the upper half into the lower.
  uint8_t* converted = into.room(static_cast<int32_t>(room));
  const uint8_t* raw = movie->view_at(next_sample->offset, converted + length, length);
  const auto frame_bytes = static_cast<int32_t>(int64_t{channels} * bits / 8);
  const int32_t whole = length - length % frame_bytes;
  convert_film_chunk(raw, converted, length, whole, channels, bits);
  bytes = whole;
  --samples_left;
  ++next_sample;
  return true;
}

}  // namespace kestrel
