// Builds RIFF WAVE files for tests with chosen fmt fields, extra chunks and data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

struct WaveChunk {
  std::string tag;  // four ASCII characters
  Bytes body;       // an odd body gets its pad byte
};

struct WaveRecipe {
  std::string riff = "RIFF";
  std::string wave = "WAVE";
  std::string fmt = "fmt ";
  uint32_t fmt_size = 16;          // above 16 adds zero bytes; odd sizes get a pad byte
  uint16_t format = 1;
  uint16_t channels = 2;
  uint32_t rate = 11025;
  int64_t bytes_per_sec = -1;      // -1: rate x channels x bits / 8
  int32_t block_align = -1;        // -1: channels x bits / 8
  uint16_t bits = 16;
  std::vector<WaveChunk> chunks;   // between fmt and data
  bool has_data = true;
  int64_t data_size = -1;          // -1: the bytes of `data`
  Bytes data;

  Bytes build() const;
};

}  // namespace kestrel::test
