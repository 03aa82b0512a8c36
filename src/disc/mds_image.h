// Alcohol 120% images: an MDS file (version 1) whose track table names, for
// each track, its mode, its sector size (2048, 2336, 2352, or 2448 with the
// subchannel after each sector), where its sectors begin in the MDF file and
// how many there are. The MDF holds the sectors and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"

namespace kestrel {

struct MdsTable {
  std::string data_file;  // the MDF as the MDS names it; a leading '*' stands for the MDS's own stem
  std::vector<LocatedTrack> tracks;  // all in file 0, the MDF; lengths as the table claims them
  std::vector<std::string> problems;  // tracks passed over, one line each
};

// Reads the MDS file's bytes. False, with the one-line reason, when they are
// no MDS of version 1 or name no track at all.
bool parse_mds(const uint8_t* bytes, size_t size, MdsTable& table, std::string& refusal);

}  // namespace kestrel
