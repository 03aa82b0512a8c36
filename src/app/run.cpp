#include "app/run.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/command_line.h"
#include "app/job.h"
#include "io/file_names.h"
#include "io/helper_thread.h"
#include "io/strict_io.h"
#include "audio/audio_source.h"
#include "avi/avi_writer.h"
#include "film/film_file.h"
#include "msadpcm/msadpcm.h"
#include "soundconv/adx_to_wave.h"
#include "soundconv/xa_to_wave.h"

namespace kestrel {

namespace {

constexpr const char* kSameFile = "the output is one of the input files: refusing to overwrite it";
constexpr const char* kBadDelay = "delay out of range: give a number of seconds";
constexpr const char* kAdxIsNoMovie =
    "this is CRI ADX sound, not a movie: convert it alone into WAVE (kestrel IN.adx OUT.wav)";
constexpr const char* kAdxWaveIsPcm = "-msadpcm is for the sound of an AVI: CRI ADX becomes a 16-bit PCM WAVE";
// A delay longer than a day is no shift of a movie's sound; it would also
// overflow the silence and index counts.
constexpr double kMaxDelaySeconds = 86400.0;

// The run owns its streams; holding them in owners closes them on every way
// out, the exceptions of a build with KESTREL_EXIT_THROWS included.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Whole frames and seconds of sound pass through the streams; with the default
// buffers every few kilobytes cost a system call. glibc takes a size only
// together with a buffer of the caller's, so each stream has one of its own.
// They belong to one run and are declared ahead of the streams that use them,
// so that they outlive them. The movie data itself bypasses the output's
// buffer (it goes in large writes of its own), so that one holds the header
// and the index. Left unfilled, a buffer a run does not use takes no memory.
constexpr size_t kInputBufferBytes = 64 * 1024;
constexpr size_t kOutputBufferBytes = 64 * 1024;

struct StreamBuffer {
  std::unique_ptr<char[]> bytes;
  size_t size;
};

struct StreamBuffers {
  StreamBuffer movie{std::make_unique_for_overwrite<char[]>(kInputBufferBytes), kInputBufferBytes};
  StreamBuffer sound{std::make_unique_for_overwrite<char[]>(kInputBufferBytes), kInputBufferBytes};
  StreamBuffer output{std::make_unique_for_overwrite<char[]>(kOutputBufferBytes), kOutputBufferBytes};
};

FileHandle open_stream(const char* name, const char* mode, StreamBuffer& buffer) {
  FileHandle stream(open_file(name, mode));
  if (stream != nullptr) std::setvbuf(stream.get(), buffer.bytes.get(), _IOFBF, buffer.size);
  return stream;
}

// A folder opens for reading on some systems, but it is no file to convert.
FileHandle open_input(const char* name, StreamBuffer& buffer) {
  std::error_code ec;
  if (std::filesystem::is_directory(file_path(name), ec)) return nullptr;
  return open_stream(name, "rb", buffer);
}

// Everything the conversion needs that can be refused before the output is
// created, so that a refusal leaves no file behind.
void check_before_output(const CommandLine& line, const AudioSource& sound) {
  if (!std::isfinite(line.delay) || std::fabs(line.delay) > kMaxDelaySeconds) fatal_error(kBadDelay);
  if (sound.msadpcm != 0 && sound.kind != AudioKind::None) {
    if (const char* refusal = msadpcm_unsupported(sound)) fatal_error(refusal);
  }
  if (same_file(line.output, line.input) || same_file(line.output, line.sound)) fatal_error(kSameFile);
}

// The conversion into AVI, after the movie's header has been read.
int convert_to_avi(const CommandLine& line, StreamBuffers& buffers, FileHandle input, FilmFile& film) {
  FileHandle sound_file;
  std::unique_ptr<AudioSource> sound;
  if (line.sound != nullptr) {
    sound_file = open_input(line.sound, buffers.sound);
    if (sound_file == nullptr) {
      std::printf(kCannotOpen, line.sound);
      return 1;
    }
    sound = std::make_unique<AudioSource>(sound_file.get());
    std::printf("%s: ", line.sound);
    sound->open_external();
  } else {
    sound = std::make_unique<AudioSource>();
    sound->attach_film(film);
  }
  sound->msadpcm = line.msadpcm;
  check_before_output(line, *sound);

  FileHandle output = open_stream(line.output, "wb", buffers.output);
  if (output == nullptr) {
    std::printf(kCannotOpen, line.output);
    return 1;
  }
  if (line.delay < 0.0) sound->add_silence(-line.delay);
  write_avi(output.get(), film, *sound, line.delay, job_threads());

  input.reset();
  sound_file.reset();
  // Closing hands the last buffered bytes to the file: a failure there is a
  // failed write, and the AVI is not complete.
  if (std::fclose(output.release()) != 0) fatal_error(kWriteError);
  return 0;
}

// CRI ADX into WAVE. Everything that can be refused is refused before the
// output is created.
int convert_adx_to_wave(const CommandLine& line, StreamBuffers& buffers, FileHandle input) {
  if (line.words != 2) fatal_error(kAdxIsNoMovie);
  if (line.msadpcm != 0) fatal_error(kAdxWaveIsPcm);
  AdxReader adx = AdxReader::over_file(input.get());
  const AdxOpen outcome = adx.open();
  if (outcome != AdxOpen::Ok) fatal_error(adx_open_failure(outcome));
  adx.describe();
  if (same_file(line.output, line.input)) fatal_error(kSameFile);

  FileHandle output = open_stream(line.output, "wb", buffers.output);
  if (output == nullptr) {
    std::printf(kCannotOpen, line.output);
    return 1;
  }
  write_adx_wave(output.get(), adx);
  input.reset();
  if (std::fclose(output.release()) != 0) fatal_error(kWriteError);
  return 0;
}

}  // namespace

int run_kestrel(int argc, const char* const* argv) {
  std::printf("%s%s", kBannerTitle, kBannerFormats);
  const CommandLine line = parse_command_line(argc, argv);
  if (!line.valid) {
    std::printf("%s", kUsage);
    return 1;
  }

  StreamBuffers buffers;
  FileHandle input = open_input(line.input, buffers.movie);
  if (input == nullptr) {
    std::printf(kCannotOpen, line.input);
    return 1;
  }
  FilmFile film(input.get());
  std::printf("%s: ", line.input);
  const int32_t magic = read_be32(input.get());
  const Job job = choose_job(input.get(), magic);
  if (job == Job::AdxToWave) return convert_adx_to_wave(line, buffers, std::move(input));
  if (job == Job::XaAiffToWave) {
    input.reset();
    if (line.words != 2) return 1;
    std::printf("\r");
    std::fflush(stdout);
    return convert_xa_aiff_to_wave(line.input, line.output, job_threads());
  }
  film.read_header(magic);
  return convert_to_avi(line, buffers, std::move(input), film);
}

}  // namespace kestrel
