// fetch: hands out the sound track as little-endian interleaved PCM in whole
// sample frames, first from the carry-over in `pending`, then one natural piece
// of the input at a time (a movie sound chunk, an XA-ADPCM block, a second of
// WAVE data).
#include <cstdio>
#include <cstring>
#include <limits>

#include "io/byte_order.h"
#include "io/strict_io.h"
#include "audio/audio_source.h"
#include "audio/xa_adpcm.h"

namespace kestrel {

namespace {

constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();
constexpr int32_t kWavePieceMultiple = 4;

constexpr const char* kRequestTooLarge = "sound request too large: more than 2 GB at once";
constexpr const char* kNegativeChunk = "sound chunk of negative length: this movie is damaged";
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

int AudioSource::fetch(int32_t& frames) {
  const int32_t wanted_frames = frames > 0 ? frames : 0;
  frames = 0;
  const int32_t frame_bytes = frame_size();
  const int64_t wanted_total = int64_t{wanted_frames} * frame_bytes;
  if (wanted_total > kLargestSize) fatal_error(kRequestTooLarge);
  int32_t wanted = static_cast<int32_t>(wanted_total);
  grow_buffer(output, output_capacity, wanted);
  if (wanted > 0) std::memset(output.get(), silence_byte(), static_cast<size_t>(wanted));
  if (wanted_frames == 0) return 1;

  // Frames are counted from the bytes handed out in all, so that a piece that
  // is not a whole number of frames still gives the right count.
  int32_t delivered = 0;
  for (;;) {
    if (pending_bytes != 0) {
      const int32_t taken = pending_bytes < wanted ? pending_bytes : wanted;
      std::memcpy(output.get() + delivered, pending.get() + pending_start, static_cast<size_t>(taken));
      pending_bytes -= taken;
      // The front of the carry-over is passed by moving its start, not its
      // bytes: a long leading silence handed out a second at a time would
      // otherwise be copied again for every second.
      pending_start = pending_bytes > 0 ? pending_start + taken : 0;
      delivered += taken;
      wanted -= taken;
      frames = delivered / frame_bytes;
      if (wanted == 0) return 1;
    }
    if (!refill()) return frames > 0 ? 1 : 0;
  }
}

bool AudioSource::refill() {
  switch (kind) {
    case AudioKind::Film:
      return refill_film();
    case AudioKind::XaAiff:
      return refill_xa();
    case AudioKind::Wave:
      return refill_wave();
    default:
      return false;
  }
}

bool AudioSource::refill_film() {
  if (samples_left == 0) return false;
  seek_to(stream, next_sample->offset);
  const int32_t length = next_sample->length;
  if (length < 0) fatal_error(kNegativeChunk);
  const int64_t room = int64_t{2} * length;
  if (room > pending_capacity) {
    if (length > stream_length(stream) - next_sample->offset) fatal_error(kReadError);
    if (room > kLargestSize) fatal_error(kChunkTooLarge);
    grow_buffer(pending, pending_capacity, static_cast<int32_t>(room));
  }
  // Read into the upper half and convert into the lower half: they never overlap.
  uint8_t* raw = pending.get() + length;
  if (length > 0) read_exact(stream, raw, length);
  const int32_t frame_bytes = frame_size();
  const int32_t whole = length - length % frame_bytes;
  convert_film_chunk(raw, pending.get(), length, whole, channels, bits);
  pending_bytes = whole;
  --samples_left;
  ++next_sample;
  return true;
}

bool AudioSource::refill_xa() {
  if (blocks_left <= 0) return false;
  --blocks_left;
  const int32_t block_bytes = frame_size() * (kXaSamplesPerBlock / channels);
  grow_buffer(pending, pending_capacity, block_bytes);
  uint8_t block[kXaBlockBytes];
  read_exact(stream, block, kXaBlockBytes);
  pending_bytes = block_bytes;

  uint8_t* out = pending.get();
  for (int g = 0; g < kXaGroupsPerBlock; ++g) {
    const uint8_t* group = block + g * kXaGroupBytes;
    if (channels == 2) {
      for (int unit = 0; unit < kXaUnitsPerGroup; unit += 2) {
        decode_xa_unit_pair(group, unit, left_samples, left_samples[27], left_samples[26], right_samples,
                            right_samples[27], right_samples[26]);
        for (int j = 0; j < kXaUnitSamples; ++j) {
          store_le16(out, left_samples[j]);
          store_le16(out + 2, right_samples[j]);
          out += 4;
        }
      }
    } else {
      for (int unit = 0; unit < kXaUnitsPerGroup; ++unit) {
        decode_xa_unit(group, left_samples, unit, left_samples[27], left_samples[26]);
        for (int j = 0; j < kXaUnitSamples; ++j, out += 2) store_le16(out, left_samples[j]);
      }
    }
  }
  return true;
}

bool AudioSource::refill_wave() {
  if (wave_data_left <= 0) return false;
  const int64_t rounded =
      (int64_t{wave_bytes_per_sec} + kWavePieceMultiple - 1) / kWavePieceMultiple * kWavePieceMultiple;
  const int32_t piece = static_cast<int32_t>(rounded < wave_data_left ? rounded : wave_data_left);
  wave_data_left -= piece;
  if (piece > pending_capacity) {
    const long here = std::ftell(stream);
    if (here < 0 || piece > stream_length(stream) - here) fatal_error(kReadError);
    grow_buffer(pending, pending_capacity, piece);
  }
  read_exact(stream, pending.get(), piece);
  pending_bytes = piece;
  return true;
}

}  // namespace kestrel
