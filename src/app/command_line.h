// The command line: the "-msadpcm" option, an optional delay and two to four
// file names.
#pragma once

#include <string_view>

namespace kestrel {

struct CommandLine {
  bool valid = false;       // false: print the usage text
  int msadpcm = 0;          // 1 when "-msadpcm" (or a leading part of it) came first
  int words = 0;            // file names and delay left once the option is taken out
  const char* input = nullptr;
  const char* sound = nullptr;  // external sound file, or none
  const char* output = nullptr;
  double delay = 0.0;           // seconds, atof-style; only with a sound file
};

// True when `word` equals the leading part of "-msadpcm" of its own length
// (so "-msadpcm", "-ms", "-" and the empty word all select the option).
bool is_msadpcm_option(std::string_view word);

CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace kestrel
