// The whole movie conversion from a fuzzed FILM file: header, sample table,
// movie sound or an external WAVE, delays, PCM or Microsoft ADPCM, the AVI
// writer and index. The first byte picks the command line, the rest is the
// movie.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using kestrel::fuzz::work_dir;

// A quarter of a second of 16-bit stereo WAVE at 11025 Hz, the external sound.
std::string make_wave() { return kestrel::fuzz::write_pcm_wave("sound.wav", 2, 11025, 11025, 37); }

const std::string& wave_path() {
  static const std::string path = make_wave();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestrel::fuzz::quiet_stdout();
  wave_path();
  return 0;
}

// Control byte: bit 0 "-msadpcm"; bits 1-2: the movie's own sound, the
// external WAVE, the WAVE with a delay of -0.25 s, with a delay of +0.25 s.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const std::string movie = kestrel::fuzz::write_input("movie.cpk", data + 1, size - 1);
  const std::string output = work_dir() + "/out.avi";
  std::vector<std::string> words;
  if ((control & 1) != 0) words.push_back("-msadpcm");
  switch ((control >> 1) & 3) {
    case 0:
      words.insert(words.end(), {movie, output});
      break;
    case 1:
      words.insert(words.end(), {movie, wave_path(), output});
      break;
    case 2:
      words.insert(words.end(), {"-0.25", movie, wave_path(), output});
      break;
    default:
      words.insert(words.end(), {"+0.25", movie, wave_path(), output});
      break;
  }
  // 1: every failure of the AVI job; 255: the sound-only job, chosen by a
  // movie that starts with "FORM".
  const int status = kestrel::fuzz::run_program(words);
  if (status != 0 && status != 1 && status != 255) std::abort();
  return 0;
}
