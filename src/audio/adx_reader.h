// CRI ADX sound, from an ADX file or from a movie's own sound chunks, decoded
// into 16-bit PCM some thousands of sample frames at a time. The one reader of
// every ADX path: the movie's ADX sound, ADX as the external sound, and ADX
// into WAVE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "io/byte_source.h"
#include "io/console.h"
#include "audio/adx.h"
#include "audio/pcm_piece.h"
#include "film/film_file.h"

namespace kestrel {

// Where the ADX bytes come from: a file read forward from its first byte, or
// the movie's sound chunks in table order, read as one stream (the header and
// the frames run on from chunk to chunk).
struct AdxBytes {
  ByteSource* stream = nullptr;        // not owned; the movie's is shared with the video reads
  const SampleEntry* chunk = nullptr;  // the next sound chunk; null: the file itself
  int32_t chunks_left = 0;
  int32_t chunk_used = 0;  // bytes of *chunk already read

  // Reads up to `count` bytes into `into` and returns how many; fewer only
  // where the bytes end.
  int32_t read(uint8_t* into, int32_t count);
};

// How reading a header went; anything but Ok means there is no ADX sound to
// decode.
enum class AdxOpen { Ok, Empty, NoSignature, TooShort, CutShort, NoMark };

struct AdxReader {
  AdxBytes bytes;
  AdxHeader header;
  AdxDecoder decoder;
  // Sample frames the header still promises; where it gives no length, more
  // than any data holds.
  int64_t frames_left = 0;
  bool ended = false;       // an end mark, the count or the end of the data was met
  std::unique_ptr<uint8_t[]> data;  // the groups of one refill

  static AdxReader over_file(ByteSource& stream);
  static AdxReader over_chunks(ByteSource& stream, const SampleEntry* first, int32_t count);

  // Reads the header from the first byte. A header whose sound the converter
  // cannot take ends the run with the reason (fatal_error).
  AdxOpen open();
  // Prints the description line of an ADX file, with the length its header
  // gives or, where it gives none, the length the decoding reaches: the file
  // is then read through once and left where its data starts.
  void describe(Console& console);
  // The sample frames the decoding reaches from here: whole groups up to the
  // first with an end mark, or up to the end of the data. Reads to there and
  // comes back.
  int64_t frames_in_data();
  // Reads and decodes the next groups (a thousand at most) into `into`;
  // false when the sound has ended.
  bool refill(PcmPiece into, int32_t& bytes);
};

// The message for a header that could not be read, in the house's words.
const char* adx_open_failure(AdxOpen outcome);

// True when the file whose first four bytes are `first_four` is CRI ADX: the
// signature 0x8000 and "(c)CRI" just before the data. The stream is left
// where it was.
bool adx_file(ByteSource& stream, int32_t first_four);

}  // namespace kestrel
