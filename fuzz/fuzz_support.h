// What the fuzz targets share: a private folder for their files, quiet
// standard output, and the rule for which ways out of a run are normal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "io/strict_io.h"

namespace kestrel::fuzz {

// A folder of this fuzzing process's own, removed when the process ends.
const std::string& work_dir();

// Writes the bytes to `name` inside the work folder and returns its path.
std::string write_input(const std::string& name, const uint8_t* data, size_t size);

// Writes a 16-bit PCM WAVE of `data_bytes` bytes of sound (byte i is
// i * `fill`) to `name` in the work folder and returns its path.
std::string write_pcm_wave(const std::string& name, uint16_t channels, uint32_t rate, uint32_t data_bytes,
                           uint32_t fill);

// Sends standard output to /dev/null: the runs print a line per frame.
void quiet_stdout();

// Calls `body`. Failures end a conversion by design (a ConversionFailure
// carrying the status the run would end with), so ending with one of the
// documented statuses is a normal outcome; any other status aborts, which the
// fuzzer reports.
template <class Body>
void expect_clean_end(Body body, std::initializer_list<int> clean_statuses) {
  try {
    body();
  } catch (const ConversionFailure& failure) {
    for (const int status : clean_statuses)
      if (failure.status == status) return;
    std::abort();
  }
}

// Runs the whole program with the given words (the program name is added)
// and returns its status.
int run_program(const std::vector<std::string>& words);

}  // namespace kestrel::fuzz
