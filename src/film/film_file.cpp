#include "film/film_file.h"

#include <cstdio>

#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kVersion109 = fourcc("1.09");
constexpr int32_t kFdscMark = fourcc("FDSC");
constexpr int32_t kCvidMark = fourcc("cvid");
constexpr int32_t kRawMark = fourcc("raw ");
constexpr int32_t kNoCodec = 0;
constexpr int32_t kStabMark = fourcc("STAB");
constexpr int32_t kRowBytes = 16;
constexpr int32_t kRawDepth = 24;
// 8192 x 8192 at 3 bytes: far beyond the picture of any disc's movie.
constexpr int32_t kLargestRawSide = 8192;
constexpr int64_t kLargestRawPicture = int64_t{192} << 20;

// The FILM of 3DO games: version 0 and a description of 20 bytes (mark,
// length, codec, height, width) with no sound fields; its sound is fixed.
constexpr int32_t k3doVersion = 0;
constexpr int32_t k3doDescriptionBytes = 20;
constexpr int32_t k3doSoundChannels = 1;
constexpr int32_t k3doSoundBits = 8;
constexpr int32_t k3doSoundRate = 22050;

// Where the fields lie, for the quiet look at the header that tells a FILM
// of sound alone.
constexpr int32_t kHeadBytes = 64;
constexpr int32_t kVersionAt = 8;
constexpr int32_t kDescriptionLengthAt = 20;
constexpr int32_t kCodecAt = 24;
constexpr int32_t kChannelsAt = 37;
constexpr int32_t kRowCountAt = 60;
constexpr int32_t kTableAt = 64;
constexpr int32_t k3doRowCountAt = 48;
constexpr int32_t k3doTableAt = 52;
constexpr int32_t kRowInfoAt = 8;
constexpr int32_t kRowsAtOnce = 256;

constexpr const char* kNotFilm = "FILM not found: this is not Cinepak";
constexpr const char* kNoFdsc = "FDSC not found: this is not Cinepak";
constexpr const char* kNoCvid = "cvid not found: this is not Cinepak";
constexpr const char* kNoStab = "STAB not found: this is not Cinepak";
constexpr const char* kBadTimescale = "timescale is not positive: cannot time this movie";
constexpr const char* kEmptySoundFrame = "sound sample frame of 0 bytes: cannot use this sound";
constexpr const char* kNoSoundRate = "sound rate of 0 Hz: cannot use this sound";
constexpr const char* kBadRawSize = "raw video picture size out of range: this movie is damaged";
constexpr const char* kBadRawDepth = "raw video of a depth other than 24 bits: only 24-bit RGB can be converted";

int32_t read_byte(ByteSource& stream) {
  uint8_t b;
  read_exact(stream, &b, 1);
  return b;
}

int32_t be32_at(const uint8_t* b) {
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

FilmVideo video_of(int32_t codec, bool marked) {
  if (codec == kCvidMark) return FilmVideo::Cinepak;
  if (codec == kRawMark) return FilmVideo::RawRgb;
  if (codec == kNoCodec) return FilmVideo::None;
  if (marked) fatal_error(kNoCvid);
  return FilmVideo::Cinepak;
}

// What the first `rows` rows of the table at `at` hold, as far as the file
// holds them.
struct RowKinds {
  bool video = false;
  bool sound = false;
};

RowKinds row_kinds(ByteSource& input, int64_t at, int64_t rows) {
  RowKinds kinds;
  if (!input.seek(at)) return kinds;
  uint8_t block[kRowsAtOnce * kRowBytes];
  for (int64_t left = rows; left > 0 && !kinds.video;) {
    const int64_t wanted = left < kRowsAtOnce ? left : kRowsAtOnce;
    const size_t got = input.read(block, static_cast<size_t>(wanted * kRowBytes)) / kRowBytes;
    for (size_t r = 0; r < got; ++r) {
      const bool sound = be32_at(block + r * kRowBytes + kRowInfoAt) == kSoundSampleInfo;
      kinds.sound = kinds.sound || sound;
      kinds.video = kinds.video || !sound;
    }
    if (got < static_cast<size_t>(wanted)) break;
    left -= wanted;
  }
  return kinds;
}

bool sound_only_head(ByteSource& input, const uint8_t* head, int32_t magic) {
  const int32_t version = be32_at(head + kVersionAt);
  const bool marked = magic == kFilmMagic;
  if (!marked && version != kVersion109) return false;
  const bool three_do = marked && version == k3doVersion && be32_at(head + kDescriptionLengthAt) == k3doDescriptionBytes;
  const bool sound = three_do || head[kChannelsAt] != 0;
  if (!sound) return false;
  // Sound rows it must have: a table of no rows is a damaged movie.
  const int32_t rows = be32_at(head + (three_do ? k3doRowCountAt : kRowCountAt));
  if (rows <= 0) return false;
  const RowKinds kinds = row_kinds(input, three_do ? k3doTableAt : kTableAt, rows);
  return kinds.sound && (!kinds.video || be32_at(head + kCodecAt) == kNoCodec);
}

}  // namespace

bool film_sound_only(ByteSource& input, int32_t magic) {
  const int64_t here = input.tell();
  uint8_t head[kHeadBytes] = {};
  const bool whole = input.seek(0) && input.read(head, kHeadBytes) == kHeadBytes;
  const bool sound_only = whole && sound_only_head(input, head, magic);
  input.clear_error();
  input.seek(here);
  return sound_only;
}

// The description: codec, picture size and depth, and the sound fields,
// which the 3DO form does not have.
void FilmFile::read_description(bool marked) {
  ByteSource& input = *stream;
  const int32_t description_length = read_be32(input);
  const int32_t codec = read_be32(input);
  three_do = marked && version == k3doVersion && description_length == k3doDescriptionBytes;
  video = video_of(codec, marked);
  // A FILM without a codec holds sound alone: it is no movie.
  if (video == FilmVideo::None && !as_sound) fatal_error(kNoCvid);
  height = read_be32(input);
  width = read_be32(input);
  if (three_do) {
    depth = kRawDepth;
    sound_channels = k3doSoundChannels;
    sound_bits = k3doSoundBits;
    sound_compression = 0;
    sound_rate = k3doSoundRate;
    return;
  }
  depth = read_byte(input);
  sound_channels = read_byte(input);
  sound_bits = read_byte(input);
  sound_compression = read_byte(input);
  sound_rate = read_be16(input);
  skip_bytes(input, 6);
  if (video == FilmVideo::RawRgb && !as_sound) check_raw_picture();

}

// Raw pictures are read whole: their size is refused before any memory is
// set aside for one when no real movie has it.
void FilmFile::check_raw_picture() const {
  if (depth != kRawDepth) fatal_error(kBadRawDepth);
  if (width < 1 || height < 1 || width > kLargestRawSide || height > kLargestRawSide ||
      int64_t{width} * height * (kRawDepth / 8) > kLargestRawPicture)
    fatal_error(kBadRawSize);
}

// The first part of the description line: the form, the picture and the
// sound; a FILM read for its sound describes the sound alone.
void FilmFile::describe_streams(bool adx_sound, bool pcm_sound) const {
  Console& text = *console;
  const char* form = as_sound                       ? "SEGA Saturn FILM sound, "
                     : three_do                     ? "3DO FILM Cinepak, "
                     : video == FilmVideo::RawRgb   ? "SEGA Saturn FILM raw RGB, "
                                                    : "SEGA Saturn Cinepak, ";
  text.print("%s", form);
  if (!as_sound && (adx_sound || pcm_sound)) text.print("%dx%d(%d), ", width, height, depth);
  if (adx_sound) {
    text.print("%s ADX %dHz, ", sound_channels == 2 ? "Stereo" : "Monaural", sound_rate);
  } else if (pcm_sound) {
    text.print("%s %dbits %dHz, ", sound_channels == 2 ? "Stereo" : "Monaural", sound_bits, sound_rate);
  } else {
    text.print("Noaudio, ");
  }
}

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
  version = read_be32(input);
  skip_bytes(input, 4);  // reserved
  if (read_be32(input) != kFdscMark && marked) fatal_error(kNoFdsc);
  read_description(marked);

  // ADX sound is timed by its own header, which the audio source reads; the
  // PCM fields of the description do not apply to it.
  const bool adx_sound = sound_channels != 0 && sound_compression == kFilmSoundAdx;
  const bool pcm_sound = sound_channels != 0 && !adx_sound;
  describe_streams(adx_sound, pcm_sound);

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
  if (!as_sound) {
    text.print("%gfps, %.2fsec\n", frame_rate, seconds);
  } else if (adx_sound) {
    // ADX sound is timed by its own header, which the audio source reads.
    text.print("%d chunks\n", sound_count);
  } else {
    text.print("%.2fsec\n", seconds);
  }

  while (frame_duration > timescale) frame_duration /= 2;
  usec_per_frame = frame_duration * 1000000 / timescale;
}

}  // namespace kestrel
