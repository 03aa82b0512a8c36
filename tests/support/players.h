// Drives real players over kestrel's AVI files: ffmpeg makes FILM movies and
// decodes pictures and sound, ffprobe reports streams and packets, GStreamer
// plays a file to its end. Every external run has a timeout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace kestrel::test {

constexpr int kPlayerTimeoutSeconds = 60;

// A FILM movie made by ffmpeg's FILM muxer: the first `seconds` of the
// Cinepak picture of `picture_source` (another FILM movie), copied, and, when
// `bits` is not 0, a sound track of distinct tones per channel (440 Hz at half
// scale first, 660 Hz at 0.3 second) stored as the muxer stores PCM: planar
// big-endian 16-bit or planar signed 8-bit.
ProcessResult make_film_movie(const std::string& picture_source, const std::string& out, double seconds, int bits,
                              int channels, int rate);

// What ffprobe says about one stream.
struct ProbedStream {
  std::string type;   // "video" or "audio"
  std::string codec;
  int width = 0;
  int height = 0;
  int rate = 0;
  int channels = 0;
};

struct Probe {
  ProcessResult run;
  std::vector<ProbedStream> streams;
};
Probe probe_streams(const std::string& file);

struct ProbedPacket {
  int64_t pts = 0;
  int64_t duration = 0;
  int64_t size = 0;
};

// The sound stream's packets, pts and duration in the stream's time base.
struct PacketProbe {
  ProcessResult run;
  std::string time_base;  // as "num/den"
  std::vector<ProbedPacket> packets;
};
PacketProbe probe_sound_packets(const std::string& file);

// `ffmpeg -v error -i file -f null -`: every stream decoded, errors only.
ProcessResult ffmpeg_decode_all(const std::string& file);

// One ffmpeg decoding run: an MD5 per picture (as RGB24) with its pts in the
// stream's time base, every picture the demuxer hands out kept (no frame-rate
// conversion), and, when `sound_format` ("s16le" or "u8") is given, the first
// sound stream as interleaved raw samples in that form; with `width` given,
// also every picture's RGB24 bytes.
struct Decoded {
  ProcessResult run;
  std::vector<std::string> hashes;
  std::vector<int64_t> pts;
  Bytes sound;
  std::vector<Bytes> pictures;
};
Decoded decode_movie(const std::string& file, const std::string& sound_format, const std::string& scratch_dir,
                     int width = 0, int height = 0);

// `all` cut into pieces of `size` bytes.
std::vector<Bytes> split_pictures(const Bytes& all, size_t size);

// Runs of equal consecutive entries reduced to one.
template <typename T>
std::vector<T> collapse_repeats(const std::vector<T>& items) {
  std::vector<T> runs;
  for (const T& item : items) {
    if (runs.empty() || !(runs.back() == item)) runs.push_back(item);
  }
  return runs;
}

// The first sound stream decoded to interleaved samples in the given raw
// format ("s16le" or "u8"), as bytes.
struct DecodedSound {
  ProcessResult run;
  Bytes bytes;
};
DecodedSound decode_sound(const std::string& file, const std::string& format, const std::string& scratch);
std::vector<int16_t> s16_samples(const Bytes& bytes);
// Stereo samples with the two channels of every frame exchanged.
std::vector<int16_t> swap_channels(const std::vector<int16_t>& samples);

// Decodes XA-ADPCM blocks the way kestrel decodes them: prediction
// with weights in 1/256 divided with truncation toward zero (ffmpeg rounds
// instead, so its samples stray by a unit or so). Stereo takes even units
// left, odd units right.
std::vector<int16_t> decode_xa_blocks(const Bytes& blocks, int channels);

// A GStreamer run through avidemux, a queue and avdec_cinepak for the video
// and, when there is sound, a queue and decodebin for it; pictures are stored
// as RGB, sound as interleaved samples.
struct GstPlay {
  ProcessResult run;
  std::vector<Bytes> pictures;
  Bytes sound;
};
// `sound_format` is the GStreamer raw format the sound is stored in ("S16LE"
// or "U8"); empty for a file without sound.
GstPlay gst_play(const std::string& file, const std::string& sound_format, int width, int height,
                 const std::string& scratch_dir);

}  // namespace kestrel::test
