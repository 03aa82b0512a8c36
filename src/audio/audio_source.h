// The sound track of a conversion, whichever file it comes from, delivered as
// little-endian interleaved PCM in whole sample frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "film/film_file.h"

namespace kestrel {

enum class AudioKind : int32_t { None = 0, Film = 1, XaAiff = 2, Wave = 3 };

struct AudioSource {
  explicit AudioSource(std::FILE* input = nullptr) : stream(input) {}

  // Takes over the movie's own sound description and sound table.
  void attach_film(const FilmFile& film);
  // Recognises and reads the header of the external sound file on `stream`,
  // prints its description line and leaves `stream` at the first sound byte.
  void open_external();
  // Places that many seconds of silence ahead of the sound.
  void add_silence(double seconds);
  // Fills `output` with up to `frames` sample frames; see audio/fetch.cpp.
  int fetch(int32_t& frames);

  // The refills of fetch, one natural piece of the input each into `pending`;
  // false when the input is exhausted.
  bool refill();
  bool refill_film();
  bool refill_xa();
  bool refill_wave();
  // The two branches of open_external.
  void open_xa_aiff();
  void open_wave();

  // Bytes of one PCM sample frame: channels x bits / 8. Set-up refuses sound
  // whose second of frames would not fit 32 bits, so the narrowing is exact.
  int32_t frame_size() const { return static_cast<int32_t>(int64_t{channels} * bits / 8); }
  // The byte value of silence: 8-bit PCM is unsigned with 128 as its midpoint.
  uint8_t silence_byte() const { return bits == 8 ? kSilence8Bit : 0; }

  static constexpr uint8_t kSilence8Bit = 0x80;

  AudioKind kind = AudioKind::None;
  std::FILE* stream;  // not owned
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t rate = 0;
  int32_t total_bytes = 0;
  int32_t largest_chunk = 0;
  // Microsoft ADPCM blocks written; kept by the AVI writer for the sound stream's length
  int32_t msadpcm_blocks = 0;
  int32_t msadpcm = 0;
  // Film
  const SampleEntry* next_sample = nullptr;
  int32_t samples_left = 0;
  // XaAiff
  int32_t aiff_bits = 4;
  int32_t blocks_left = 0;
  int16_t left_samples[28] = {};
  int16_t right_samples[28] = {};
  // Wave: the fmt chunk in file order, then what is left of the data chunk
  int32_t wave_format = 0;
  int32_t wave_channels = 0;
  int32_t wave_rate = 0;
  int32_t wave_bytes_per_sec = 0;
  int32_t wave_block_align = 0;
  int32_t wave_bits = 0;
  int32_t wave_data_left = 0;
  // Carry-over of converted PCM: pending_bytes bytes from pending_start; a
  // refill, which comes only when it is empty, starts again at the first byte
  std::unique_ptr<uint8_t[]> pending;
  int32_t pending_capacity = 0;
  int32_t pending_bytes = 0;
  int32_t pending_start = 0;
  // What fetch fills and the caller reads
  std::unique_ptr<uint8_t[]> output;
  int32_t output_capacity = 0;
};

// Makes `buffer` hold at least `size` bytes: a smaller one is released and a
// new one of exactly `size` bytes allocated. Contents do not survive a growth.
void grow_buffer(std::unique_ptr<uint8_t[]>& buffer, int32_t& capacity, int32_t size);

}  // namespace kestrel
