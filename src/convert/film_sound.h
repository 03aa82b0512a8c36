// The sound of a FILM being made: the form it is stored in, and what takes it
// as PCM and gives it back as FILM sound chunks.
//
// Where the sound's length is known before it is read (PCM whose data lies in
// its file: a WAVE, a PCM AIFF, an AVI's sound chunks), nothing is spooled:
// plan_chunks cuts the known length into chunks, and chunk_bytes makes each
// one from the PCM it pulls while the FILM writer lays them out. Any other
// sound (decoded from ADPCM, ADX or a FILM first) goes into a temporary file
// first: PCM in the stored form's channels and width (16-bit little-endian or
// 8-bit unsigned, interleaved), or the whole CRI ADX stream, header first; once
// it has ended its length is known and the chunks are read back from there.
// Either way a chunk in FILM form is PCM planar within the chunk, big-endian
// 16-bit or signed 8-bit, or ADX as it lies, the header in the first chunk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/adx_encoder.h"
#include "film/film_writer.h"
#include "io/byte_source.h"
#include "io/helper_thread.h"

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

// The next `frames` sample frames of a sound whose length is known, valid
// until the next call; a source that cannot give them all ends the
// conversion.
using FilmSoundPull = std::function<const uint8_t*(int32_t frames)>;

struct FilmSoundChunks {
  // Spooled: the spool file is created at `name` (removed again by the
  // destructor). The PCM handed to add() has `source_channels` (1 or 2) and
  // `source_bits` (8 unsigned or 16 signed little-endian).
  FilmSoundChunks(std::string name, FilmSoundForm form, int32_t source_channels, int32_t source_bits);
  // Streamed: the sound's `frames` sample frames come from `pull`, as
  // chunk_bytes asks for them. With `threaded`, ADX is coded on a thread of
  // its own while the next samples are read; with `pull_ahead` (a pull that
  // reads a file of its own), PCM is pulled on a thread of its own ahead of
  // the chunks. The bytes are the same.
  FilmSoundChunks(FilmSoundForm form, int32_t source_channels, int32_t source_bits, int64_t frames, FilmSoundPull pull,
                  bool threaded = false, bool pull_ahead = false);
  ~FilmSoundChunks();
  FilmSoundChunks(const FilmSoundChunks&) = delete;
  FilmSoundChunks& operator=(const FilmSoundChunks&) = delete;

  // Spooled: takes whole sample frames of PCM.
  void add(const uint8_t* pcm, int32_t bytes);
  // Spooled: ends the sound (the ADX header's count is filled in) and opens
  // the spool for reading.
  void finish();
  // The chunks: of the sizes given (bytes each, in FILM form) where they
  // hold exactly this sound, else of kFilmSoundChunkFrames.
  // Streamed PCM pulled ahead starts pulling here, chunk by chunk.
  std::vector<FilmSoundChunk> plan_chunks(const std::vector<int32_t>& kept_sizes);
  // Fills `into` with the chunk's bytes in FILM form; the chunks of the plan
  // are asked for in order.
  void chunk_bytes(const FilmSoundChunk& chunk, uint8_t* into);

  std::string name;  // empty: streamed
  FilmSoundForm form;
  int32_t source_channels;
  int32_t source_bits;
  std::FILE* file = nullptr;  // while the sound is added
  ByteSource reader;          // once it has ended
  FilmSoundPull pull;
  int64_t frames = 0;        // sample frames of the sound
  int64_t stored_bytes = 0;  // bytes of the stored form
  AdxEncoder encoder;
  std::vector<int16_t> group;  // ADX, spooled: sample frames waiting for a whole group
  int32_t group_frames = 0;
  std::vector<int16_t> samples;  // PCM turned into the stored channels
  std::vector<uint8_t> converted;
  std::vector<uint8_t> raw;  // one chunk's spooled bytes
  // ADX, streamed: the stream's bytes made and not yet handed out, from
  // `made_start` on, and the sample frames pulled so far.
  std::vector<uint8_t> made;
  size_t made_start = 0;
  int64_t pulled = 0;
  // Groups of samples on their way into ADX, two in turn: one coded (on the
  // helper, where there is one) while the next is read.
  struct AdxBatch {
    std::vector<int16_t> samples;
    int32_t groups = 0;
  };
  AdxBatch batches[2];
  std::vector<uint8_t> coded_bytes;  // the ADX of the batch coded last
  // PCM pulled ahead on the helper and laid out as FILM chunks there, whole
  // chunks of the plan at a time, into two pieces in turn: the one read from
  // (`ahead_current`: its chunks from `ahead_taken` on, at byte `ahead_at`)
  // and the one being filled.
  struct PcmAhead {
    std::vector<uint8_t> bytes;
    int32_t chunks = 0;          // whole chunks pulled
    std::exception_ptr failure;  // what ended the pull of the chunk after them
  };
  PcmAhead ahead[2];
  int32_t ahead_current = -1;
  int32_t ahead_filling = -1;
  int32_t ahead_taken = 0;
  size_t ahead_at = 0;
  std::vector<FilmSoundChunk> ahead_plan;
  size_t ahead_next = 0;            // the next planned chunk to pull
  int32_t next_batch = 0;
  bool coding = false;  // the batch before next_batch is on the helper
  std::unique_ptr<HelperThread> helper;  // last: it ends before what it works on

 private:
  void store(const uint8_t* bytes, int32_t count);
  void add_to_adx(const int16_t* samples, int32_t count);
  const int16_t* to_samples(const uint8_t* pcm, int32_t count, std::vector<int16_t>& into);
  void to_samples(const uint8_t* pcm, int32_t count, int16_t* into) const;
  const uint8_t* stored_form(const uint8_t* pcm, int32_t count);
  void planar(const uint8_t* stored, int32_t length, uint8_t* into) const;
  void make_adx(size_t wanted);
  bool read_batch(AdxBatch& batch);
  void code(const AdxBatch& batch);
  const uint8_t* ahead_chunk(const FilmSoundChunk& chunk);
  void fill_ahead(int32_t piece);
  void take_coded();
};

}  // namespace kestrel
