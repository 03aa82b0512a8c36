#include "app/command_line.h"

#include <cstdlib>

namespace kestrel {

namespace {
constexpr std::string_view kMsAdpcmOption = "-msadpcm";
constexpr std::string_view kAdxOption = "-adx";
constexpr std::string_view kOptionsEnd = "--";
constexpr std::string_view kOutOption = "--out";
constexpr std::string_view kOutOptionJoined = "--out=";
constexpr std::string_view kPngOption = "--png";
constexpr std::string_view kRateOption = "--rate";
constexpr std::string_view kKeyintOption = "--keyint";
constexpr std::string_view kBlocksOption = "--blocks";
// Bounds that keep the encoder's figures meaningful: up to a CD drive at 8x.
constexpr double kMostRateKb = 1200.0;
constexpr double kMostKeyintSeconds = 3600.0;

// The value of an option given as "--name VALUE" or "--name=VALUE"; false
// when the word is not that option.
bool option_value(const std::vector<std::string>& words, size_t& i, std::string_view name, std::string& value) {
  const std::string& word = words[i];
  if (word == name) {
    if (i + 1 >= words.size()) return false;
    value = words[++i];
    return true;
  }
  if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == '=') {
    value = word.substr(name.size() + 1);
    return true;
  }
  return false;
}

// A number in [least, most], the whole word; false otherwise.
bool number_in(const std::string& text, double least, double most, double& number) {
  if (text.empty()) return false;
  char* end = nullptr;
  number = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && number >= least && number <= most;
}

// Takes one of the encoder's options at words[i]; false when the word is
// none of them or its value is out of range.
bool take_encoder_option(const std::vector<std::string>& words, size_t& i, Invocation& call) {
  std::string value;
  double number = 0.0;
  if (option_value(words, i, kRateOption, value)) {
    if (!number_in(value, 1.0, kMostRateKb, number) || number != static_cast<int>(number)) return false;
    call.rate_kb = static_cast<int>(number);
  } else if (option_value(words, i, kKeyintOption, value)) {
    if (!number_in(value, 0.0, kMostKeyintSeconds, number)) return false;
    call.keyint_seconds = number;
  } else if (option_value(words, i, kBlocksOption, value)) {
    if (value != "v4" && value != "v1") return false;
    call.blocks = value == "v4" ? 1 : 2;
  } else {
    return false;
  }
  call.encoder_options = true;
  return true;
}

// Takes "-rgb" and "-msadpcm" (in either order) off the front of the words.
template <typename Words>
void take_leading_options(Words& words, size_t& first, size_t count, int& msadpcm, bool& rgb) {
  for (int pass = 0; pass < 2; ++pass) {
    if (!rgb && first < count && std::string_view(words[first]) == kRgbOption) {
      rgb = true;
      ++first;
    }
    if (pass == 0 && first < count && is_msadpcm_option(words[first])) {
      msadpcm = 1;
      ++first;
    }
  }
}

bool is_own_option(std::string_view word) { return word == "-h" || (word.size() > 2 && word.substr(0, 2) == "--"); }

// Takes kestrel's own options out of the words; false on one it does not know.
bool take_options(std::vector<std::string>& words, Invocation& call, bool& list) {
  std::vector<std::string> rest;
  bool help = false;
  bool version = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == kOptionsEnd) {
      rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (!is_own_option(word)) {
      rest.push_back(word);
    } else if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--list") {
      list = true;
    } else if (word == kPngOption) {
      call.png = true;
    } else if (word.compare(0, kRateOption.size(), kRateOption) == 0 || word.compare(0, kKeyintOption.size(), kKeyintOption) == 0 ||
               word.compare(0, kBlocksOption.size(), kBlocksOption) == 0) {
      if (!take_encoder_option(words, i, call)) {
        call.bad_option = word;
        return false;
      }
    } else if (word == kOutOption && i + 1 < words.size() && !words[i + 1].empty()) {
      call.out_dir = words[++i];
    } else if (word.size() > kOutOptionJoined.size() && word.substr(0, kOutOptionJoined.size()) == kOutOptionJoined) {
      call.out_dir = word.substr(kOutOptionJoined.size());
    } else {
      call.bad_option = word;
      return false;
    }
  }
  words = std::move(rest);
  if (help) call.mode = Mode::Help;
  else if (version) call.mode = Mode::Version;
  return true;
}

// The words left once the encoder's options are out: one of the single-file
// forms (with -adx first where given), parsed from the caller's own words,
// which outlive the call.
Invocation encoder_single(int argc, const char* const* argv, const std::vector<std::string>& words, Invocation& call) {
  std::vector<const char*> kept = {argv[0]};
  int at = 1;
  for (const std::string& word : words) {
    while (at < argc && word != argv[at]) ++at;
    if (at < argc) kept.push_back(argv[at++]);
  }
  call.line = parse_command_line(static_cast<int>(kept.size()), kept.data());
  call.mode = call.line.valid && call.msadpcm == 0 && !call.rgb ? Mode::Single : Mode::Usage;
  return call;
}

}  // namespace

bool is_msadpcm_option(std::string_view word) {
  return word.size() <= kMsAdpcmOption.size() && kMsAdpcmOption.substr(0, word.size()) == word;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  size_t first = 1;
  if (argc > 1 && std::string_view(argv[1]) == kAdxOption) {
    line.adx = 1;
    first = 2;
  } else {
    take_leading_options(argv, first, static_cast<size_t>(argc), line.msadpcm, line.rgb);
  }
  const char* const* words = argv + first;
  const int count = argc - static_cast<int>(first);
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

Invocation read_invocation(int argc, const char* const* argv,
                           const std::function<bool(const std::string&)>& converts_alone,
                           const std::function<bool(const std::string&)>& is_folder) {
  Invocation call;
  const bool any_own_option = [&] {
    for (int i = 1; i < argc; ++i)
      if (is_own_option(argv[i]) || argv[i] == kOptionsEnd) return true;
    return false;
  }();
  if (!any_own_option) {
    // The design's forms stand as they are unless the words are a batch.
    call.line = parse_command_line(argc, argv);
    const int first = 1 + call.line.msadpcm + call.line.adx + (call.line.rgb ? 1 : 0);
    const int count = argc - first;
    const bool batch = count == 1 || (count >= 2 && converts_alone(argv[argc - 1]));
    if (!batch) {
      call.mode = call.line.valid ? Mode::Single : Mode::Usage;
      return call;
    }
    call.mode = Mode::Batch;
    call.msadpcm = call.line.msadpcm;
    call.rgb = call.line.rgb;
    call.paths.assign(argv + first, argv + argc);
    return call;
  }

  std::vector<std::string> words(argv + 1, argv + argc);
  bool list = false;
  if (!take_options(words, call, list)) {
    call.mode = Mode::BadOption;
    return call;
  }
  if (call.mode == Mode::Help || call.mode == Mode::Version) return call;
  size_t first = 0;
  // A lone word is a path, even one that reads as an option.
  take_leading_options(words, first, words.size() > 1 ? words.size() - 1 : 0, call.msadpcm, call.rgb);
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
  if (words.empty()) return call;  // Usage
  if (call.encoder_options && !call.png && !list) return encoder_single(argc, argv, words, call);
  if (call.png && (call.rgb || call.msadpcm != 0)) {
    call.mode = Mode::Clash;
    return call;
  }
  const bool png_single = call.png && !list && words.size() == 2 && is_folder && !is_folder(words[0]) &&
                          (is_folder(words[1]) || !converts_alone(words[1]));
  if (png_single) {
    call.mode = Mode::Single;
    call.line.valid = true;
    call.line.png = true;
    call.line.words = 2;
    // The two words as the caller holds them, which outlive the call.
    int at = 1;
    while (at < argc && words[0] != argv[at]) ++at;
    call.line.input = argv[at];
    while (at + 1 < argc && words[1] != argv[at + 1]) ++at;
    call.line.output = argv[at + 1];
    return call;
  }
  call.mode = list ? Mode::List : Mode::Batch;
  call.paths = std::move(words);
  return call;
}

}  // namespace kestrel
