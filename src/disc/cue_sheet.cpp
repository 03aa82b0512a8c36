/*
 * Reads CUE and CCD sheets into a DiscSheet and places each track as a byte range within its file.
 * parse_cue_sheet splits each line into words and hands it to CueParser by keyword. CueParser's
 * in_track flag tracks whether a TRACK line has come since the last FILE line. parse_ccd_sheet
 * reads "[TRACK n]" sections and their MODE, INDEX 0 and INDEX 1 lines, all in the one image file
 * the caller names. Both parsers end in finish_sheet, which needs at least one track, each with an
 * INDEX 01. locate_tracks then turns sector positions into byte offsets file by file, using the
 * sector size in effect, and cuts each range at the file's size.
 */
#include "disc/cue_sheet.h"

#include <algorithm>
#include <array>

namespace kestrel {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr int32_t kSecondsPerMinute = 60;
constexpr int64_t kMaxMinutes = 999;  // far past any CD, short of any overflow
constexpr int32_t kFirstTrack = 1;
constexpr int32_t kLastTrack = 99;
constexpr int32_t kLastIndex = 99;
constexpr int64_t kMaxSheetNumber = 999999999;
constexpr size_t kQuotedWordBytes = 40;  // of a word quoted in a refusal
constexpr std::array<std::string_view, 8> kPassedOver = {"REM",       "CATALOG", "TITLE", "PERFORMER",
                                                         "SONGWRITER", "FLAGS",   "ISRC",  "CDTEXTFILE"};

// Only ASCII letters change case; other bytes pass through unchanged.
std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// A word of the sheet as a refusal may quote it: printable and short.
std::string quoted(std::string_view word) {
  // Control bytes and bytes of 0x7F and above show as '?', and a word longer than 40 bytes is cut
  // and ends in "...".
  std::string text = "\"";
  for (size_t i = 0; i < word.size() && i < kQuotedWordBytes; ++i) {
    const auto c = static_cast<uint8_t>(word[i]);
    text += c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
  }
  return text + (word.size() > kQuotedWordBytes ? "...\"" : "\"");
}

std::string at_line(size_t line) { return "line " + std::to_string(line) + ": "; }

// Splits a line into words; a word in double quotes may hold spaces. False
// on a quote left open.
bool split_words(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
    } else if (line[at] == '"') {
      // A quoted word ends at the next quote, and text right after it starts a new word: FILE "a
      // b.bin" BINARY gives FILE, a b.bin and BINARY. Two quotes in a row give an empty word.
      const size_t end = line.find('"', at + 1);
      if (end == std::string_view::npos) return false;
      words.emplace_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      size_t end = at;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      words.emplace_back(line.substr(at, end - at));
      at = end;
    }
  }
  return true;
}

// A decimal number of at most nine digits.
bool parse_number(std::string_view text, int64_t& value) {
  // At most nine digits, so the value cannot overflow int64_t.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= kMaxSheetNumber;
}

// mm:ss:ff as sectors.
bool parse_time(std::string_view text, int64_t& sectors) {
  // Two colons are needed; a third one lands in the frames part and fails as a number.
  const size_t first = text.find(':');
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  int64_t minutes = 0;
  int64_t seconds = 0;
  int64_t frames = 0;
  if (!parse_number(text.substr(0, first), minutes) || !parse_number(text.substr(first + 1, second - first - 1), seconds) ||
      !parse_number(text.substr(second + 1), frames))
    return false;
  if (minutes > kMaxMinutes || seconds >= kSecondsPerMinute || frames >= kSectorsPerSecond) return false;
  // Example: "01:02:03" is (60 + 2) * kSectorsPerSecond + 3 sectors.
  sectors = (minutes * kSecondsPerMinute + seconds) * kSectorsPerSecond + frames;
  return true;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  // A UTF-8 byte order mark at the start is dropped, so the first keyword is read normally.
  if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // A last line without a newline is kept, and a trailing CR is dropped so CRLF sheets read the
    // same. Empty lines are kept so that line numbers in refusals match the file.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

struct CueParser {
  DiscSheet& sheet;
  std::string& refusal;
  bool in_track = false;  // a TRACK line since the last FILE line

  bool refuse(size_t line, const std::string& why) {
    refusal = at_line(line) + why;
    return false;
  }

  bool file(size_t line, const std::vector<std::string>& words) {
    if (words.size() < 3) return refuse(line, "FILE needs a name and a type");
    // The type is the last word and the name is everything between. Example: FILE my disc.bin
    // BINARY names "my disc.bin", with runs of spaces joined as one.
    const std::string type = upper(words.back());
    if (type != "BINARY" && type != "MOTOROLA")
      return refuse(line, "FILE type " + quoted(words.back()) + " is not read (BINARY and MOTOROLA are)");
    // A name left unquoted may hold spaces all the same.
    std::string name = words[1];
    for (size_t i = 2; i + 1 < words.size(); ++i) name += " " + words[i];
    if (name.empty()) return refuse(line, "FILE names no file");
    sheet.files.push_back({name, type == "MOTOROLA"});
    // Resetting in_track means a PREGAP between a FILE line and the next TRACK line is refused.
    in_track = false;
    return true;
  }

  bool track(size_t line, const std::vector<std::string>& words) {
    int64_t number = 0;
    if (sheet.files.empty()) return refuse(line, "TRACK before any FILE");
    if (words.size() != 3 || !parse_number(words[1], number) || number < kFirstTrack || number > kLastTrack)
      return refuse(line, "TRACK needs a number from 1 to 99 and a mode");
    // Track numbers must rise, though gaps between them are allowed.
    if (!sheet.tracks.empty() && number <= sheet.tracks.back().number)
      return refuse(line, "track " + std::to_string(number) + " does not follow track " +
                              std::to_string(sheet.tracks.back().number));
    SheetTrack track;
    if (!mode_from_cue(words[2], track.mode)) return refuse(line, "track mode " + quoted(words[2]) + " is not read");
    track.number = static_cast<int32_t>(number);
    // The track's file is taken for now as the current one; an INDEX 01 after a later FILE line
    // moves it.
    track.file = sheet.files.size() - 1;
    sheet.tracks.push_back(track);
    in_track = true;
    return true;
  }

  bool index(size_t line, const std::vector<std::string>& words) {
    int64_t number = 0;
    int64_t sectors = 0;
    if (sheet.tracks.empty()) return refuse(line, "INDEX outside a track");
    // Indexes 0 to 99 are checked, but only 00 and 01 are kept.
    if (words.size() != 3 || !parse_number(words[1], number) || number > kLastIndex || !parse_time(words[2], sectors))
      return refuse(line, "INDEX needs a number and a time mm:ss:ff");
    SheetTrack& track = sheet.tracks.back();
    if (number == 0) {
      track.index0 = sectors;
      // INDEX 00 keeps its own file, because a pregap may sit at the end of the previous file
      // while INDEX 01 opens the next.
      track.index0_file = sheet.files.size() - 1;
    } else if (number == 1) {
      // A track whose INDEX 01 follows a FILE line of its own begins in that file.
      track.index1 = sectors;
      track.file = sheet.files.size() - 1;
    }
    return true;
  }

  bool line(size_t number, const std::vector<std::string>& words) {
    const std::string key = upper(words[0]);
    // These keywords are accepted with any words after them, and add nothing to the sheet.
    if (std::find(kPassedOver.begin(), kPassedOver.end(), key) != kPassedOver.end()) return true;
    if (key == "FILE") return file(number, words);
    if (key == "TRACK") return track(number, words);
    if (key == "INDEX") return index(number, words);
    int64_t sectors = 0;
    // Gap times are checked but not kept, since the file holds no bytes for them.
    if (key == "PREGAP" || key == "POSTGAP") {  // gaps that the file does not hold
      if (!in_track || words.size() != 2 || !parse_time(words[1], sectors))
        return refuse(number, key + " needs a track and a time mm:ss:ff");
      return true;
    }
    return refuse(number, quoted(words[0]) + " is no cue sheet word");
  }
};

bool finish_sheet(const DiscSheet& sheet, std::string& refusal) {
  if (sheet.tracks.empty()) {
    refusal = "the sheet names no track";
    return false;
  }
  for (const SheetTrack& track : sheet.tracks) {
    if (track.index1 < 0) {
      refusal = "track " + std::to_string(track.number) + " has no INDEX 01";
      return false;
    }
  }
  return true;
}

// "[TRACK 2]" -> 2; -1 for any other section.
int64_t track_section(std::string_view name) {
  // Matches "TRACK " with exactly one space, in any case, followed by a number; "[TRACK 2]" gives
  // 2.
  const std::string word = upper(name.substr(0, std::min<size_t>(6, name.size())));
  int64_t number = 0;
  if (word != "TRACK " || !parse_number(name.substr(6), number)) return -1;
  return number;
}

bool ccd_value(size_t line, std::string_view text, int64_t& value, std::string& refusal) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (parse_number(text, value)) return true;
  refusal = at_line(line) + quoted(text) + " is no number";
  return false;
}

bool ccd_track_line(size_t line, std::string_view key, std::string_view value, SheetTrack& track, bool& has_mode,
                    std::string& refusal) {
  int64_t number = 0;
  const std::string word = upper(key);
  // Other keys inside a track section are ignored.
  if (word != "MODE" && word != "INDEX 0" && word != "INDEX 1") return true;
  if (!ccd_value(line, value, number, refusal)) return false;
  if (word == "INDEX 0") {
    track.index0 = number;
  } else if (word == "INDEX 1") {
    track.index1 = number;
  } else if (!mode_from_ccd(static_cast<int32_t>(number), track.mode)) {
    refusal = at_line(line) + "track mode " + std::to_string(number) + " is not read";
    return false;
  } else {
    has_mode = true;
  }
  return true;
}

}  // namespace

bool parse_cue_sheet(std::string_view text, DiscSheet& sheet, std::string& refusal) {
  sheet = DiscSheet{};
  CueParser parser{sheet, refusal};
  std::vector<std::string> words;
  const std::vector<std::string_view> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!split_words(lines[i], words)) {
      refusal = at_line(i + 1) + "a quote is left open";
      return false;
    }
    if (!words.empty() && !parser.line(i + 1, words)) return false;
  }
  return finish_sheet(sheet, refusal);
}

bool parse_ccd_sheet(std::string_view text, const std::string& image_name, DiscSheet& sheet, std::string& refusal) {
  sheet = DiscSheet{};
  // A CCD sheet describes one image file, which the caller names, with little-endian audio.
  sheet.files.push_back({image_name, false});
  SheetTrack* track = nullptr;
  std::vector<bool> has_mode;  // for each track: a MODE line seen
  const std::vector<std::string_view> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Lines of only blanks are skipped, so front() and back() below see at least one byte.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const int64_t number = track_section(line.substr(1, line.size() - 2));
      track = nullptr;
      // Any other section ends the current track, so its key=value lines are skipped.
      if (number < 0) continue;
      if (number < kFirstTrack || number > kLastTrack || (!sheet.tracks.empty() && number <= sheet.tracks.back().number)) {
        refusal = at_line(i + 1) + "track " + std::to_string(number) + " out of order";
        return false;
      }
      sheet.tracks.push_back({static_cast<int32_t>(number), 0, {}, -1, 0, -1});
      has_mode.push_back(false);
      track = &sheet.tracks.back();
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      refusal = at_line(i + 1) + quoted(line) + " is no ccd sheet line";
      return false;
    }
    // Lines outside a track section are skipped, though they still need an '='.
    if (track == nullptr) continue;
    // has_mode is a vector<bool>, whose elements cannot bind to bool&, so the flag goes through a
    // local copy.
    bool seen = has_mode.back();
    if (!ccd_track_line(i + 1, line.substr(0, equals), line.substr(equals + 1), *track, seen, refusal)) return false;
    has_mode.back() = seen;
  }
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    if (!has_mode[t]) {
      refusal = "track " + std::to_string(sheet.tracks[t].number) + " has no MODE";
      return false;
    }
  }
  return finish_sheet(sheet, refusal);
}

namespace {

// A place where a track's bytes begin in a file, and the sector size of the
// bytes from there to the next place.
struct Place {
  size_t track = 0;
  bool index1 = false;
  int64_t sector = 0;
  int32_t sector_bytes = 0;
  int64_t byte = 0;
};

// Each track in this file adds its INDEX 01, plus its INDEX 00 when that is in this file too and
// is not the very same sector as its INDEX 01 here.
std::vector<Place> places_in(const DiscSheet& sheet, size_t file) {
  std::vector<Place> places;
  for (size_t t = 0; t < sheet.tracks.size(); ++t) {
    const SheetTrack& track = sheet.tracks[t];
    if (track.index0 >= 0 && track.index0_file == file && !(track.file == file && track.index0 == track.index1))
      places.push_back({t, false, track.index0, track.mode.sector_bytes, 0});
    if (track.file == file) places.push_back({t, true, track.index1, track.mode.sector_bytes, 0});
  }
  return places;
}

}  // namespace

bool locate_tracks(const DiscSheet& sheet, const std::vector<int64_t>& file_sizes, std::vector<LocatedTrack>& tracks,
                   std::string& refusal) {
  tracks.assign(sheet.tracks.size(), LocatedTrack{});
  // Files without a size in file_sizes are skipped, and their tracks keep an empty LocatedTrack.
  for (size_t file = 0; file < sheet.files.size() && file < file_sizes.size(); ++file) {
    std::vector<Place> places = places_in(sheet, file);
    for (size_t k = 0; k < places.size(); ++k) {
      if (k == 0) {
        // The first place's byte is its sector times its own sector size, as if every sector
        // before it were that size.
        places[k].byte = places[k].sector * places[k].sector_bytes;
        continue;
      }
      // Places are listed in track order, so a sector lower than the one before is refused.
      if (places[k].sector < places[k - 1].sector) {
        refusal = "track " + std::to_string(sheet.tracks[places[k].track].number) + " begins before the track ahead of it";
        return false;
      }
      // Bytes between places use the earlier place's sector size. Example: a 2,048-byte track at
      // sector 0, then a 2,352-byte place at sector 100, gives byte 204,800; its next place at
      // sector 250 lands at 204,800 + 150 * 2,352 = 557,600.
      places[k].byte = places[k - 1].byte + (places[k].sector - places[k - 1].sector) * places[k - 1].sector_bytes;
    }
    // A negative size counts as an empty file.
    const int64_t size = std::max<int64_t>(file_sizes[file], 0);
    for (size_t k = 0; k < places.size(); ++k) {
      // Only INDEX 01 places start a range, which runs to the next place, possibly the next
      // track's INDEX 00, or to the end of the file, cut at the file's size.
      if (!places[k].index1) continue;
      const SheetTrack& from = sheet.tracks[places[k].track];
      const int64_t start = std::min(places[k].byte, size);
      const int64_t end = k + 1 < places.size() ? std::min(places[k + 1].byte, size) : size;
      tracks[places[k].track] = {from.number, file, from.mode, sheet.files[file].big_endian, start, end - start};
    }
  }
  return true;
}

}  // namespace kestrel
