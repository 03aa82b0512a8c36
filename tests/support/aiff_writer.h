// Builds plain PCM AIFF and AIFC files for tests: chosen COMM fields, the
// chunks in any order, SSND's offset, markers and a sustain loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

struct AiffMarker {
  uint16_t id;
  uint32_t position;
  std::string name;
};

struct AiffSustain {
  uint16_t mode = 1;  // 0 none, 1 forward, 2 forward and back
  uint16_t begin_id = 1;
  uint16_t end_id = 2;
};

struct AiffRecipe {
  bool aifc = false;
  std::string compression = "NONE";  // AIFC only
  int32_t channels = 2;
  int64_t frames = -1;  // COMM's count; -1: the whole frames of `samples`
  int32_t bits = 16;
  double rate = 22050.0;
  std::optional<Bytes> rate_bytes = {};  // the 80-bit rate as stored, in place of `rate`
  int64_t comm_size = -1;           // -1: the size of the fields written
  uint32_t ssnd_offset = 0;         // zero bytes ahead of the samples
  int64_t ssnd_size = -1;           // -1: offset, block size, padding and samples
  Bytes samples = {};               // as stored
  std::vector<AiffMarker> markers = {};  // a MARK chunk when not empty
  std::optional<AiffSustain> sustain = {};  // an INST chunk
  // The order of the chunks: "COMM", "SSND", "MARK", "INST" and any other
  // tag, which becomes a chunk of `other_bytes` bytes (odd: with a pad byte).
  std::vector<std::string> order = {"COMM", "SSND"};
  uint32_t other_bytes = 5;

  Bytes build() const;
};

// The 80-bit IEEE extended number of `value`, as AIFF stores a rate.
Bytes aiff_extended(double value);

// The file's first sound stream decoded by ffmpeg into raw samples of the
// given format ("f64le", "s16le", ...); empty when ffmpeg failed.
Bytes ffmpeg_samples(const std::string& file, const std::string& format, const std::string& scratch);

}  // namespace kestrel::test
