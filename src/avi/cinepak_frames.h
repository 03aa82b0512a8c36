// The video frames of a Cinepak movie, read one after the other as the AVI
// takes them: the first decides the movie's frame form and, where the header
// lacks it, the picture size; decoded, each updates the picture before.
#pragma once

#include <cstdint>
#include <memory>

#include "cinepak/cinepak_decoder.h"
#include "cinepak/frame_form.h"
#include "film/film_file.h"

namespace kestrel {

struct CinepakFrames {
  explicit CinepakFrames(FilmFile& movie) : film(movie) {}

  // Reads a video frame whole into the movie's frame buffer.
  const uint8_t* read(const SampleEntry& row);
  // Reads a Cinepak frame (refusing one shorter than its header), deciding the
  // form and picture size from the first.
  const uint8_t* read_cinepak(const SampleEntry& row);
  // Reads the picture of a raw-video FILM (rows top first, R G B), refusing
  // a frame shorter than its picture.
  const uint8_t* read_raw(const SampleEntry& row);
  // Reads and decodes a Cinepak frame over the picture before; returns the
  // picture (decoder->rgb()). A damaged frame is decoded as far as it goes and
  // counted; `frame_number` counts from 0.
  const uint8_t* decode(const SampleEntry& row, int32_t frame_number);
  // Reads a Cinepak frame and readies the decoder (the picture size is known
  // after it), for decode_into().
  const uint8_t* read_for_decoding(const SampleEntry& row);
  // Decodes the frame read_for_decoding() gave into `target` as the picture
  // `previous` would become (both decoder->picture_bytes() in its layout),
  // counting a damaged frame as decode() does.
  void decode_into(const uint8_t* frame, const SampleEntry& row, int32_t frame_number, uint8_t* target,
                   const uint8_t* previous);

  FilmFile& film;
  int64_t movie_bytes = -1;  // size of the movie file, the bound of every frame read; -1: not asked yet
  CinepakFrameForm form = {};
  bool form_decided = false;
  bool avi_pictures = false;                // the decoder paints the AVI's pictures (B G R, bottom-up)
  std::unique_ptr<CinepakDecoder> decoder;  // once the picture size is known
  int32_t damaged_frames = 0;
  int32_t first_damaged = 0;  // counted from 1

 private:
  void start_decoder();
};

}  // namespace kestrel
