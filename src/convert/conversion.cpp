#include "convert/conversion.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "io/file_names.h"
#include "io/strict_io.h"
#include "audio/audio_source.h"
#include "avi/avi_writer.h"
#include "convert/film_job.h"
#include "convert/job.h"
#include "convert/png_frames.h"
#include "film/film_file.h"
#include "msadpcm/msadpcm.h"
#include "soundconv/adx_to_wave.h"
#include "soundconv/aiff_to_wave.h"
#include "soundconv/sound_to_wave.h"
#include "soundconv/xa_to_wave.h"

namespace kestrel {

namespace {

constexpr const char* kSameFile = "the output is one of the input files: refusing to overwrite it";
constexpr const char* kBadDelay = "delay out of range: give a number of seconds";
constexpr const char* kEncoderIsForFilm =
    "--rate, --keyint and --blocks are for an AVI of uncompressed pictures made into a FILM (an output named .cpk)";
constexpr const char* kAdxIsForFilm = "-adx is for the sound of a FILM (an output named .cpk or .cak)";
constexpr const char* kAdxIsNoMovie =
    "this is CRI ADX sound, not a movie: convert it alone into WAVE (kestrel IN.adx OUT.wav)";
constexpr const char* kAdxWaveIsPcm = "-msadpcm is for the sound of an AVI: CRI ADX becomes a 16-bit PCM WAVE";
constexpr const char* kFilmSoundIsNoMovie =
    "this FILM holds sound and no picture: convert it alone into WAVE (kestrel IN.snd OUT.wav), or name it as a "
    "movie's sound";
constexpr const char* kFilmHoldsNoSound = "this FILM holds no sound";
constexpr const char* kFilmSoundWaveIsPcm = "-msadpcm is for the sound of an AVI: FILM sound becomes a PCM WAVE";
constexpr const char* kMovieSoundWaveIsPcm = "-msadpcm is for the sound of an AVI: a movie's sound becomes a PCM WAVE";
constexpr const char* kMovieHoldsNoSound = "this movie has no sound to write into WAVE";
constexpr const char* kPngHasNoSound = "-msadpcm is for the sound of an AVI: --png writes the pictures alone";
constexpr const char* kPngFolderIsAFile = " is a file: the PNG pictures go into a folder";
constexpr const char* kCannotCreateFolder = "cannot create the folder ";
constexpr const char* kPicturesOfSound = "this file holds sound and no pictures: -rgb and --png are for movies";
constexpr const char* kDamagedFrames =
    "%s: damaged frames: %d, decoded as far as possible over the picture before (the first: frame %d)\n";
// A delay longer than a day is no shift of a movie's sound; it would also
// overflow the silence and index counts.
constexpr double kMaxDelaySeconds = 86400.0;

// The movie data itself bypasses the output's buffer (it goes in large writes
// of its own), so that one holds the header and the index; with the default
// buffer every few kilobytes would cost a system call. glibc takes a size only
// together with a buffer of the caller's.
constexpr size_t kOutputBufferBytes = 64 * 1024;

// The output stream and its buffer, declared so that the buffer outlives the
// stream on every way out.
struct Output {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kOutputBufferBytes);
  FileHandle stream;

  // Opens the file with "wb"; "<name>: cannot open file." when that fails.
  explicit Output(const std::string& name) : stream(open_file(name.c_str(), "wb")) {
    if (stream == nullptr) cannot_open(name.c_str());
    std::setvbuf(stream.get(), buffer.get(), _IOFBF, kOutputBufferBytes);
  }

  // Closing hands the last buffered bytes to the file: a failure there is a
  // failed write, and the output is not complete.
  void close() {
    if (std::fclose(stream.release()) != 0) fatal_error(kWriteError);
  }
};

bool same_file(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && kestrel::same_file(a.c_str(), b.c_str());
}

// An output name that holds a file kestrel reads (or, for an AVI, a WAVE) is
// refused: the user has most likely left out the output name, and opening
// it would empty the file.
void refuse_held_output(const Conversion& c, bool avi) {
  if (const char* what = output_refusal(c.output_name.c_str(), avi))
    fatal_error(overwrite_refusal(c.output_name.c_str(), what).c_str());
}

// Everything the conversion needs that can be refused before the output is
// created, so that a refusal leaves no file behind.
void check_before_output(const Conversion& c, const AudioSource& sound) {
  if (!std::isfinite(c.delay) || std::fabs(c.delay) > kMaxDelaySeconds) fatal_error(kBadDelay);
  if (c.adx != 0) fatal_error(kAdxIsForFilm);
  if (sound.msadpcm != 0 && sound.kind != AudioKind::None) {
    if (const char* refusal = msadpcm_unsupported(sound)) fatal_error(refusal);
  }
  if (same_file(c.output_name, c.input_name) || same_file(c.output_name, c.sound_name)) fatal_error(kSameFile);
  refuse_held_output(c, true);
}

// The line saying what a new form's output will be.
void describe_output(const Conversion& c, Console& console) {
  console.print("%s: %s\n", c.output_name.c_str(), movie_output_words(c.movie_output));
}

// The one line of a movie whose pictures were decoded with damaged frames.
void report_damaged_frames(Conversion& c, int32_t damaged, int32_t first, Console& console) {
  c.damaged_frames = damaged;
  if (damaged == 0) return;
  console.print(kDamagedFrames, c.input_name.c_str(), damaged, first);
  console.flush();
}

// The sound of the movie's conversion: the external sound file, opened on
// `sound_file` and described, or the movie's own.
std::unique_ptr<AudioSource> open_movie_sound(Conversion& c, FilmFile& film, ByteSource& sound_file,
                                              Console& console) {
  std::unique_ptr<AudioSource> sound;
  if (!c.sound_name.empty()) {
    sound_file = ByteSource::open(c.sound_name.c_str());
    if (!sound_file.is_open()) cannot_open(c.sound_name.c_str());
    sound = std::make_unique<AudioSource>(console, &sound_file);
    console.print("%s: ", c.sound_name.c_str());
    sound->open_external();
  } else {
    sound = std::make_unique<AudioSource>(console);
    sound->attach_film(film);
  }
  sound->msadpcm = c.msadpcm;
  return sound;
}

// The sound the movie's AVI would get, as a PCM WAVE in the movie job's
// conventions: the same sound, the same leading silence for a negative delay
// (a positive one holds the first picture, which a WAVE has not).
int convert_movie_sound_to_wave(Conversion& c, FilmFile& film, Console& console) {
  if (c.msadpcm != 0) fatal_error(kMovieSoundWaveIsPcm);
  ByteSource sound_file;
  std::unique_ptr<AudioSource> sound = open_movie_sound(c, film, sound_file, console);
  if (sound->kind == AudioKind::None) fatal_error(kMovieHoldsNoSound);
  if (!std::isfinite(c.delay) || std::fabs(c.delay) > kMaxDelaySeconds) fatal_error(kBadDelay);
  if (same_file(c.output_name, c.input_name) || same_file(c.output_name, c.sound_name)) fatal_error(kSameFile);
  // A WAVE named after a movie may well be the sound meant for it, with the
  // output's name forgotten: it is refused as by the AVI job, never replaced.
  refuse_held_output(c, true);

  Output output(c.output_name);
  if (c.delay < 0.0) sound->add_silence(-c.delay);
  write_sound_wave(output.stream.get(), *sound);
  c.input.close();
  sound_file.close();
  output.close();
  return 0;
}

// The conversion into AVI, after the movie's header has been read.
int convert_to_avi(Conversion& c, FilmFile& film, Console& console) {
  ByteSource sound_file;
  std::unique_ptr<AudioSource> sound = open_movie_sound(c, film, sound_file, console);
  check_before_output(c, *sound);

  AviLayout layout;
  // Raw-video FILM holds uncompressed pictures already, and keeps its route.
  layout.decoded_pictures = c.movie_output == MovieOutput::RgbAvi && film.video == FilmVideo::Cinepak;
  if (layout.decoded_pictures) describe_output(c, console);

  Output output(c.output_name);
  if (c.delay < 0.0) sound->add_silence(-c.delay);
  write_avi(output.stream.get(), film, *sound, c.delay, c.threads, layout);
  c.input.close();
  sound_file.close();
  output.close();
  report_damaged_frames(c, layout.damaged_frames, layout.first_damaged_frame, console);
  return 0;
}

// The movie's pictures as PNG files in a folder, created when it is not there.
int convert_to_png(Conversion& c, FilmFile& film, Console& console) {
  if (c.msadpcm != 0) fatal_error(kPngHasNoSound);
  AudioSource sound(console);
  sound.attach_film(film);
  std::error_code error;
  const std::filesystem::path folder = file_path(c.output_name);
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
    fatal_error((c.output_name + kPngFolderIsAFile).c_str());
  describe_output(c, console);
  std::filesystem::create_directories(folder, error);
  if (error) fatal_error((kCannotCreateFolder + c.output_name).c_str());
  const PngFramesResult result = write_png_frames(film, sound, c.output_name, c.threads);
  c.input.close();
  report_damaged_frames(c, result.damaged_frames, result.first_damaged, console);
  return 0;
}

// CRI ADX into WAVE. Everything that can be refused is refused before the
// output is created.
int convert_adx_to_wave(Conversion& c, Console& console) {
  if (c.words != 2) fatal_error(kAdxIsNoMovie);
  if (c.msadpcm != 0) fatal_error(kAdxWaveIsPcm);
  AdxReader adx = AdxReader::over_file(c.input);
  const AdxOpen outcome = adx.open();
  if (outcome != AdxOpen::Ok) fatal_error(adx_open_failure(outcome));
  adx.describe(console);
  if (same_file(c.output_name, c.input_name)) fatal_error(kSameFile);
  refuse_held_output(c, false);

  Output output(c.output_name);
  write_adx_wave(output.stream.get(), adx);
  c.input.close();
  output.close();
  return 0;
}

// A FILM of sound alone into WAVE, in the conventions of the movie job.
// Everything that can be refused is refused before the output is created.
int convert_film_sound_to_wave(Conversion& c, FilmFile& film, int32_t magic, Console& console) {
  film.as_sound = true;
  film.read_header(magic);
  if (c.words != 2) fatal_error(kFilmSoundIsNoMovie);
  if (c.msadpcm != 0) fatal_error(kFilmSoundWaveIsPcm);
  AudioSource sound(console);
  sound.attach_film(film);
  if (sound.kind == AudioKind::None) fatal_error(kFilmHoldsNoSound);
  if (same_file(c.output_name, c.input_name)) fatal_error(kSameFile);
  refuse_held_output(c, false);

  Output output(c.output_name);
  write_sound_wave(output.stream.get(), sound);
  c.input.close();
  output.close();
  return 0;
}

}  // namespace

int run_conversion(Conversion& c, Console& console) {
  if (film_job(c)) return convert_to_film(c, console);
  FilmFile film(c.input, console);
  console.print("%s: ", c.input_name.c_str());
  const int32_t magic = read_be32(c.input);
  const Job job = choose_job(c.input, magic);
  const bool pictures = c.movie_output == MovieOutput::RgbAvi || c.movie_output == MovieOutput::Png;
  if (pictures && job != Job::MovieToAvi) fatal_error(kPicturesOfSound);
  if (c.encoder.given) fatal_error(kEncoderIsForFilm);
  if (job == Job::AdxToWave) return convert_adx_to_wave(c, console);
  if (job == Job::FilmSoundToWave) return convert_film_sound_to_wave(c, film, magic, console);
  if (job == Job::XaAiffToWave || job == Job::PcmAiffToWave) {
    if (c.words != 2) return 1;
    console.print("\r");
    console.flush();
    const char* what = output_refusal(c.output_name.c_str(), false);
    const std::string refusal = what != nullptr ? "Error: " + overwrite_refusal(c.output_name.c_str(), what) + ".\n" : "";
    const char* held = what != nullptr ? refusal.c_str() : nullptr;
    if (job == Job::PcmAiffToWave) {
      convert_pcm_aiff_to_wave(c.input, c.input_name.c_str(), c.output_name.c_str(), held, console);
    } else {
      convert_xa_aiff_to_wave(c.input, c.input_name.c_str(), c.output_name.c_str(), held, c.threads, console);
    }
    return 0;
  }
  film.read_header(magic);
  if (c.movie_output == MovieOutput::Wave) return convert_movie_sound_to_wave(c, film, console);
  if (c.movie_output == MovieOutput::Png) return convert_to_png(c, film, console);
  return convert_to_avi(c, film, console);
}

const char* movie_output_words(MovieOutput output) {
  switch (output) {
    case MovieOutput::RgbAvi:
      return "AVI of uncompressed 24-bit RGB pictures";
    case MovieOutput::Png:
      return "PNG pictures 000001.png, 000002.png, ..., one per frame period";
    case MovieOutput::Wave:
      return "PCM WAVE of the movie's sound";
    default:
      return "AVI of the Cinepak frames";
  }
}

MovieOutput movie_output_named(const char* output_name) {
  const std::string_view name(output_name);
  constexpr std::string_view kWaveExtension = ".wav";
  if (name.size() < kWaveExtension.size()) return MovieOutput::Avi;
  const std::string_view end = name.substr(name.size() - kWaveExtension.size());
  for (size_t i = 0; i < end.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kWaveExtension[i]) return MovieOutput::Avi;
  }
  return MovieOutput::Wave;
}

void describe_input(Conversion& c, Console& console) {
  FilmFile film(c.input, console);
  const int32_t magic = read_be32(c.input);
  const Job job = choose_job(c.input, magic);
  if (job == Job::MovieToAvi || job == Job::FilmSoundToWave) {
    film.as_sound = job == Job::FilmSoundToWave;
    film.read_header(magic);
    return;
  }
  AudioSource sound(console, &c.input);
  seek_to(c.input, 0);
  sound.open_external();
}

}  // namespace kestrel
