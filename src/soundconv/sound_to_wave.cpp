#include "soundconv/sound_to_wave.h"

#include <cstdint>
#include <limits>

#include "io/strict_io.h"
#include "soundconv/wave_file.h"

namespace kestrel {

namespace {

// The RIFF size, which covers the data, its pad byte and the rest of the
// header, stays within the signed 32 bits that many readers take it as.
constexpr int64_t kLargestData = std::numeric_limits<int32_t>::max() - kLargestWaveHeaderBytes - 1;

constexpr const char* kTooLong = "sound too long for one WAVE file: more than 2 GB of PCM";

WaveShape shape_of(const AudioSource& sound) {
  return WaveShape{sound.format_tag, sound.channels, sound.rate, sound.bits};
}

}  // namespace

void write_sound_wave(std::FILE* out, AudioSource& sound) {
  uint8_t header[kLargestWaveHeaderBytes] = {};
  const int32_t header_bytes = fill_wave_header_of(header, shape_of(sound), 0, 0);
  write_exact(out, header, header_bytes);

  int64_t data_bytes = 0;
  const int32_t frame_bytes = sound.frame_size();
  for (;;) {
    int32_t frames = sound.rate;
    if (sound.fetch(frames) == 0 || frames == 0) break;
    const int32_t bytes = frames * frame_bytes;
    if (data_bytes + bytes > kLargestData) fatal_error(kTooLong);
    write_exact(out, sound.output.get(), bytes);
    data_bytes += bytes;
  }
  static const uint8_t pad = 0;
  if (data_bytes % 2 != 0) write_exact(out, &pad, 1);

  fill_wave_header_of(header, shape_of(sound), static_cast<uint32_t>(data_bytes), 0);
  // The seek hands the buffered bytes to the file first: a failure there is
  // a failed write.
  if (std::fflush(out) != 0) fatal_error(kWriteError);
  seek_to(out, 0);
  write_exact(out, header, header_bytes);
}

}  // namespace kestrel
