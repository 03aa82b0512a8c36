// The readers of the forms beyond Saturn Cinepak and XA-ADPCM: plain PCM
// AIFF and AIFC, WAVE of any width, float and WAVE_FORMAT_EXTENSIBLE, FILM of
// sound alone, raw-video FILM and the 3DO FILM. A fuzzed file is converted by
// content as the two-word form does (into WAVE or AVI), or opened as a
// movie's external sound and drained by fetch.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio_source.h"
#include "fuzz_support.h"
#include "io/byte_source.h"
#include "io/console.h"

namespace {

volatile unsigned g_sink;

// The statuses a run ends with: done, the movie job's failure, the sound-only
// job's failure.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kSoundOnlyFailed = 255;

void convert(const std::string& input) {
  const std::string output = kestrel::fuzz::work_dir() + "/out.bin";
  // A WAVE left by the run before would refuse the next AVI as an output.
  std::remove(output.c_str());
  const int status = kestrel::fuzz::run_program({input, output});
  if (status != kDone && status != kFailed && status != kSoundOnlyFailed) std::abort();
}

void drain(const std::string& path) {
  kestrel::ByteSource file = kestrel::ByteSource::open(path.c_str());
  if (!file.is_open()) std::abort();
  kestrel::Console console = kestrel::Console::standard();
  kestrel::AudioSource sound(console, &file);
  sound.open_external();
  const int32_t frame_bytes = sound.frame_size();
  for (;;) {
    int32_t frames = sound.rate;
    if (sound.fetch(frames) == 0) break;
    if (frames < 0 || frames > sound.rate) std::abort();
    unsigned sum = 0;
    const int64_t bytes = int64_t{frames} * frame_bytes;
    for (int64_t i = 0; i < bytes; ++i) sum += sound.output[static_cast<size_t>(i)];
    g_sink = sum;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestrel::fuzz::quiet_stdout();
  return 0;
}

// Control byte: bit 0 set drains the file as a movie's external sound,
// clear converts it by content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = kestrel::fuzz::write_input("form.bin", data + 1, size - 1);
  if ((data[0] & 1) != 0) {
    kestrel::fuzz::expect_clean_end([&] { drain(path); }, {kFailed});
  } else {
    convert(path);
  }
  return 0;
}
