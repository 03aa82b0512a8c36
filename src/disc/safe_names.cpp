/*
 * Turns names read from a disc into output path components and console display names.
 * safe_name_component walks the raw bytes one UTF-8 sequence at a time with utf8_length, replacing
 * bad sequences and refused single bytes with '_'. It then drops trailing dots and spaces and puts
 * '_' after a device stem. iso_name cuts the version at the first ';' and then does the same.
 * iso_shown_name replaces only control bytes and non-UTF-8 bytes, with '?', so characters such as
 * '/' stay visible on the console.
 */
#include "disc/safe_names.h"

#include <array>

namespace kestrel {

namespace {

constexpr char kReplacement = '_';
constexpr char kUnshown = '?';
constexpr char kVersionSeparator = ';';
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr std::string_view kRefusedCharacters = "/\\<>:\"|?*";
constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};

// The length of the UTF-8 sequence at `at`, or 0 when it is none.
size_t utf8_length(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length = 0;
  // Every ASCII byte counts as a valid one-byte sequence, control bytes included; callers decide
  // which of them to refuse.
  if (lead < 0x80) return 1;
  // Lead bytes C0 and C1 fall through to 0, because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  else return 0;
  // A sequence cut off at the end of the text gives 0, so only its lead byte is replaced and
  // scanning resumes at the next byte.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<uint8_t>(text[at + i]) & 0xC0) != 0x80) return 0;
  // Overlong forms and code points past U+10FFFF or among the surrogates.
  const auto second = static_cast<uint8_t>(text[at + 1]);
  // Example: E0 80 80 would be an overlong U+0000 and gives 0; ED A0 80 would be the surrogate
  // U+D800.
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second >= 0xA0) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second >= 0x90) return 0;
  return length;
}

bool refused_byte(char c) {
  const auto byte = static_cast<uint8_t>(c);
  // Only single bytes are tested here, so a valid multi-byte sequence is never refused.
  return byte < kFirstPrintable || byte == kDelete || kRefusedCharacters.find(c) != std::string_view::npos;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_upper(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (upper(text[i]) != word[i]) return false;
  return true;
}

// Windows takes "CON", "con.txt" and "Con .txt" alike for the device.
bool device_stem(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : kDevices)
    if (same_upper(stem, device)) return true;
  // Only four-letter stems ending in 1 to 9 can be numbered devices: "com1" matches, "COM0" and
  // "COM10" do not.
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  for (const std::string_view device : kNumberedDevices)
    if (same_upper(stem.substr(0, 3), device)) return true;
  return false;
}

}  // namespace

std::string safe_name_component(std::string_view raw) {
  std::string name;
  for (size_t at = 0; at < raw.size();) {
    const size_t length = utf8_length(raw, at);
    // A bad byte consumes one byte only, so valid text after it is kept.
    if (length == 0 || (length == 1 && refused_byte(raw[at]))) {
      name += kReplacement;
      ++at;
      continue;
    }
    name.append(raw.substr(at, length));
    at += length;
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  const size_t stem_end = name.find('.');
  if (device_stem(std::string_view(name).substr(0, stem_end)))
    name.insert(stem_end == std::string::npos ? name.size() : stem_end, 1, kReplacement);
  if (name.empty()) name = std::string(1, kReplacement);
  return name;
}

std::string iso_name(std::string_view raw) {
  return safe_name_component(raw.substr(0, raw.find(kVersionSeparator)));
}

std::string iso_shown_name(std::string_view raw) {
  raw = raw.substr(0, raw.find(kVersionSeparator));
  // The size check keeps a lone "." as it is.
  if (raw.size() > 1 && raw.back() == '.') raw.remove_suffix(1);
  std::string name;
  for (size_t at = 0; at < raw.size();) {
    const size_t length = utf8_length(raw, at);
    const auto byte = static_cast<uint8_t>(raw[at]);
    if (length == 0 || (length == 1 && (byte < kFirstPrintable || byte == kDelete))) {
      name += kUnshown;
      ++at;
      continue;
    }
    name.append(raw.substr(at, length));
    at += length;
  }
  // A record with no name before its version still gets a line of its own.
  if (name.empty()) name = std::string(1, kUnshown);
  return name;
}

}  // namespace kestrel
