#include "audio/film_sound_reader.h"

#include <limits>

#include "io/byte_order.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();

constexpr const char* kChunkTooLarge = "sound chunk too large: this movie is damaged";

uint8_t flip_sign(uint8_t byte) { return static_cast<uint8_t>(byte + 128); }

uint32_t be16_at(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Converts the raw chunk `r` of `length` bytes into `o`; `whole` is the bytes of
// whole frames, the only ones converted. Stereo chunks are two planes split at
// length / 2, and each output frame takes its first sample from the second plane.
// The 16-bit loops assemble whole samples and frames rather than moving single
// bytes: `o` and `r` lie in one buffer, so byte stores would force the compiler
// to reload every byte; this way each sample is one load, a swap and one store.
void convert_film_chunk(const uint8_t* r, uint8_t* o, int32_t length, int32_t whole, int32_t channels,
                        int32_t bits) {
  const int32_t h = length / 2;
  if (bits == 16 && channels == 2) {
    for (int32_t f = 0; f < whole / 4; ++f)
      store_le32(o + 4 * f, be16_at(r + h + 2 * f) | (be16_at(r + 2 * f) << 16));
  } else if (bits == 16) {
    for (int32_t i = 0; i < whole; i += 2) store_le16(o + i, static_cast<int16_t>(be16_at(r + i)));
  } else if (channels == 2) {
    for (int32_t j = 0; j < whole / 2; ++j) {
      o[2 * j] = flip_sign(r[h + j]);
      o[2 * j + 1] = flip_sign(r[j]);
    }
  } else {
    for (int32_t j = 0; j < whole; ++j) o[j] = flip_sign(r[j]);
  }
}

}  // namespace

bool FilmSoundReader::refill(PcmPiece into, int32_t& bytes) {
  if (samples_left == 0) return false;
  seek_to(stream, next_sample->offset);
  const int32_t length = next_sample->length;
  if (length < 0) fatal_error(kNegativeSoundChunk);
  const int64_t room = int64_t{2} * length;
  if (room > into.capacity) {
    if (length > stream_length(stream) - next_sample->offset) fatal_error(kReadError);
    if (room > kLargestSize) fatal_error(kChunkTooLarge);
  }
  // Read into the upper half and convert into the lower half: they never overlap.
  uint8_t* converted = into.room(static_cast<int32_t>(room));
  uint8_t* raw = converted + length;
  if (length > 0) read_exact(stream, raw, length);
  const auto frame_bytes = static_cast<int32_t>(int64_t{channels} * bits / 8);
  const int32_t whole = length - length % frame_bytes;
  convert_film_chunk(raw, converted, length, whole, channels, bits);
  bytes = whole;
  --samples_left;
  ++next_sample;
  return true;
}

}  // namespace kestrel
