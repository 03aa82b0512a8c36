// An external plain PCM AIFF or AIFC file: its chunks, then about a second of
// samples at a time turned into little-endian WAVE samples.
#pragma once

#include <cstdint>

#include "audio/aiff_pcm.h"
#include "audio/pcm_piece.h"
#include "io/byte_source.h"
#include "io/console.h"

namespace kestrel {

struct AiffPcmReader {
  ByteSource* stream = nullptr;  // not owned
  Console* console = nullptr;
  AiffPcmFormat format;
  int64_t data_left = 0;  // bytes of the sound not yet delivered

  // Reads the chunks (failing with the reason), prints the description line
  // and leaves `stream` at the first sample byte.
  void open();
  // Converts the next piece into `into`; false when the sound is used up.
  bool refill(PcmPiece into, int32_t& bytes);
};

}  // namespace kestrel
