// An external RIFF WAVE file: its fmt and data chunks, then the data copied as
// it is, about a second at a time. PCM of any width and IEEE float are
// carried with their own format, WAVE_FORMAT_EXTENSIBLE with its whole
// format record; any other format is refused, naming its tag.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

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
  int32_t bits = 0;  // above 8, a whole number of bytes: 12-bit samples are taken as the 16 they fill
  bool is_float = false;
  std::vector<uint8_t> extensible;  // the whole format record of WAVE_FORMAT_EXTENSIBLE
  int32_t data_left = 0;  // bytes of the data chunk not yet delivered

  // Reads the chunks behind the "RIFF" magic up to the data, prints the
  // description line and leaves `stream` at the first data byte.
  void open();
  // Takes the format record read so far (`fmt_size` bytes in all); refuses
  // every format that is not PCM or IEEE float.
  void take_format(int64_t fmt_size);
  // Copies the next piece of data into `into`; false when the data is used up.
  bool refill(PcmPiece into, int32_t& bytes);
};

}  // namespace kestrel
