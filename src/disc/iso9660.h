// The ISO 9660 file system of a data track, as Saturn discs use it: the
// primary volume descriptor at sector 16, the directory tree from its root
// record, files of one extent. Only directories are read, never file bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_source.h"

namespace kestrel {

constexpr int32_t kFirstVolumeDescriptor = 16;
constexpr int32_t kStandardIdOffset = 1;
constexpr size_t kStandardIdBytes = 5;
constexpr char kStandardId[] = "CD001";

struct IsoFile {
  std::vector<std::string> path;  // safe name components, folders first
  std::string shown;              // the path as a reader of the disc shows it (iso_shown_name), with '/'
  int64_t sector = 0;             // the first sector of its bytes, within the track
  int64_t size = 0;
  int64_t held = 0;               // the bytes of it within the track: its size, or less where the track ends
  std::string refusal;            // non-empty: the file cannot be read, one line why
};

// Bounds on what one directory tree may claim, so that a damaged or hostile
// image costs little memory and time.
struct IsoLimits {
  int64_t directory_bytes = 16 * 1024 * 1024;
  int32_t depth = 64;
  int64_t entries = 100000;
  int64_t all_directory_bytes = 64 * 1024 * 1024;  // directories may overlap: their sizes add up past the image's
};

struct IsoTree {
  std::vector<IsoFile> files;          // in directory order, depth first
  std::vector<std::string> problems;  // one line each: directories ended, files cut short
};

// Reads the volume of `track`, a source of the data track's 2048-byte
// sectors one after another, and walks its tree. False, with the one-line
// reason, when the track holds no ISO 9660 volume; damage inside the tree
// ends the directory it is found in and is told in the problems.
bool read_iso_tree(ByteSource& track, IsoTree& tree, std::string& refusal, const IsoLimits& limits = {});

}  // namespace kestrel
