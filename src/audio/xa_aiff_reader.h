// An external SEGA Saturn XA-ADPCM AIFF file: its header, then one 2324-byte
// block at a time decoded into 16-bit PCM.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/byte_source.h"
#include "io/console.h"
#include "audio/pcm_piece.h"
#include "audio/xa_adpcm.h"

namespace kestrel {

struct XaAiffReader {
  ByteSource* stream = nullptr;  // not owned
  Console* console = nullptr;
  int32_t channels = 0;
  int32_t aiff_bits = 4;  // the COMM sample size: only described, the decoder ignores it
  int32_t rate = 0;
  int32_t blocks_left = 0;
  XaDecoder decoder;

  // Reads the header behind the "FORM" magic, prints the description line and
  // leaves `stream` at the first block.
  void open();
  // Decodes the next block into `into`; false when no whole block is left.
  bool refill(PcmPiece into, int32_t& bytes);
};

}  // namespace kestrel
