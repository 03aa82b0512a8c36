// Builds SEGA Saturn XA-ADPCM sound for tests: a small encoder that turns
// 16-bit PCM into sound units, groups and 2324-byte blocks, and an AIFF writer
// with chosen COMM and APCM fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

// One channel's decoder history as the encoder tracks it (s1 the last sample).
struct XaHistory {
  int32_t s1 = 0;
  int32_t s2 = 0;
};

// Encodes 28 samples into unit `unit` (0..7) of a 128-byte group: both parameter
// copies and the nibbles. Picks the filter and range that decode closest to the
// input and moves `history` on exactly as the decoder will.
void encode_xa_unit(uint8_t* group, int unit, const int16_t* samples, XaHistory& history);

// Encodes PCM (interleaved when stereo; channels 1 or 2) into whole blocks; the
// last block is filled up with silence. The 20 bytes behind the groups are 0.
Bytes encode_xa_blocks(const std::vector<int16_t>& pcm, int channels);

// A 128-byte group with every parameter byte (both copies) set to `parameter`
// and every nibble of every unit set to `nibble` (0..15).
Bytes xa_group(uint8_t parameter, uint8_t nibble);

// The 80-bit big-endian extended form of `value`.
std::array<uint8_t, 10> extended_bytes(double value);

struct XaAiffRecipe {
  std::string form = "FORM";
  std::string form_type = "AIFF";
  std::string comm = "COMM";
  uint32_t comm_size = 18;       // a size above 18 adds zero bytes; odd sizes get a pad byte
  uint16_t channels = 2;
  int64_t sample_frames = -1;    // -1: what the blocks hold
  uint16_t sample_bits = 4;
  std::array<uint8_t, 10> rate = extended_bytes(11025.0);
  std::string apcm = "APCM";
  int64_t apcm_size = -1;        // -1: 8 + the bytes of `blocks`
  uint32_t apcm_unused = 0;
  uint32_t block_size = 2324;
  Bytes blocks;
  Bytes trailer;                 // bytes after the blocks (another chunk, say)

  Bytes build() const;
};

}  // namespace kestrel::test
