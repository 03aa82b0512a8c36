#include "film/film_file.h"

#include <cstdio>

#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kVersion109 = fourcc("1.09");
constexpr int32_t kFdscMark = fourcc("FDSC");
constexpr int32_t kCvidMark = fourcc("cvid");
constexpr int32_t kStabMark = fourcc("STAB");
constexpr int32_t kRowBytes = 16;

constexpr const char* kNotFilm = "FILM not found: this is not Cinepak";
constexpr const char* kNoFdsc = "FDSC not found: this is not Cinepak";
constexpr const char* kNoCvid = "cvid not found: this is not Cinepak";
constexpr const char* kNoStab = "STAB not found: this is not Cinepak";
constexpr const char* kBadTimescale = "timescale is not positive: cannot time this movie";
constexpr const char* kEmptySoundFrame = "sound sample frame of 0 bytes: cannot use this sound";
constexpr const char* kNoSoundRate = "sound rate of 0 Hz: cannot use this sound";

int32_t read_byte(ByteSource& stream) {
  uint8_t b;
  read_exact(stream, &b, 1);
  return b;
}

}  // namespace

void FilmFile::read_header(int32_t magic) {
  ByteSource& input = *stream;
  Console& text = *console;
  const bool marked = magic == kFilmMagic;
  if (!marked) {
    skip_bytes(input, 4);
    if (read_be32(input) != kVersion109) fatal_error(kNotFilm);
    seek_to(input, 4);
  }
  const int32_t header_length = read_be32(input);
  skip_bytes(input, 4);  // version
  skip_bytes(input, 4);  // reserved
  if (read_be32(input) != kFdscMark && marked) fatal_error(kNoFdsc);
  skip_bytes(input, 4);  // length of the input description
  if (read_be32(input) != kCvidMark && marked) fatal_error(kNoCvid);
  height = read_be32(input);
  width = read_be32(input);
  depth = read_byte(input);
  sound_channels = read_byte(input);
  sound_bits = read_byte(input);
  sound_compression = read_byte(input);
  sound_rate = read_be16(input);
  skip_bytes(input, 6);

  // ADX sound is timed by its own header, which the audio source reads; the
  // PCM fields of the description do not apply to it.
  const bool adx_sound = sound_channels != 0 && sound_compression == kFilmSoundAdx;
  const bool pcm_sound = sound_channels != 0 && !adx_sound;
  text.print("SEGA Saturn Cinepak, ");
  if (adx_sound) {
    text.print("%dx%d(%d), %s ADX %dHz, ", width, height, depth, sound_channels == 2 ? "Stereo" : "Monaural",
                sound_rate);
  } else if (pcm_sound) {
    text.print("%dx%d(%d), %s %dbits %dHz, ", width, height, depth,
                sound_channels == 2 ? "Stereo" : "Monaural", sound_bits, sound_rate);
  } else {
    text.print("Noaudio, ");
  }

  if (read_be32(input) != kStabMark && marked) fatal_error(kNoStab);
  skip_bytes(input, 4);
  timescale = read_be32(input);
  const int32_t rows = read_be32(input);
  if (timescale <= 0) fatal_error(kBadTimescale);
  const int32_t sound_frame_bytes = sound_channels * sound_bits / 8;
  if (pcm_sound && sound_frame_bytes == 0) fatal_error(kEmptySoundFrame);
  if (pcm_sound && sound_rate == 0) fatal_error(kNoSoundRate);

  const int32_t capacity = rows > 0 ? rows : 0;
  if (static_cast<int64_t>(capacity) * kRowBytes > stream_length(input) - input.tell()) fatal_error(kReadError);
  // Each table has room for every row, but only the rows of its kind are
  // filled: the rest is never touched and takes no memory.
  video_samples = std::make_unique_for_overwrite<SampleEntry[]>(static_cast<size_t>(capacity));
  sound_samples = std::make_unique_for_overwrite<SampleEntry[]>(static_cast<size_t>(capacity));
  frame_count = 0;
  int64_t sound_bytes = 0;
  int64_t video_ticks = 0;

  for (int32_t i = 0; i < capacity; ++i) {
    SampleEntry row;
    row.offset = static_cast<int32_t>(static_cast<uint32_t>(read_be32(input)) + static_cast<uint32_t>(header_length));
    row.length = read_be32(input);
    row.info = read_be32(input);
    row.duration = read_be32(input);
    if (row.info == kSoundSampleInfo) {
      sound_samples[static_cast<size_t>(sound_count++)] = row;
      sound_bytes += row.length;
    } else {
      if (row.duration > 0 && row.duration < frame_duration) frame_duration = row.duration;
      video_samples[static_cast<size_t>(video_count++)] = row;
      ++frame_count;
      video_ticks += row.duration;
    }
  }

  const double frame_rate = static_cast<double>(timescale) / frame_duration;
  double seconds;
  if (pcm_sound) {
    const int64_t sound_frames = sound_bytes / sound_frame_bytes;
    seconds = static_cast<double>(sound_frames) / sound_rate;
  } else {
    seconds = static_cast<double>(video_ticks) / timescale;
  }
  text.print("%gfps, %.2fsec\n", frame_rate, seconds);

  while (frame_duration > timescale) frame_duration /= 2;
  usec_per_frame = frame_duration * 1000000 / timescale;
}

}  // namespace kestrel
