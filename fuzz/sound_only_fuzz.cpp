// The sound-only job: a fuzzed XA-ADPCM AIFF file converted into a WAVE file.
#include <string>

#include "fuzz_support.h"
#include "soundconv/conversion_failure.h"
#include "io/helper_thread.h"
#include "soundconv/xa_to_wave.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestrel::fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = kestrel::fuzz::write_input("sound.adp", data, size);
  const std::string output = kestrel::fuzz::work_dir() + "/out.wav";
  kestrel::fuzz::expect_clean_end(
      [&] {
        const int status = kestrel::convert_xa_aiff_to_wave(input.c_str(), output.c_str(), kestrel::job_threads());
        if (status != 0 && status != kestrel::kConversionFailed) std::abort();
      },
      {kestrel::kConversionFailed});
  return 0;
}
