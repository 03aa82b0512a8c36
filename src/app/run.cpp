/*
 * Reads the command line into an Invocation through read_invocation, then run_invocation acts on
 * its mode. Help, version and the error modes only print text and return a status. Single builds
 * one Conversion from the parsed line and runs it, while List and Batch first plan the paths with
 * the output folder and the kind of movie output. A ConversionFailure from a single conversion is
 * printed in the voice it names and its status returned, and a bad_alloc during dispatch becomes
 * an out-of-memory message with status 1.
 */
#include "app/run.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/command_line.h"
#include "batch/batch_plan.h"
#include "batch/batch_run.h"
#include "convert/conversion.h"
#include "convert/film_job.h"
#include "io/console.h"
#include "io/file_names.h"
#include "io/helper_thread.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr const char* kOutOfMemory = "out of memory";
constexpr const char* kBadOption = "kestrel: unknown option %s (kestrel --help lists the options).\n";
constexpr const char* kLicence = "Licence: MIT (see the file LICENSE)\n";
constexpr const char* kPngClash = "kestrel: --png writes the pictures alone: it takes no -rgb or -msadpcm.\n";

// The voice picks the form: Kestrel wraps the message as "kestrel: message.", Stdout prints it as
// it stands, and Stderr sends it through note.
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
  // Flushed here so the message is out before the caller returns the failure's status.
  console.flush();
}

// One of the design's forms: one input, perhaps an external sound file, one output.
int run_single(const CommandLine& line, const EncoderOptions& encoder, Console& console) {
  Conversion conversion;
  conversion.input = ByteSource::open(line.input);
  // An input that will not open prints kCannotOpen with its name and returns 1 without throwing.
  if (!conversion.input.is_open()) {
    console.print(kCannotOpen, line.input);
    return 1;
  }
  conversion.input_name = line.input;
  if (line.sound != nullptr) conversion.sound_name = line.sound;
  conversion.output_name = line.output;
  conversion.delay = line.delay;
  conversion.msadpcm = line.msadpcm;
  conversion.adx = line.adx;
  conversion.encoder = encoder;
  // The count of file names and delay that was given, which is what tells the design's forms
  // apart.
  conversion.words = line.words;
  conversion.threads = job_threads();
  // --png wins over -rgb, and only with neither does the output's name decide.
  conversion.movie_output = line.png   ? MovieOutput::Png
                            : line.rgb ? MovieOutput::RgbAvi
                                       : movie_output_named(line.output);
  // Only ConversionFailure is caught here: a bad_alloc passes on to run_kestrel.
  try {
    return run_conversion(conversion, console);
  } catch (const ConversionFailure& failure) {
    report(failure, console);
    return failure.status;
  }
}

EncoderOptions encoder_options_of(const Invocation& call) {
  EncoderOptions options;
  options.rate_kb = call.rate_kb;
  options.keyint_seconds = call.keyint_seconds;
  // Maps the Invocation's 0/1/2 encoding: 1 gives V4, 2 gives V1, and any other value gives Mixed.
  options.blocks = call.blocks == 1 ? CinepakBlocks::V4 : call.blocks == 2 ? CinepakBlocks::V1 : CinepakBlocks::Mixed;
  // Records whether any encoder option was on the line at all.
  options.given = call.encoder_options;
  return options;
}

// What the movies of a batch become.
MovieOutput movie_output_of(const Invocation& call) {
  // Same precedence as a single conversion, but with no output name to go by, the default is a
  // plain Avi.
  return call.png ? MovieOutput::Png : call.rgb ? MovieOutput::RgbAvi : MovieOutput::Avi;
}

bool is_folder(const std::string& path) {
  // The error_code overload makes a path that cannot be examined count as no folder instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_directory(file_path(path), error);
}

void print_banner(Console& console) { console.print("%s%s", kBannerTitle, kBannerFormats); }

int run_invocation(const Invocation& call, Console& console) {
  // Help and Version return 0, while BadOption, Clash and Usage return 1. List prints no banner,
  // so its output is the plan alone.
  switch (call.mode) {
    case Mode::Help:
      print_banner(console);
      console.print("%s%s", kUsage, kHelp);
      return 0;
    case Mode::Version:
      console.print("kestrel %s\n%s", kVersion, kLicence);
      return 0;
    case Mode::BadOption:
      console.print(kBadOption, call.bad_option.c_str());
      return 1;
    case Mode::Clash:
      console.print("%s", kPngClash);
      return 1;
    case Mode::Usage:
      print_banner(console);
      console.print("%s", kUsage);
      return 1;
    case Mode::Single:
      print_banner(console);
      return run_single(call.line, encoder_options_of(call), console);
    case Mode::List:
      // Planned exactly as a batch would be, but only listed: nothing is written.
      return list_batch(plan_batch(call.paths, call.out_dir, movie_output_of(call)), console);
    case Mode::Batch:
      print_banner(console);
      return run_batch(plan_batch(call.paths, call.out_dir, movie_output_of(call)),
                       BatchSettings{call.msadpcm, job_threads()}, console);
  }
  // Reached only when mode holds a value outside the enum.
  return 1;
}

}  // namespace

int run_kestrel(int argc, const char* const* argv) {
  Console console = Console::standard();
  // Words that make a FILM of an AVI or with a WAVE sound are one conversion
  // even where the output already exists (its job then refuses it).
  const auto alone = [argc, argv](const std::string& path) {
    return converts_alone(path) && !film_form_words(argc, argv);
  };
  // is_folder serves only the --png form of one movie and its pictures' folder.
  const Invocation call = read_invocation(argc, argv, alone, is_folder);
  // read_invocation runs outside this try, so a bad_alloc there reaches main's own handler instead
  // of this one.
  try {
    return run_invocation(call, console);
  } catch (const std::bad_alloc&) {
    report(ConversionFailure{kOutOfMemory}, console);
    return 1;
  }
}

}  // namespace kestrel
