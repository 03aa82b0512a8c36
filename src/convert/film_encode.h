// Back to the Saturn, encoded: an AVI of uncompressed pictures (what editors
// export) becomes the Cinepak frames of a FILM, at a rate that leaves room
// for the sound, in the form the Saturn's player takes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "avi/avi_reader.h"
#include "cinepak/cinepak_stream.h"
#include "cinepak/raw_pictures.h"
#include "convert/film_job.h"
#include "io/byte_source.h"

namespace kestrel {

// True when the AVI's video is uncompressed in a layout the encoder takes
// (BI_RGB 24 or 32-bit, UYVY, YUY2, I420, YV12).
bool avi_video_encodable(const AviVideoFormat& video);

// The AVI's pictures on their way into Cinepak frames.
struct AviEncoding {
  // Refuses (one line) a picture the Saturn cannot show: sides not multiples
  // of 8, more than 320x240 in area, more than 30 frames a second.
  AviEncoding(const AviMovie& avi, double frames_per_second, const EncoderOptions& options, int32_t threads);

  // Sets the rate control once the sound's share is known (bytes a second
  // of the stored sound; 0 without sound); refuses a rate the sound fills.
  void share_rate(double sound_bytes_per_second);
  // Frame i, encoded (called for i = 0, 1, ... in order).
  FilmFrameOut frame(ByteSource& input, int32_t i);

  const AviMovie& avi;
  RawPictureLayout layout = RawPictureLayout::Bgr24;
  int32_t width = 0;
  int32_t height = 0;
  bool bottom_up = false;
  int64_t picture_bytes = 0;
  double frames_per_second = 0.0;
  EncoderOptions options;
  int32_t threads = 1;
  std::unique_ptr<CinepakStream> stream;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> rgb;
};

}  // namespace kestrel
