// The RIFF WAVE files the sound-only jobs write: 16-bit PCM behind the 44-byte
// header, and the "smpl" chunk that carries a loop for samplers and players.
#pragma once

#include <cstdint>

namespace kestrel {

inline constexpr int32_t kWaveHeaderBytes = 44;
inline constexpr int32_t kSmplChunkBytes = 8 + 36 + 24;  // tag, size, the sampler fields, one loop

// Fills the 44-byte header of `data_bytes` of PCM; the RIFF size also covers
// `trailing_bytes` of chunks behind the data.
void fill_wave_header(uint8_t* header, int32_t rate, int32_t channels, uint32_t data_bytes, uint32_t trailing_bytes);
// The sampler's loop types.
inline constexpr uint32_t kLoopForward = 0;
inline constexpr uint32_t kLoopAlternating = 1;

// Fills a "smpl" chunk of one loop (forward unless told) from sample `first`
// to sample `last`, both inside the loop, played without end.
void fill_smpl_chunk(uint8_t* chunk, int32_t rate, uint32_t first, uint32_t last, uint32_t type = kLoopForward);

// The samples of a WAVE file of any width: PCM (format 1; 8-bit unsigned,
// wider signed little-endian) or IEEE float (format 3).
inline constexpr uint32_t kWaveFormatPcmTag = 1;
inline constexpr uint32_t kWaveFormatFloatTag = 3;
struct WaveShape {
  uint32_t format_tag = kWaveFormatPcmTag;
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t bits = 0;  // a whole number of bytes

  uint32_t block_align() const { return static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits / 8); }
};
// PCM has the 44-byte header; float adds the format record's extension size
// and the "fact" chunk that every format but PCM carries.
inline constexpr int32_t kLargestWaveHeaderBytes = 58;

// Fills the header of `data_bytes` of samples and returns its size. The RIFF
// size also covers the pad byte behind odd data and `trailing_bytes` of
// chunks behind it.
int32_t fill_wave_header_of(uint8_t* header, const WaveShape& shape, uint32_t data_bytes, uint32_t trailing_bytes);

}  // namespace kestrel
