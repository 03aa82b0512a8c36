// The way back: a RIFF AVI read for its video and sound streams, for the jobs
// that make a FILM of it (a copy of its Cinepak frames, or an encoding of its
// uncompressed pictures). The reader delivers the frames of any codec; which
// codecs a job takes is the job's own refusal.
//
// What it reads: the header list (avih, and for each stream strh and strf),
// the movie data of the RIFF "AVI " and of every OpenDML "AVIX" part, and an
// index: OpenDML's (indx and its ix## chunks) where the file has AVIX parts or
// no idx1, else idx1. An index that is missing, or whose entries do not lead
// to chunks of the code and size they say, is replaced by a walk through the
// movie data. Every size read from the file is checked against the file and
// the chunk around it before it is used; a file that ends inside a chunk it
// announces is refused as cut short.
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_source.h"

namespace kestrel {

// A four-character code as a RIFF file stores it, read as a little-endian
// 32-bit value (biCompression, fccHandler): riff_code("cvid").
constexpr uint32_t riff_code(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | (uint32_t(uint8_t(code[1])) << 8) | (uint32_t(uint8_t(code[2])) << 16) |
         (uint32_t(uint8_t(code[3])) << 24);
}

inline constexpr uint32_t kBiRgbCompression = 0;
inline constexpr uint32_t kBiBitfieldsCompression = 3;
inline constexpr uint32_t kCinepakCompression = riff_code("cvid");
inline constexpr uint16_t kWaveFormatPcmTag = 1;
inline constexpr uint16_t kWaveFormatExtensibleTag = 0xFFFE;

// The video stream: its stream header (strh) and its BITMAPINFOHEADER (strf).
struct AviVideoFormat {
  uint32_t handler = 0;      // fccHandler, riff_code() form
  uint32_t compression = 0;  // biCompression: kBiRgbCompression, kCinepakCompression, riff_code("UYVY"), ...
  int32_t bit_count = 0;     // biBitCount
  int32_t width = 0;         // biWidth
  int32_t height = 0;        // biHeight with its sign: negative for rows top-down
  int32_t planes = 0;
  uint32_t image_size = 0;   // biSizeImage
  uint32_t rate = 0;         // dwRate and dwScale: a frame lasts scale / rate seconds
  uint32_t scale = 0;
  uint32_t length = 0;       // dwLength, frames as the stream header counts them
  uint32_t usec_per_frame = 0;  // the main header's dwMicroSecPerFrame
};

// The sound stream: its stream header and its WAVEFORMATEX, whole.
struct AviSoundFormat {
  uint16_t format_tag = 0;  // wFormatTag (1: PCM; 0xFFFE: extensible, its sub-format in `record`)
  uint16_t channels = 0;
  uint32_t samples_per_sec = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  std::vector<uint8_t> record;  // the strf chunk's bytes as stored
  uint32_t rate = 0;            // strh dwRate, dwScale and dwSampleSize
  uint32_t scale = 0;
  uint32_t sample_size = 0;
};

// One picture of the video stream, in the order of the index: its chunk's
// data (offset of the first byte behind the chunk header, size), whether the
// index marks it a key frame, and for how many frame periods it stays: the
// index's entries for one chunk in a row (the way a picture is held), with
// the chunks of no bytes that follow it (a dropped frame keeps the picture
// before it on screen).
struct AviFrame {
  int64_t offset = 0;
  uint32_t size = 0;
  uint32_t repeats = 1;
  bool key = false;
};

// One chunk of the sound stream, in order (chunks of no bytes are left out).
struct AviChunkRef {
  int64_t offset = 0;  // the data, behind the chunk header
  uint32_t size = 0;
};

enum class AviIndexKind { Idx1, OpenDml, Scan };

struct AviMovie {
  bool has_video = false;
  bool has_sound = false;
  AviVideoFormat video;
  AviSoundFormat sound;
  std::vector<AviFrame> frames;
  std::vector<AviChunkRef> sound_chunks;
  AviIndexKind index = AviIndexKind::Scan;
  // False when the frames come from a walk through the movie data, which
  // says nothing of key frames: each frame's own bytes must tell.
  bool keys_known = false;
  int64_t file_size = 0;
};

// True when the first twelve bytes read "RIFF", a size and "AVI ".
bool avi_lead(const uint8_t* twelve);

// Reads the headers and the index of the AVI on `input` (any position). A
// file that is no AVI, that is cut short, or whose headers are damaged ends
// the conversion with one line (fatal_error). An AVI without a video stream is
// read as one (has_video false): the job decides.
AviMovie read_avi(ByteSource& input);

}  // namespace kestrel
