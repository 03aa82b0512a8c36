// The command line: the design's forms (the "-msadpcm" option, an optional
// delay and two to four file names), the batch forms (one word, several words
// whose last is something kestrel converts alone, folders) and kestrel's own
// options, which begin with two dashes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

struct CommandLine {
  bool valid = false;       // false: print the usage text
  int msadpcm = 0;          // 1 when "-msadpcm" (or a leading part of it) came first
  int adx = 0;              // 1 when "-adx" came first: a FILM's sound as CRI ADX
  bool rgb = false;         // "-rgb" before the words or after "-msadpcm": the pictures decoded
  bool png = false;         // --png: the pictures as PNG files in a folder
  int words = 0;            // file names and delay left once the option is taken out
  const char* input = nullptr;
  const char* sound = nullptr;  // external sound file, or none
  const char* output = nullptr;
  double delay = 0.0;           // seconds, atof-style; only with a sound file
};

inline constexpr std::string_view kRgbOption = "-rgb";

// True when `word` equals the leading part of "-msadpcm" of its own length
// (so "-msadpcm", "-ms", "-" and the empty word all select the option).
bool is_msadpcm_option(std::string_view word);

// The design's forms alone.
CommandLine parse_command_line(int argc, const char* const* argv);

enum class Mode {
  Usage,      // no form fits: the usage text, status 1
  BadOption,  // an option kestrel does not know, or --out without a folder
  Clash,      // --png with -rgb or -msadpcm, which are for AVI files
  Help,       // --help, -h
  Version,    // --version
  Single,     // one of the design's forms
  Batch,      // every path converted, each output beside its input or under --out
  List,       // --list: what a batch of the paths would do, writing nothing
};

struct Invocation {
  Mode mode = Mode::Usage;
  CommandLine line;                // Single
  std::vector<std::string> paths;  // Batch and List
  std::string out_dir;             // --out DIR; empty: each output beside its input
  int msadpcm = 0;                 // a leading "-msadpcm": every movie of a batch
  bool rgb = false;                // "-rgb": every movie's pictures decoded into its AVI
  bool png = false;                // --png: every movie's pictures as PNG files in a folder
  std::string bad_option;          // BadOption: the word
  // The Cinepak encoder's settings (--rate KB, --keyint SECONDS, --blocks
  // v4|v1), for an AVI of uncompressed pictures made into a FILM: the words
  // with them are one conversion.
  int rate_kb = 290;
  double keyint_seconds = 2.0;
  int blocks = 0;  // 0 mixed, 1 V4 only, 2 V1 only
  bool encoder_options = false;
};

// Reads the words. `converts_alone(path)` tells whether a path names an
// existing file or folder that kestrel converts by itself: when the last of two
// or more words does, the words are a batch, else one of the design's forms.
// Options of kestrel's own may stand anywhere; a word "--" ends them, and the
// words after it are paths even when they begin with dashes. With --png, two
// words whose first is no folder and whose last is a folder or converts not
// alone (`is_folder`) are one movie and the folder of its pictures.
Invocation read_invocation(int argc, const char* const* argv,
                           const std::function<bool(const std::string&)>& converts_alone,
                           const std::function<bool(const std::string&)>& is_folder = {});

}  // namespace kestrel
