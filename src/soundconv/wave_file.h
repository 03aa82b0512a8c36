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
// Fills a "smpl" chunk of one forward loop from sample `first` to sample
// `last`, both inside the loop, played without end.
void fill_smpl_chunk(uint8_t* chunk, int32_t rate, uint32_t first, uint32_t last);

}  // namespace kestrel
