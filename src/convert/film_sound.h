// The sound of a FILM being made: the form it is stored in, and the spool
// that takes it as PCM and gives it back as FILM sound chunks.
//
// The spool is a temporary file: PCM in the stored form's channels and width
// (16-bit little-endian or 8-bit unsigned, interleaved), or the whole CRI ADX
// stream, header first. Once the sound has ended its length is known, and
// plan_chunks cuts it into chunks; chunk_bytes gives each one in FILM form
// (PCM planar within the chunk, big-endian 16-bit or signed 8-bit; ADX as it
// lies, the header in the first chunk) while the FILM writer lays them out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/adx_encoder.h"
#include "film/film_writer.h"
#include "io/byte_source.h"

namespace kestrel {

// Sample frames of a PCM sound chunk (ADX: 64 groups of 32); the last chunk
// holds what is left.
inline constexpr int32_t kFilmSoundChunkFrames = 2048;

struct FilmSoundForm {
  int32_t channels = 0;  // 1 or 2; 0: no sound
  int32_t bits = 16;     // PCM: 8 or 16
  int32_t rate = 0;
  bool adx = false;

  // Bytes of one second of the stored sound (ADX: 18 bytes per 32 sample
  // frames and channel), for a rate control that shares the drive's bytes
  // between the pictures and the sound.
  double bytes_per_second() const;
  int32_t compression() const;
  // The stream description's sound bits: the PCM width, 16 for ADX (its
  // decoded width).
  int32_t description_bits() const { return adx ? 16 : bits; }
};

struct FilmSoundSpool {
  // The spool file is created at `name` (removed again by the destructor).
  // The PCM handed to add() has `source_channels` (1 or 2) and
  // `source_bits` (8 unsigned or 16 signed little-endian).
  FilmSoundSpool(std::string name, FilmSoundForm form, int32_t source_channels, int32_t source_bits);
  ~FilmSoundSpool();
  FilmSoundSpool(const FilmSoundSpool&) = delete;
  FilmSoundSpool& operator=(const FilmSoundSpool&) = delete;

  // Takes whole sample frames of PCM.
  void add(const uint8_t* pcm, int32_t bytes);
  // Ends the sound (the ADX header's count is filled in) and opens the spool
  // for reading.
  void finish();
  // The chunks: of the sizes given (bytes each, in FILM form) where they
  // hold exactly this sound, else of kFilmSoundChunkFrames.
  std::vector<FilmSoundChunk> plan_chunks(const std::vector<int32_t>& kept_sizes) const;
  // Fills `into` with the chunk's bytes in FILM form.
  void chunk_bytes(const FilmSoundChunk& chunk, uint8_t* into);

  std::string name;
  FilmSoundForm form;
  int32_t source_channels;
  int32_t source_bits;
  std::FILE* file = nullptr;  // while the sound is added
  ByteSource reader;          // once it has ended
  int64_t frames = 0;         // sample frames taken
  int64_t stored_bytes = 0;   // bytes in the spool
  AdxEncoder encoder;
  std::vector<int16_t> group;  // ADX: sample frames waiting for a whole group
  int32_t group_frames = 0;
  std::vector<uint8_t> converted;
  std::vector<uint8_t> raw;  // one chunk's spooled bytes

 private:
  void store(const uint8_t* bytes, int32_t count);
  void add_to_adx(const int16_t* samples, int32_t count);
};

}  // namespace kestrel
