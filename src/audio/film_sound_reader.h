// The movie's own sound: FILM sound chunks of planar big-endian PCM, delivered
// one chunk at a time as interleaved little-endian PCM.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/pcm_piece.h"
#include "film/film_file.h"

namespace kestrel {

inline constexpr const char* kNegativeSoundChunk = "sound chunk of negative length: this movie is damaged";

struct FilmSoundReader {
  std::FILE* stream = nullptr;  // the movie, shared with the video reads; not owned
  const SampleEntry* next_sample = nullptr;
  int32_t samples_left = 0;
  int32_t channels = 0;
  int32_t bits = 0;

  // Converts the next sound chunk into `into`; `bytes` is set to its whole
  // frames. False when the table has no more sound chunks.
  bool refill(PcmPiece into, int32_t& bytes);
};

}  // namespace kestrel
