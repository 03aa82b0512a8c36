/*
 * Copies a CD audio track into a 16-bit stereo 44100 Hz WAVE file. The data length is taken from
 * the track's size, rounded down to whole 4-byte frames, so the header is written once, before the
 * samples. The samples then pass through in 64 KB pieces, swapped to little-endian when the track
 * is big-endian.
 */
#include "soundconv/cd_audio_to_wave.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "io/strict_io.h"
#include "soundconv/wave_file.h"

namespace kestrel {

namespace {

constexpr int32_t kFrameBytes = 4;
constexpr size_t kPieceBytes = 64 * 1024;
// The limit covers only the 44-byte header, since this job writes no smpl chunk.
constexpr int64_t kLargestData = std::numeric_limits<int32_t>::max() - (kWaveHeaderBytes - 8);
constexpr const char* kTooLong = "sound too long for one WAVE file: more than 2 GB of PCM";

void swap_sample_bytes(uint8_t* bytes, size_t count) {
  // The loop stops before an odd last byte. Here every count is a multiple of 4, so each sample
  // gets swapped.
  for (size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

}  // namespace

void write_cd_audio_wave(std::FILE* out, ByteSource& track, bool big_endian) {
  const int64_t size = stream_length(track);
  // A cut last frame is dropped: for example, a size of 10 bytes gives 8 bytes of data.
  const int64_t data_bytes = size - size % kFrameBytes;
  if (data_bytes > kLargestData) fatal_error(kTooLong);
  uint8_t header[kWaveHeaderBytes];
  fill_wave_header(header, kCdAudioRate, kCdAudioChannels, static_cast<uint32_t>(data_bytes), 0);
  write_exact(out, header, kWaveHeaderBytes);

  seek_to(track, 0);
  const auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPieceBytes);
  for (int64_t left = data_bytes; left > 0;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(left, kPieceBytes));
    read_exact(track, piece.get(), count);
    if (big_endian) swap_sample_bytes(piece.get(), static_cast<size_t>(count));
    write_exact(out, piece.get(), count);
    left -= count;
  }
}

}  // namespace kestrel
