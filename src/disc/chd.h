// CHD files (MAME's "compressed hunks of data", version 5) that hold a CD:
// the header, the hunk map, the CD track list of the metadata, and the
// unpacked frames read in place through an ImageFeed. Hunks are unpacked when
// a source first needs them and kept in a small cache that every source over
// the image shares, on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"
#include "io/byte_source.h"

namespace kestrel {

struct ChdReader;

// How much a CHD image's hunks cost so far: for the tests and benchmarks
// that check each hunk is unpacked once.
struct ChdCounts {
  int64_t hunks = 0;     // in the image
  int64_t unpacked = 0;  // unpackings done
  int64_t distinct = 0;  // of distinct hunks
  int64_t restored = 0;  // sectors whose sync and parity were made again
};

struct ChdDisc {
  // The tracks as byte ranges of the unpacked image (frames of 2,448 bytes,
  // each track from its INDEX 01 on); audio tracks big-endian.
  std::vector<LocatedTrack> tracks;
  std::shared_ptr<const ImageFeed> feed;
  int64_t image_bytes = 0;  // of the unpacked image
  std::vector<std::string> problems;  // one line each: tracks the image does not hold in full
  std::shared_ptr<ChdReader> reader;

  ChdCounts counts() const;
};

// Opens a CHD file: false, with the one-line reason, for a file that is no
// version 5 CHD of a CD, needs a parent, uses a codec we do not read, or whose
// header, map or track list is damaged. Damage inside hunks is found when
// they are read, and ends only the files that read them.
bool open_chd(const std::string& name, ChdDisc& disc, std::string& refusal);

}  // namespace kestrel
