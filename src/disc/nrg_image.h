// Nero images (NRG): the sectors first, then a table of chunks whose place
// the file's last bytes give ("NERO" and a 32-bit offset in version 1,
// "NER5" and a 64-bit one in version 2). The tracks are in its DAOI/DAOX
// chunks (disc-at-once: each track's INDEX 00, INDEX 01 and end as byte
// offsets) or ETNF/ETN2 chunks (track-at-once: offset and length).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"
#include "io/byte_source.h"

namespace kestrel {

struct NrgTable {
  std::vector<LocatedTrack> tracks;   // all in file 0, the NRG itself; lengths as the chunks claim them
  int64_t data_end = 0;               // where the chunk table begins: no track's bytes lie past it
  std::vector<std::string> problems;  // tracks and chunks passed over, one line each
};

// Reads the chunk table of `image`, a whole NRG file. False, with the
// one-line reason, when it has no Nero footer, its table lies outside the
// file, or it names no track.
bool read_nrg_table(ByteSource& image, NrgTable& table, std::string& refusal);

}  // namespace kestrel
