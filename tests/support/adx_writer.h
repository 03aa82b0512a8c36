// Builds CRI ADX sound for tests: a header with chosen fields (loops of both
// header versions, short headers, variants the converter refuses) and a small
// encoder that turns 16-bit PCM into frames decoded by the format's arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

struct AdxRecipe {
  uint16_t signature = 0x8000;
  int32_t copyright_offset = -1;  // -1: the smallest that holds the version's loop fields
  std::string mark = "(c)CRI";    // six characters, ending 4 bytes before the data
  uint8_t encoding = 3;
  uint8_t frame_bytes = 18;
  uint8_t bits = 4;
  uint8_t channels = 2;
  uint32_t rate = 22050;
  int64_t sample_frames = -1;  // -1: 32 per group of `data`
  uint16_t cutoff = 500;
  uint8_t version = 4;
  uint8_t flags = 0;
  // Written where the version keeps them (3: from 0x18, 4: from 0x24), each
  // field only when it ends by the mark.
  uint32_t loop_flag = 0;
  uint32_t loop_start = 0;  // sample
  uint32_t loop_end = 0;    // first sample after the loop
  Bytes data;               // the groups, and whatever follows them

  Bytes build() const;
  int32_t offset() const;  // the copyright offset written
};

// Encodes PCM (interleaved when stereo; 1 or 2 channels) into whole groups for
// a cutoff and rate, each frame's scale picked by trial and every value chosen
// against the decoder's own history, so that decoding gives back the PCM
// closely. The last group is filled up with silence.
Bytes encode_adx_groups(const std::vector<int16_t>& pcm, int channels, uint16_t cutoff, uint32_t rate);

// A group of frames with the given scales (one per channel) and value bytes.
Bytes adx_group(const std::vector<uint16_t>& scales, uint8_t values);
// The end mark as CRI writes it: scale 0x8001, then zeros, in every frame.
Bytes adx_end_group(int channels);

}  // namespace kestrel::test
