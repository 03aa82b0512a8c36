// The FILM jobs from a fuzzed AVI: the AVI reader (headers, idx1 with its
// repeats, the OpenDML index, the walk through the movie data), the timing,
// the copy of the frames, the sound spool and the FILM writer. The first byte
// picks the command line, the rest is the AVI.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using kestrel::fuzz::work_dir;

// A quarter of a second of 16-bit mono WAVE at 8000 Hz, the new sound.
std::string make_wave() { return kestrel::fuzz::write_pcm_wave("sound.wav", 1, 8000, 8000 / 2, 29); }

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

// Control byte: bit 0 "-adx"; bit 3 "--rate 20 --keyint 0.5"; bits 1-2: the AVI's own sound, the WAVE as new
// sound, the WAVE with a delay of -0.25 s, with a delay of +0.25 s.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const std::string movie = kestrel::fuzz::write_input("movie.avi", data + 1, size - 1);
  const std::string output = work_dir() + "/out.cpk";
  std::vector<std::string> words;
  if ((control & 1) != 0) words.push_back("-adx");
  // Bit 3: the Cinepak encoder of uncompressed pictures at a low rate.
  if ((control & 8) != 0) words.insert(words.end(), {"--rate", "20", "--keyint", "0.5"});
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
  // 1: every failure of the FILM jobs and of the movie job an input that is
  // no AVI reaches with a new sound; 255: an input that starts with "FORM".
  const int status = kestrel::fuzz::run_program(words);
  if (status != 0 && status != 1 && status != 255) std::abort();
  return 0;
}
