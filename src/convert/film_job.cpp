/*
 * Builds a Saturn FILM from the video of an AVI or a FILM, with that video's own sound, a new
 * sound file, or no sound. convert_to_film opens the video side, which copies Cinepak frames,
 * encodes uncompressed pictures, or keeps a FILM's chunks byte for byte. It then builds a
 * FilmSoundInput, which either delivers all the sound in one pass or pulls a known number of
 * frames on demand. write_film_movie writes each frame after the sound due before it into a
 * temporary file, and renames that file onto the output only at the end. The frame and sound
 * lambdas hold references to the Conversion, the VideoSide and the AudioSource, so all of them
 * must outlive the writing.
 */
#include "convert/film_job.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>

#include "convert/film_encode.h"
#include "convert/film_timing.h"
#include "convert/job.h"
#include "film/film_file.h"
#include "io/file_names.h"
#include "io/strict_io.h"
#include "io/window_reader.h"

namespace kestrel {

namespace {

// The first bytes read from an input for avi_lead to judge.
constexpr int32_t kLeadBytes = 12;
constexpr int32_t kRowBytes = 16;
// The original FILM's sample table is read directly: rows of kRowBytes from byte kTableAt, each
// row with its info word kRowInfoAt bytes in.
constexpr int32_t kTableAt = 64;
constexpr int32_t kRowInfoAt = 8;
constexpr int32_t kLargestSide = 65535;
constexpr int32_t kCinepakLargestFrame = 0xFFFFFF;
constexpr int32_t kSaturnFastestSound = 44100;
constexpr int32_t kSoundPieceFrames = 16384;
// A table row whose info word has this bit set is not a key frame (see open_film_video's frame).
constexpr uint32_t kNotKeyFrame = 0x80000000u;
// Bit 0 of a Cinepak frame's first byte is tested when the AVI gives no key flags; a set bit means
// not a key frame.
constexpr uint8_t kCinepakInterFlag = 0x01;
constexpr double kMaxDelaySeconds = 86400.0;
// The largest int32: the cap for a first duration lengthened by a delay.
constexpr double kLongestDuration = 2147483647.0;
constexpr size_t kOutputBufferBytes = 64 * 1024;
// WAVE_FORMAT_EXTENSIBLE: the sub-format's tag opens its GUID, at byte 24.
constexpr size_t kSubFormatAt = 24;

constexpr const char* kSameFile = "the output is one of the input files: refusing to overwrite it";
constexpr const char* kBadDelay = "delay out of range: give a number of seconds";
constexpr const char* kFilmFromWhat =
    "a FILM is made from an AVI (kestrel MOVIE.avi OUT.cpk) or from a movie and new sound (kestrel VIDEO SOUND "
    "OUT.cpk)";
constexpr const char* kNoVideo = "this AVI holds no video stream";
constexpr const char* kNoFrames = "this AVI holds no video frames";
constexpr const char* kPictureRange = "AVI picture size out of range: this movie is damaged";
constexpr const char* kFrameTooLarge = "video frame too large for a Cinepak frame: this movie is damaged";
constexpr const char* kThreeDo = "a 3DO FILM cannot become a Saturn FILM";
constexpr const char* kNoPicture = "this FILM holds no picture: name a movie as the video";
constexpr const char* kMsAdpcmIsForAvi = "-msadpcm is for the sound of an AVI: a FILM stores PCM or CRI ADX (-adx)";
constexpr const char* kCannotPlace = "cannot put the FILM in place: ";
constexpr const char* kCannotCreate = "cannot make the FILM beside the output";
constexpr const char* kEncoderOptionsUnused =
    "--rate, --keyint and --blocks set the Cinepak encoder, for an AVI of uncompressed pictures; this video is copied as it is";
// The description's depth of a FILM kestrel encodes: 24-bit colour.
constexpr int32_t kEncodedDepth = 24;

// Reads four bytes big-endian: 00 00 01 02 gives 258.
int32_t be32_at(const uint8_t* b) {
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

// An empty name never matches, so a job without a sound file does not compare the output with it.
bool same_file(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && kestrel::same_file(a.c_str(), b.c_str());
}

// The output file under a temporary name beside it, removed unless it is put
// in place.
struct TemporaryOutput {
  std::string name;
  std::string final_name;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kOutputBufferBytes);
  FileHandle stream;
  // Set only once the rename has succeeded; from then on the destructor keeps the file.
  bool placed = false;

  // The file is written under a temporary name, so an output that already exists is untouched
  // until place succeeds.
  explicit TemporaryOutput(const std::string& output) : name(temporary_name(output)), final_name(output) {
    stream.reset(open_file(name.c_str(), "wb"));
    if (stream == nullptr) fatal_error(kCannotCreate);
    std::setvbuf(stream.get(), buffer.get(), _IOFBF, kOutputBufferBytes);
  }
  // The stream is closed before the file is removed. Errors from either step are ignored, because
  // this also runs on the way out of a failure.
  ~TemporaryOutput() {
    stream.reset();
    std::error_code ignored;
    if (!placed) std::filesystem::remove(file_path(name), ignored);
  }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // fclose hands over the last buffered bytes, so its failure is a failed write. placed is set
  // last, so a failed rename still lets the destructor remove the temporary file.
  void place() {
    if (std::fclose(stream.release()) != 0) fatal_error(kWriteError);
    std::error_code error;
    std::filesystem::rename(file_path(name), file_path(final_name), error);
    if (error) fatal_error((std::string(kCannotPlace) + error.message()).c_str());
    placed = true;
  }
};

// A frame of the AVI through the window: in place where it lies in one run
// in it, else read into `spare`.
const uint8_t* read_piece(ByteSource& input, WindowReader& window, int64_t offset, uint32_t size,
                          std::vector<uint8_t>& spare) {
  // The size is checked before spare grows, so a damaged size cannot make a huge allocation. spare
  // only ever grows.
  if (size > static_cast<uint32_t>(kCinepakLargestFrame)) fatal_error(kFrameTooLarge);
  if (spare.size() < size) spare.resize(size);
  // The returned pointer is into the window or into spare, and a later read through either may
  // move or overwrite those bytes.
  return window.view_at(input, offset, spare.data(), static_cast<int32_t>(size));
}

// Every count other than 2 is printed as Monaural.
const char* words_of_channels(int32_t channels) { return channels == 2 ? "Stereo" : "Monaural"; }

// The sound of an AVI as PCM the FILM can store: its refusal, or null.
const char* avi_sound_refusal(const AviSoundFormat& s) {
  // For WAVE_FORMAT_EXTENSIBLE, the real tag is the two little-endian bytes at offset 24 of the
  // format record, which must then hold at least 26 bytes; bytes 01 00 give tag 1. Any other
  // record keeps its own tag.
  uint16_t tag = s.format_tag;
  if (tag == kWaveFormatExtensibleTag && s.record.size() >= kSubFormatAt + 2)
    tag = static_cast<uint16_t>(s.record[kSubFormatAt] | s.record[kSubFormatAt + 1] << 8);
  return saturn_sound_refusal(tag, s.channels, s.bits_per_sample, static_cast<int32_t>(s.samples_per_sec));
}

// The video of the job: an AVI's Cinepak frames, or a FILM's chunks.
struct VideoSide {
  AviMovie avi;
  std::unique_ptr<FilmFile> film;
  // Set only by open_avi_video; open_film_video fills film instead.
  bool from_avi = false;
  FilmMovie movie;
  FilmSoundForm original;  // the movie's own sound as stored; channels 0: none
  // One spare buffer shared by every frame read, so a frame's bytes last only until the next frame
  // is read.
  std::vector<uint8_t> frame_bytes;
  std::unique_ptr<AviEncoding> encoding;  // an AVI of uncompressed pictures
  // The AVI's frames and its own sound chunks, read a little apart through
  // one window of the file.
  WindowReader window;
  // pull_avi_sound's place in the sound: sound_chunk and sound_within let each pull resume in the
  // middle of a chunk, where the last pull stopped.
  std::vector<uint8_t> sound_bytes;
  size_t sound_chunk = 0;   // the sound chunk read next
  uint32_t sound_within = 0;  // bytes of it read
};

// Prints one line about the AVI. The frames a second are timescale / period_ticks, for example
// 30000 / 1001. The length is the sum of the durations over the timescale, unless the AVI has
// sound with a block size and a rate; then it is bytes / block_align / rate. For example, 1764000
// bytes in 4-byte blocks at 44100 Hz gives 10 s.
void describe_avi(const AviMovie& avi, const FilmTiming& timing, Console& console) {
  console.print("RIFF AVI %s, %dx%d, ", avi_codec_name(avi.video.compression).c_str(), avi.video.width,
                std::abs(avi.video.height));
  if (avi.has_sound) {
    console.print("%s %dbits %uHz, ", words_of_channels(avi.sound.channels), avi.sound.bits_per_sample,
                  avi.sound.samples_per_sec);
  } else {
    console.print("Noaudio, ");
  }
  // The length: the sound's where there is sound, as for a FILM.
  int64_t ticks = 0;
  for (const int32_t d : timing.durations) ticks += d;
  double seconds = static_cast<double>(ticks) / timing.timescale;
  if (avi.has_sound && avi.sound.block_align > 0 && avi.sound.samples_per_sec > 0) {
    int64_t bytes = 0;
    for (const AviChunkRef& chunk : avi.sound_chunks) bytes += chunk.size;
    seconds = static_cast<double>(bytes / avi.sound.block_align) / avi.sound.samples_per_sec;
  }
  console.print("%gfps, %.2fsec\n", static_cast<double>(timing.timescale) / timing.period_ticks, seconds);
}

// An AVI whose Cinepak frames are copied.
void open_avi_video(Conversion& c, VideoSide& side, bool own_sound, bool adx, Console& console) {
  side.from_avi = true;
  side.avi = read_avi(c.input);
  const AviMovie& avi = side.avi;
  if (!avi.has_video) fatal_error(kNoVideo);
  FilmTiming timing = film_timing_of(avi);
  describe_avi(avi, timing, console);
  const bool encode = avi_video_encodable(avi.video);
  // Cinepak is copied and the encodable layouts are encoded; everything else is refused here, with
  // its bit count named for BI_RGB.
  if (avi.video.compression != kCinepakCompression && !encode) {
    const std::string refusal = "the AVI's video is " + avi_codec_name(avi.video.compression) +
                                (avi.video.compression == kBiRgbCompression ? " of " + std::to_string(avi.video.bit_count) + " bits" : "") +
                                ": a FILM takes Cinepak (copied) or uncompressed pictures (encoded: RGB of 24 or 32 "
                                "bits, UYVY, YUY2, I420, YV12)";
    fatal_error(refusal.c_str());
  }
  // The encoder options are refused unless the pictures are encoded.
  if (!encode && c.encoder.given) fatal_error(kEncoderOptionsUnused);
  // The width must be 1 to 65535. The height may be negative, but it must not be 0 and its size
  // must be at most 65535.
  if (avi.video.width <= 0 || avi.video.width > kLargestSide || avi.video.height == 0 ||
      std::abs(avi.video.height) > kLargestSide)
    fatal_error(kPictureRange);
  if (avi.frames.empty()) fatal_error(kNoFrames);
  // original is filled only for a sound that the FILM can store. Any other sound leaves channels
  // at 0, and avi_own_sound refuses it later when the AVI's own sound is used.
  if (avi.has_sound && avi_sound_refusal(avi.sound) == nullptr) {
    side.original = {avi.sound.channels, avi.sound.bits_per_sample, static_cast<int32_t>(avi.sound.samples_per_sec), false};
    // kestrel's own AVI with its own sound: durations that give it back.
    if (own_sound && !adx && timing.from_microseconds)
      fit_durations_to_layout(avi, avi.sound.block_align, static_cast<int32_t>(avi.sound.samples_per_sec), timing);
  }
  FilmDescription& d = side.movie.description;
  d.codec = kFilmCinepakCodec;
  d.width = avi.video.width;
  d.height = std::abs(avi.video.height);
  // The AVI's bit count, which the encoding branch replaces with 24.
  d.depth = avi.video.bit_count;
  d.timescale = timing.timescale;
  side.movie.durations = std::move(timing.durations);
  if (encode) {
    side.encoding = std::make_unique<AviEncoding>(avi, static_cast<double>(timing.timescale) / timing.period_ticks,
                                                  c.encoder, c.threads);
    d.depth = kEncodedDepth;
    // The lambdas capture c and side by reference; convert_to_film holds both until
    // write_film_movie has taken the last frame.
    side.movie.frame = [&c, &side](int32_t i) { return side.encoding->frame(c.input, i); };
    return;
  }
  // Copied Cinepak frames are read in order, one after another, so the window reads large pieces.
  side.window.widen();
  side.movie.frame = [&c, &side](int32_t i) {
    const AviFrame& frame = side.avi.frames[static_cast<size_t>(i)];
    const uint8_t* bytes = read_piece(c.input, side.window, frame.offset, frame.size, side.frame_bytes);
    // Without an index the frame's own flag byte tells a key frame.
    const bool key = side.avi.keys_known ? frame.key : frame.size > 0 && (bytes[0] & kCinepakInterFlag) == 0;
    return FilmFrameOut{bytes, static_cast<int32_t>(frame.size), key, FilmFrameForm::Standard};
  };
}

// The kinds of the original table's rows, in its order.
std::vector<bool> table_kinds(ByteSource& input, int32_t rows) {
  // Returns one flag per table row, true where the row's info word marks sound; if rows <= 0
  // nothing is read. It moves the input to the table and leaves it after the last row read.
  std::vector<bool> kinds;
  if (rows <= 0) return kinds;
  kinds.reserve(static_cast<size_t>(rows));
  uint8_t row[kRowBytes];
  seek_to(input, kTableAt);
  for (int32_t r = 0; r < rows; ++r) {
    read_exact(input, row, kRowBytes);
    kinds.push_back(be32_at(row + kRowInfoAt) == kSoundSampleInfo);
  }
  return kinds;
}

// A FILM whose video chunks are kept byte for byte, with their durations,
// key flags and time base.
void open_film_video(Conversion& c, VideoSide& side, int32_t magic, Console& console) {
  if (c.encoder.given) fatal_error(kEncoderOptionsUnused);
  side.film = std::make_unique<FilmFile>(c.input, console);
  FilmFile& film = *side.film;
  film.read_header(magic);
  // A 3DO FILM is refused.
  if (film.three_do) fatal_error(kThreeDo);
  if (film.video == FilmVideo::None || film.video_count == 0) fatal_error(kNoPicture);
  FilmDescription& d = side.movie.description;
  // A raw-RGB FILM keeps its raw codec in the new description; anything else is described as
  // Cinepak.
  d.codec = film.video == FilmVideo::RawRgb ? kFilmRawCodec : kFilmCinepakCodec;
  d.width = film.width;
  d.height = film.height;
  d.depth = film.depth;
  d.timescale = film.timescale;
  for (int32_t i = 0; i < film.video_count; ++i)
    side.movie.durations.push_back(film.video_samples[static_cast<size_t>(i)].duration);
  if (film.sound_channels != 0) {
    const bool adx = film.sound_compression == kFilmSoundAdx;
    // ADX sound is recorded as 16 bits with its adx flag set. The movie's own sample rate is kept,
    // and new_sound then demands the same rate.
    side.original = {film.sound_channels, adx ? 16 : film.sound_bits, film.sound_rate, adx};
    // The original order of video and sound rows, and the sound chunks' lengths. write_film_movie
    // reuses that order only when the new sound plans the same number of chunks.
    side.movie.kept_order = table_kinds(c.input, film.video_count + film.sound_count);
    for (int32_t s = 0; s < film.sound_count; ++s)
      side.movie.kept_sound_lengths.push_back(film.sound_samples[static_cast<size_t>(s)].length);
  }
  // The file's length, against which every row is checked before it is read.
  const int64_t length = stream_length(*film.stream);
  // The chunks are read one after another: in large pieces.
  film.window.widen();
  side.movie.frame = [&side, length](int32_t i) {
    const SampleEntry& row = side.film->video_samples[static_cast<size_t>(i)];
    if (row.length < 0 || row.offset < 0) fatal_error(kReadError);
    // The sum is taken in 64 bits, so an offset near the int32 limit plus its length cannot wrap
    // around and pass the check.
    if (static_cast<int64_t>(row.offset) + row.length > length) fatal_error(kReadError);
    if (side.frame_bytes.size() < static_cast<size_t>(row.length)) side.frame_bytes.resize(static_cast<size_t>(row.length));
    const uint8_t* bytes = side.film->view_at(row.offset, side.frame_bytes.data(), row.length);
    // A row is a key frame when its info word's top bit is clear. The chunk is passed on as Kept,
    // that is unchanged.
    const bool key = (static_cast<uint32_t>(row.info) & kNotKeyFrame) == 0;
    return FilmFrameOut{bytes, row.length, key, FilmFrameForm::Kept};
  };
}

// The sample frames of the AVI's sound chunks, read one after another as
// one run (a frame may be split between two chunks, and a last piece of a
// frame is left out); -1 where a chunk lies beyond the file or is too large,
// which reading them tells.
int64_t avi_sound_frames(Conversion& c, const AviMovie& avi, int32_t frame_bytes) {
  const int64_t length = stream_length(c.input);
  int64_t bytes = 0;
  for (const AviChunkRef& chunk : avi.sound_chunks) {
    if (chunk.size > static_cast<uint32_t>(kCinepakLargestFrame) || chunk.offset < 0 ||
        chunk.offset + int64_t{chunk.size} > length)
      return -1;
    bytes += chunk.size;
  }
  return bytes / frame_bytes;
}

// The next `frames` sample frames of the AVI's sound chunks.
const uint8_t* pull_avi_sound(Conversion& c, VideoSide& side, int32_t frames, int32_t frame_bytes) {
  // The buffer only grows, and each pull overwrites it, so the pointer a pull returns lasts until
  // the next pull.
  const auto wanted = static_cast<size_t>(frames) * static_cast<size_t>(frame_bytes);
  if (side.sound_bytes.size() < wanted) side.sound_bytes.resize(wanted);
  size_t got = 0;
  while (got < wanted) {
    // Running out of chunks before the count is reached is a read error.
    if (side.sound_chunk >= side.avi.sound_chunks.size()) fatal_error(kReadError);
    const AviChunkRef& chunk = side.avi.sound_chunks[side.sound_chunk];
    // A piece is the lesser of what is still wanted and what is left of the chunk. For example,
    // with 6000 bytes wanted and 1000 of a 4000-byte chunk already read, the piece is 3000, and
    // the next chunk supplies the rest.
    const auto piece = static_cast<uint32_t>(std::min<size_t>(wanted - got, chunk.size - side.sound_within));
    side.window.read_at(c.input, chunk.offset + side.sound_within, side.sound_bytes.data() + got,
                        static_cast<int32_t>(piece));
    got += piece;
    side.sound_within += piece;
    if (side.sound_within == chunk.size) {
      ++side.sound_chunk;
      side.sound_within = 0;
    }
  }
  return side.sound_bytes.data();
}

// The AVI's own sound, its chunks as they lie.
FilmSoundInput avi_own_sound(Conversion& c, VideoSide& side, bool adx) {
  FilmSoundInput sound;
  const AviMovie& avi = side.avi;
  // With no sound, the FilmSoundInput is returned untouched.
  if (!avi.has_sound) return sound;
  if (const char* refusal = avi_sound_refusal(avi.sound)) fatal_error(refusal);
  sound.form = side.original;
  sound.form.adx = adx;
  sound.source_channels = avi.sound.channels;
  sound.source_bits = avi.sound.bits_per_sample;
  // The bytes of one sample frame: 2 channels of 16 bits give 4.
  const int32_t frame_bytes = avi.sound.channels * avi.sound.bits_per_sample / 8;
  // deliver hands over whole sample frames only. The bytes left over from one chunk are moved to
  // the front and completed by the next chunk. A remainder after the last chunk is never
  // delivered.
  sound.deliver = [&c, &avi, frame_bytes](const std::function<void(const uint8_t*, int32_t)>& add) {
    std::vector<uint8_t> piece;
    size_t carried = 0;  // bytes of a sample frame split between chunks
    for (const AviChunkRef& chunk : avi.sound_chunks) {
      if (chunk.size > static_cast<uint32_t>(kCinepakLargestFrame)) fatal_error(kFrameTooLarge);
      piece.resize(carried + chunk.size);
      seek_to(c.input, chunk.offset);
      read_exact(c.input, piece.data() + carried, static_cast<int32_t>(chunk.size));
      // The piece is cut to whole frames: 2 carried bytes plus a 4001-byte chunk make 4003, of
      // which 4000 are delivered and 3 are carried.
      const size_t whole = piece.size() - piece.size() % static_cast<size_t>(frame_bytes);
      add(piece.data(), static_cast<int32_t>(whole));
      carried = piece.size() - whole;
      std::copy(piece.begin() + static_cast<std::ptrdiff_t>(whole), piece.end(), piece.begin());
    }
  };
  // -1 here sends the sound through deliver; a count lets write_film_movie use pull instead.
  sound.known_frames = avi_sound_frames(c, avi, frame_bytes);
  sound.pull = [&c, &side, frame_bytes](int32_t frames) { return pull_avi_sound(c, side, frames, frame_bytes); };
  return sound;
}

// The sample frames a WAVE or PCM AIFF will deliver, leading silence
// included, where its data lies in its file; -1 for any other sound.
int64_t known_frames(AudioSource& audio) {
  // A WAVE's data counts only when it fits within the file from the current position; a PCM AIFF's
  // data_left is taken as it is. The pending leading silence must come in whole frames. For
  // example, 17640 pending bytes of 4-byte frames add 4410 frames to data / 4.
  const int32_t frame_bytes = audio.frame_size();
  int64_t data = -1;
  if (const auto* wave = std::get_if<WaveReader>(&audio.reader)) {
    const int64_t here = audio.stream->tell();
    const int64_t length = audio.stream->size();
    if (here >= 0 && length >= 0 && wave->data_left <= length - here) data = wave->data_left;
  } else if (const auto* aiff = std::get_if<AiffPcmReader>(&audio.reader)) {
    data = aiff->data_left;
  }
  if (data < 0 || frame_bytes <= 0 || audio.pending_bytes % frame_bytes != 0) return -1;
  return audio.pending_bytes / frame_bytes + data / frame_bytes;
}

// The new sound of a dub, through the audio source.
FilmSoundInput new_sound(Conversion& c, const VideoSide& side, AudioSource& audio, bool adx) {
  const FilmSoundForm& original = side.original;
  // A different rate first: resampling is a job of its own.
  if (original.channels != 0 && audio.rate != original.rate) {
    const std::string refusal = "the new sound's rate is " + std::to_string(audio.rate) + " Hz and the movie's " +
                                std::to_string(original.rate) + " Hz: resample it first (sox " + c.sound_name +
                                " -r " + std::to_string(original.rate) + " NEW.wav)";
    fatal_error(refusal.c_str());
  }
  // The source's format is passed as tag 1 for PCM and 3 for anything else, and checked by the
  // same rules as an AVI's sound.
  if (const char* refusal = saturn_sound_refusal(static_cast<int32_t>(audio.format_tag == kSoundFormatPcm ? 1 : 3),
                                                 audio.channels, audio.bits, audio.rate))
    fatal_error(refusal);
  FilmSoundInput sound;
  // A movie with its own sound keeps that sound's form, ADX included. Otherwise the form is 16-bit
  // PCM with the new sound's channels and rate.
  sound.form = original.channels != 0 ? original : FilmSoundForm{audio.channels, 16, audio.rate, false};
  // The sound is ADX when the movie's own sound was ADX or when -adx was asked for.
  sound.form.adx = sound.form.adx || adx;
  sound.source_channels = audio.channels;
  sound.source_bits = audio.bits;
  sound.deliver = [&audio](const std::function<void(const uint8_t*, int32_t)>& add) {
    for (;;) {
      int32_t frames = kSoundPieceFrames;
      // Fetches pieces of up to 16384 frames and stops when a fetch fails or yields no frames.
      if (audio.fetch(frames) == 0 || frames == 0) return;
      add(audio.output.get(), frames * audio.frame_size());
    }
  };
  sound.pull = [&audio](int32_t frames) {
    int32_t got = frames;
    // A pull must get exactly the frames asked for, and a short fetch is a read error. A pull of 0
    // frames fetches nothing and returns the buffer as it is.
    if (frames > 0 && (audio.fetch(got) == 0 || got != frames)) fatal_error(kReadError);
    return audio.output.get();
  };
  // Its own file, and a WAVE's or a PCM AIFF's fetch writes nothing to the
  // console: fit for a helper thread where its length is known.
  sound.pull_apart = true;
  return sound;
}

// Runs before any file is created: the output may not be either input, and may not be a file
// kestrel would read.
void check_output(const Conversion& c) {
  if (same_file(c.output_name, c.input_name) || same_file(c.output_name, c.sound_name)) fatal_error(kSameFile);
  if (const char* what = output_refusal(c.output_name.c_str(), true))
    fatal_error(overwrite_refusal(c.output_name.c_str(), what).c_str());
}

}  // namespace

// Compares the last four characters in lower case, so "MOVIE.CPK" counts; names shorter than four
// characters never do.
bool asks_for_film(const std::string& output_name) {
  if (output_name.size() < 4) return false;
  std::string extension = output_name.substr(output_name.size() - 4);
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return extension == ".cpk" || extension == ".cak";
}

// Any job with a sound file whose output is .cpk or .cak is a FILM job; without one, only an input
// that opens like an AVI is. Either way the input is put back at its first byte with its error
// cleared, even when the read came up short.
bool film_job(Conversion& c) {
  if (!asks_for_film(c.output_name)) return false;
  if (!c.sound_name.empty()) return true;
  uint8_t lead[kLeadBytes] = {};
  const bool whole = c.input.seek(0) && c.input.read(lead, kLeadBytes) == kLeadBytes;
  c.input.clear_error();
  c.input.seek(0);
  return whole && avi_lead(lead);
}

// Looks at every argument between the first and the last. Files that cannot be opened are skipped,
// and one AVI or WAVE among them is enough.
bool film_form_words(int argc, const char* const* argv) {
  if (argc < 3 || !asks_for_film(argv[argc - 1])) return false;
  for (int i = 1; i < argc - 1; ++i) {
    ByteSource file = ByteSource::open(argv[i]);
    if (!file.is_open()) continue;
    uint8_t lead[kLeadBytes] = {};
    if (file.read(lead, kLeadBytes) == kLeadBytes && avi_lead(lead)) return true;
    if (holding_in(file) == Holding::Wave) return true;
  }
  return false;
}

// An unknown code is shown as its four bytes, lowest first, with '?' for each byte that cannot be
// printed.
std::string avi_codec_name(uint32_t compression) {
  if (compression == kCinepakCompression) return "Cinepak";
  if (compression == kBiRgbCompression) return "uncompressed RGB (BI_RGB)";
  if (compression == kBiBitfieldsCompression) return "uncompressed RGB (BI_BITFIELDS)";
  std::string name;
  for (int32_t i = 0; i < 4; ++i) {
    const auto ch = static_cast<char>((compression >> (8 * i)) & 0xFF);
    name += std::isprint(static_cast<unsigned char>(ch)) != 0 ? ch : '?';
  }
  return "'" + name + "'";
}

// The checks run in this order, and only the first failure is reported.
const char* saturn_sound_refusal(int32_t format_tag, int32_t channels, int32_t bits, int32_t rate) {
  if (format_tag != kWaveFormatPcmTag) return "the sound is not PCM: the Saturn plays PCM (or CRI ADX, -adx)";
  if (channels < 1 || channels > 2) return "sound of more than 2 channels: the Saturn plays mono or stereo";
  if (bits != 8 && bits != 16) return "sound neither 8 nor 16 bits: the Saturn plays 8-bit or 16-bit PCM";
  if (rate < 1 || rate > kSaturnFastestSound) return "sound rate above 44100 Hz: the Saturn plays up to 44100 Hz";
  return nullptr;
}

void write_film_movie(const Conversion& c, FilmMovie& movie, FilmSoundInput& sound, Console& console) {
  // Refusals come before anything is written, so a refusal leaves neither a sound file nor a FILM
  // behind.
  check_output(c);
  FilmPlan plan;
  plan.description = movie.description;
  plan.durations = movie.durations;
  std::unique_ptr<FilmSoundChunks> chunks;
  if (sound.form.channels != 0) {
    // With a known frame count, the sound is pulled chunk by chunk while the FILM is written, on
    // helper threads when more than one thread is allowed. Otherwise deliver first writes the
    // whole sound into a temporary ".sound" file, and it is then planned from there.
    if (sound.known_frames >= 0) {
      chunks = std::make_unique<FilmSoundChunks>(sound.form, sound.source_channels, sound.source_bits,
                                                 sound.known_frames, sound.pull, c.threads > 1,
                                                 c.threads > 1 && sound.pull_apart);
    } else {
      chunks = std::make_unique<FilmSoundChunks>(temporary_name(c.output_name + ".sound"), sound.form,
                                                 sound.source_channels, sound.source_bits);
      sound.deliver([&chunks](const uint8_t* pcm, int32_t bytes) { chunks->add(pcm, bytes); });
      chunks->finish();
    }
    plan.sound = chunks->plan_chunks(movie.kept_sound_lengths);
    // The original interleave of rows is kept only when the new sound splits into as many chunks
    // as the old one.
    if (movie.kept_sound_lengths.size() == plan.sound.size()) plan.kept_order = movie.kept_order;
    FilmDescription& d = plan.description;
    d.sound_channels = sound.form.channels;
    d.sound_bits = sound.form.description_bits();
    d.sound_rate = sound.form.rate;
    d.sound_compression = sound.form.compression();
  }
  // The temporary FILM is opened only after the sound has been prepared.
  TemporaryOutput output(c.output_name);
  const auto frames = static_cast<int32_t>(plan.durations.size());
  FilmSoundChunks* sound_chunks = chunks.get();
  // The writer calls back through a raw pointer; chunks is declared before the writer and so
  // outlives it.
  FilmWriter writer(
      output.stream.get(), std::move(plan),
      [sound_chunks](const FilmSoundChunk& chunk, uint8_t* into) { sound_chunks->chunk_bytes(chunk, into); },
      c.threads > 1);
  for (int32_t i = 0; i < frames; ++i) {
    console.progress(i, frames);
    // The sound first: its reads may move the bytes of a frame read before.
    writer.write_sound_due();
    const FilmFrameOut frame = movie.frame(i);
    writer.add_frame(frame.bytes, frame.length, frame.key, frame.form);
  }
  writer.finish();
  console.print("%d/%d\n", frames, frames);
  writer.report_limits(console);
  console.flush();
  // Only after finish and flush is the temporary file renamed onto the output; any failure before
  // this removes it instead.
  output.place();
}

int convert_to_film(Conversion& c, Console& console) {
  console.print("%s: ", c.input_name.c_str());
  uint8_t lead[kLeadBytes] = {};
  // Whatever the read gives, the input is then left after its first four bytes, as read_header
  // expects with the magic read from the lead.
  const bool whole = c.input.seek(0) && c.input.read(lead, kLeadBytes) == kLeadBytes;
  c.input.clear_error();
  seek_to(c.input, 4);
  const bool avi = whole && avi_lead(lead);
  if (c.msadpcm != 0) fatal_error(kMsAdpcmIsForAvi);
  if (!std::isfinite(c.delay) || std::fabs(c.delay) > kMaxDelaySeconds) fatal_error(kBadDelay);
  const bool dub = !c.sound_name.empty();
  // Without a sound file, only an AVI can give a FILM.
  if (!dub && !avi) fatal_error(kFilmFromWhat);

  VideoSide side;
  if (avi) {
    // The AVI keeps its own sound only when there is no sound file.
    open_avi_video(c, side, !dub, c.adx != 0, console);
  } else {
    open_film_video(c, side, be32_at(lead), console);
  }
  if (!dub) {
    FilmSoundInput sound = avi_own_sound(c, side, c.adx != 0);
    // The rate is shared before writing, so the encoder knows the stored sound's bytes a second (0
    // without sound).
    if (side.encoding) side.encoding->share_rate(sound.form.channels != 0 ? sound.form.bytes_per_second() : 0.0);
    write_film_movie(c, side.movie, sound, console);
    return 0;
  }

  ByteSource sound_file = ByteSource::open(c.sound_name.c_str());
  if (!sound_file.is_open()) cannot_open(c.sound_name.c_str());
  AudioSource audio(console, &sound_file);
  console.print("%s: ", c.sound_name.c_str());
  audio.open_external();
  FilmSoundInput sound = new_sound(c, side, audio, c.adx != 0);
  if (c.delay > 0.0 && !side.movie.durations.empty()) {
    // A positive delay holds the first picture longer, as in an AVI.
    const double held = side.movie.durations[0] + std::round(c.delay * side.movie.description.timescale);
    if (held > kLongestDuration) fatal_error(kBadDelay);
    side.movie.durations[0] = static_cast<int32_t>(held);
  }
  // A negative delay puts silence before the new sound. known_frames runs after it, so its count
  // includes that silence.
  if (c.delay < 0.0) audio.add_silence(-c.delay);
  sound.known_frames = known_frames(audio);
  if (side.encoding) side.encoding->share_rate(sound.form.bytes_per_second());
  write_film_movie(c, side.movie, sound, console);
  return 0;
}

}  // namespace kestrel
