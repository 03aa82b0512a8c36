// The sound-only job: a fuzzed XA-ADPCM AIFF file converted into a WAVE file.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "io/byte_source.h"
#include "io/console.h"
#include "io/helper_thread.h"
#include "soundconv/conversion_failure.h"
#include "soundconv/xa_to_wave.h"

// Runs once before any input and quiets standard output, so the conversion's printing does not
// bury the fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestrel::fuzz::quiet_stdout();
  return 0;
}

// Every byte of the input is the AIFF file: unlike the reader fuzzer, no control byte is taken off
// the front.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = kestrel::fuzz::write_input("sound.adp", data, size);
  const std::string output = kestrel::fuzz::work_dir() + "/out.wav";
  kestrel::ByteSource source = kestrel::ByteSource::open(input.c_str());
  // The file was just written by the harness, so failing to open it is a harness fault, and abort
  // reports it as a crash.
  if (!source.is_open()) std::abort();
  kestrel::Console console = kestrel::Console::standard();
  // kConversionFailed is listed as an expected ending, so malformed files may end the conversion
  // that way.
  kestrel::fuzz::expect_clean_end(
      [&] {
        kestrel::convert_xa_aiff_to_wave(source, input.c_str(), output.c_str(), nullptr, kestrel::job_threads(),
                                         console);
      },
      {kestrel::kConversionFailed});
  return 0;
}
