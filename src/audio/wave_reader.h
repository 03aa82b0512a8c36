// An external RIFF WAVE file: its fmt and data chunks, then the data copied as
// it is, about a second at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/byte_source.h"
#include "io/console.h"
#include "audio/pcm_piece.h"

namespace kestrel {

struct WaveReader {
  ByteSource* stream = nullptr;  // not owned
  Console* console = nullptr;
  // The fmt chunk, in file order
  int32_t format = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  int32_t bytes_per_sec = 0;
  int32_t block_align = 0;
  int32_t bits = 0;
  int32_t data_left = 0;  // bytes of the data chunk not yet delivered

  // Reads the chunks behind the "RIFF" magic up to the data, prints the
  // description line and leaves `stream` at the first data byte.
  void open();
  // Copies the next piece of data into `into`; false when the data is used up.
  bool refill(PcmPiece into, int32_t& bytes);
};

}  // namespace kestrel
