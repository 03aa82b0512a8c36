// The movie's own sound: FILM sound chunks of planar big-endian PCM, delivered
// one chunk at a time as interleaved little-endian PCM.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/pcm_piece.h"
#include "film/film_file.h"

namespace kestrel {

inline constexpr const char* kNegativeSoundChunk = "sound chunk of negative length: this movie is damaged";

// Converts the raw chunk `r` of `length` bytes into `o` (the two never
// overlap); `whole` is the bytes of whole frames, the only ones converted.
// Stereo chunks are two planes split at length / 2, and each output frame takes
// its first sample from the second plane. 16-bit samples turn from big-endian
// into little-endian, 8-bit ones from signed into unsigned.
void convert_film_chunk(const uint8_t* __restrict r, uint8_t* __restrict o, int32_t length, int32_t whole,
                        int32_t channels, int32_t bits);

struct FilmSoundReader {
  FilmFile* movie = nullptr;  // shared with the video reads; not owned
  const SampleEntry* next_sample = nullptr;
  int32_t samples_left = 0;
  int32_t channels = 0;
  int32_t bits = 0;

  // Converts the next sound chunk into `into`; `bytes` is set to its whole
  // frames. False when the table has no more sound chunks.
  bool refill(PcmPiece into, int32_t& bytes);
};

}  // namespace kestrel
