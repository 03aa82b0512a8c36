#include "app/command_line.h"

#include <cstdlib>

namespace kestrel {

namespace {
constexpr std::string_view kMsAdpcmOption = "-msadpcm";
}

bool is_msadpcm_option(std::string_view word) {
  return word.size() <= kMsAdpcmOption.size() && kMsAdpcmOption.substr(0, word.size()) == word;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  const char* const* words = argv + 1;
  int count = argc - 1;
  if (count >= 1 && is_msadpcm_option(words[0])) {
    line.msadpcm = 1;
    ++words;
    --count;
  }
  line.words = count;
  switch (count) {
    case 2:
      line.input = words[0];
      line.output = words[1];
      break;
    case 3:
      line.input = words[0];
      line.sound = words[1];
      line.output = words[2];
      break;
    case 4:
      // atof(word) is strtod(word, nullptr) by definition. On Windows atof
      // comes from msvcrt, which reads "inf", "nan" and hex numbers as 0;
      // mingw-w64 supplies a strtod of its own that reads them as glibc does.
      line.delay = std::strtod(words[0], nullptr);
      line.input = words[1];
      line.sound = words[2];
      line.output = words[3];
      break;
    default:
      return line;
  }
  line.valid = true;
  return line;
}

}  // namespace kestrel
