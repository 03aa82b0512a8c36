#include "app/run.h"

#include <cstdio>
#include <new>

#include "app/command_line.h"
#include "convert/conversion.h"
#include "io/console.h"
#include "io/helper_thread.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr const char* kOutOfMemory = "out of memory";

void report(const ConversionFailure& failure, Console& console) {
  switch (failure.voice) {
    case FailureVoice::Kestrel:
      console.print("kestrel: %s.\n", failure.message.c_str());
      break;
    case FailureVoice::Stdout:
      console.print("%s", failure.message.c_str());
      break;
    case FailureVoice::Stderr:
      console.note("%s", failure.message.c_str());
      break;
  }
  console.flush();
}

// One of the design's forms: one input, perhaps an external sound file, one output.
int run_single(const CommandLine& line, Console& console) {
  Conversion conversion;
  conversion.input = ByteSource::open(line.input);
  if (!conversion.input.is_open()) {
    console.print(kCannotOpen, line.input);
    return 1;
  }
  conversion.input_name = line.input;
  if (line.sound != nullptr) conversion.sound_name = line.sound;
  conversion.output_name = line.output;
  conversion.delay = line.delay;
  conversion.msadpcm = line.msadpcm;
  conversion.words = line.words;
  conversion.threads = job_threads();
  try {
    return run_conversion(conversion, console);
  } catch (const ConversionFailure& failure) {
    report(failure, console);
    return failure.status;
  }
}

}  // namespace

int run_kestrel(int argc, const char* const* argv) {
  Console console = Console::standard();
  console.print("%s%s", kBannerTitle, kBannerFormats);
  const CommandLine line = parse_command_line(argc, argv);
  if (!line.valid) {
    console.print("%s", kUsage);
    return 1;
  }
  try {
    return run_single(line, console);
  } catch (const std::bad_alloc&) {
    report(ConversionFailure{kOutOfMemory}, console);
    return 1;
  }
}

}  // namespace kestrel
