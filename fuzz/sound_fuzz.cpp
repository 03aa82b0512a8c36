// The external sound readers and fetch: a fuzzed XA-ADPCM AIFF or WAVE file is
// opened as the conversion opens it and then drained by fetch in requests of
// the sizes the first byte picks.
#include <cstdlib>
#include <string>

#include "audio/audio_source.h"
#include "fuzz_support.h"
#include "io/byte_source.h"
#include "io/console.h"

namespace {

volatile unsigned g_sink;

// Frames asked for at a time: a second, as the AVI writer asks, or sizes that
// cut the input's natural pieces (2 KB of frames, XA blocks of 4032 samples).
int32_t request_size(uint8_t control, int32_t rate) {
  switch (control & 3) {
    case 0:
      return rate;
    case 1:
      return 1;
    case 2:
      return 1009;
    default:
      return 4033;
  }
}

void drain(const std::string& path, uint8_t control) {
  kestrel::ByteSource file = kestrel::ByteSource::open(path.c_str());
  if (!file.is_open()) std::abort();
  kestrel::Console console = kestrel::Console::standard();
  kestrel::AudioSource sound(console, &file);
  sound.open_external();
  if ((control & 4) != 0) sound.add_silence(0.1);
  const int32_t request = request_size(control, sound.rate);
  const int32_t frame_bytes = sound.frame_size();
  for (;;) {
    int32_t frames = request;
    if (sound.fetch(frames) == 0) break;
    if (frames < 0 || frames > request) std::abort();
    // Read what fetch handed out, so that the sanitizers see every byte.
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

// Control byte: bits 0-1 the request size, bit 2 a tenth of a second of
// leading silence.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = kestrel::fuzz::write_input("sound.bin", data + 1, size - 1);
  kestrel::fuzz::expect_clean_end([&] { drain(path, data[0]); }, {1});
  return 0;
}
