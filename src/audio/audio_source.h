// The sound track of a conversion, whichever file it comes from, delivered as
// little-endian interleaved PCM in whole sample frames.
//
// The folder's shape: AudioSource keeps what every sound shares (its format,
// the carry-over, leading silence and fetch) and holds one reader, a small
// record per sound format that owns only that format's state and delivers one
// natural piece of PCM per refill: the movie's own sound chunks
// (film_sound_reader), an XA-ADPCM AIFF (xa_aiff_reader, over the block
// decoder of xa_adpcm), a WAVE file (wave_reader) and CRI ADX, from the
// movie's sound chunks or a file (adx_reader, over the decoder of adx).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <variant>
#include <vector>

#include "audio/adx_reader.h"
#include "audio/aiff_pcm_reader.h"
#include "audio/film_sound_reader.h"
#include "audio/pcm_piece.h"
#include "audio/wave_reader.h"
#include "audio/xa_aiff_reader.h"
#include "film/film_file.h"

namespace kestrel {

// Adx: CRI ADX, the movie's own sound or an external file. AiffPcm: plain
// PCM AIFF or AIFC.
enum class AudioKind : int32_t { None = 0, Film = 1, XaAiff = 2, Wave = 3, Adx = 4, AiffPcm = 5 };

using SoundReader = std::variant<std::monostate, FilmSoundReader, XaAiffReader, WaveReader, AdxReader, AiffPcmReader>;

// The format tags of delivered sound: PCM, or IEEE float.
inline constexpr uint32_t kSoundFormatPcm = 1;
inline constexpr uint32_t kSoundFormatFloat = 3;

struct AudioSource {
  explicit AudioSource(Console& text, ByteSource* input = nullptr) : console(&text), stream(input) {}

  // Takes over the movie's own sound description and sound table; reads
  // the header of ADX sound.
  void attach_film(FilmFile& film);
  // Recognises and reads the header of the external sound file on `stream`,
  // prints its description line and leaves `stream` at the first sound byte.
  void open_external();
  void open_aiff();
  void open_film(int32_t magic);
  void open_wave();
  // Places that many seconds of silence ahead of the sound.
  void add_silence(double seconds);
  // Fills `output` with up to `frames` sample frames; see audio/fetch.cpp.
  int fetch(int32_t& frames);
  // The reader's next piece into `pending`; false when the input is exhausted.
  bool refill();
  void attach_film_adx(const FilmFile& film);
  // channels, bits and rate of the PCM the ADX reader delivers.
  void take_adx_format(const AdxReader& adx);

  // Bytes of one PCM sample frame: channels x bits / 8. Set-up refuses sound
  // whose second of frames would not fit 32 bits, so the narrowing is exact.
  int32_t frame_size() const { return static_cast<int32_t>(int64_t{channels} * bits / 8); }
  // The byte value of silence: 8-bit PCM is unsigned with 128 as its midpoint.
  uint8_t silence_byte() const { return bits == 8 ? kSilence8Bit : 0; }

  static constexpr uint8_t kSilence8Bit = 0x80;

  AudioKind kind = AudioKind::None;
  Console* console;    // where the description line goes
  ByteSource* stream;  // not owned
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t rate = 0;
  uint32_t format_tag = kSoundFormatPcm;
  // A WAVE_FORMAT_EXTENSIBLE record, carried into the AVI whole; empty for
  // every other sound, whose format the writer lays out.
  std::vector<uint8_t> format_record;
  int32_t total_bytes = 0;
  int32_t largest_chunk = 0;
  // Microsoft ADPCM blocks written; kept by the AVI writer for the sound stream's length
  int32_t msadpcm_blocks = 0;
  int32_t msadpcm = 0;
  SoundReader reader;
  // A FILM given as the external sound: read for its sound chunks alone.
  std::unique_ptr<FilmFile> sound_film;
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

}  // namespace kestrel
