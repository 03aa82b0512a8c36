// The sheets that describe a CD image's tracks: CUE sheets (one FILE for
// each track or one for all) and CloneCD's .ccd (one .img for all). Parsing
// turns a sheet's text into tracks with their index positions; locating
// turns those, with the sizes of the files, into byte ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/sectors.h"

namespace kestrel {

struct SheetTrack {
  int32_t number = 0;
  size_t file = 0;  // index into DiscSheet::files
  TrackMode mode;
  int64_t index0 = -1;     // sectors from the start of its file; -1: none
  size_t index0_file = 0;  // a pregap may lie at the end of the file before the track's own
  int64_t index1 = -1;
};

struct SheetFile {
  std::string name;         // as the sheet writes it
  bool big_endian = false;  // MOTOROLA: audio samples stored big-endian
};

struct DiscSheet {
  std::vector<SheetFile> files;
  std::vector<SheetTrack> tracks;  // in the sheet's order, numbers ascending
};

// False, with the one-line reason, on a sheet that is not one we read:
// garbage, a FILE type or track mode we do not read, a track without INDEX 01,
// no track at all.
bool parse_cue_sheet(std::string_view text, DiscSheet& sheet, std::string& refusal);
// A ccd sheet's [TRACK n] sections (MODE=, INDEX 0=, INDEX 1=) over the one
// file `image_name`.
bool parse_ccd_sheet(std::string_view text, const std::string& image_name, DiscSheet& sheet, std::string& refusal);

// A track's bytes in its file: from its INDEX 01 to the next track's INDEX 00
// (or 01 where it has none) in the same file, or to the end of its file.
struct LocatedTrack {
  int32_t number = 0;
  size_t file = 0;
  TrackMode mode;
  bool big_endian = false;
  int64_t start = 0;   // byte of its INDEX 01 in its file
  int64_t length = 0;  // bytes, within what the file holds
};

// `file_sizes` holds the size of each of the sheet's files. False, with the
// reason, when the positions run backwards within a file.
bool locate_tracks(const DiscSheet& sheet, const std::vector<int64_t>& file_sizes, std::vector<LocatedTrack>& tracks,
                   std::string& refusal);

}  // namespace kestrel
