/*
 * Reads an ISO 9660 volume's directory tree from a ByteSource of 2048-byte blocks, reading no file
 * bytes. find_primary scans the descriptors from sector 16 for the primary one. read_iso_tree
 * checks that descriptor's block size and root record, then hands the root to a Walk. The Walk
 * goes depth first: directory reads one directory's records through read_records, then passes each
 * record to entry, which recurses into subdirectories or calls add_file. The visited set, the
 * entry count and the byte total are shared by the whole tree, and reaching a tree-wide limit sets
 * full, which ends every later directory.
 */
#include "disc/iso9660.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "disc/safe_names.h"

namespace kestrel {

namespace {

// Every position is extent × 2048, since read_iso_tree refuses a volume whose descriptor gives
// another block size.
constexpr int64_t kBlockBytes = 2048;
constexpr int32_t kMaxVolumeDescriptors = 32;  // sectors looked at for the primary one
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kTerminator = 255;
// le16 reads only the first, little-endian, half of this both-order value.
constexpr size_t kBlockSizeOffset = 128;  // logical block size, both byte orders
constexpr size_t kRootRecordOffset = 156;

// A directory record.
constexpr size_t kRecordFixedBytes = 33;  // up to the name
// Length of the extended attribute record, in blocks; parse_record adds it to the extent, so
// extent 200 with a one-block record gives data at block 201.
constexpr size_t kEarLengthOffset = 1;
constexpr size_t kExtentOffset = 2;       // little-endian half of a both-order value
constexpr size_t kDataLengthOffset = 10;
constexpr size_t kFlagsOffset = 25;
constexpr size_t kUnitSizeOffset = 26;
constexpr size_t kGapOffset = 27;
constexpr size_t kNameLengthOffset = 32;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagDirectory = 0x02;
// entry folds a run of same-named records under the first one, and add_file refuses that file.
constexpr uint8_t kFlagMultiExtent = 0x80;
// The one-byte names of the self and parent records, which entry skips so that the walk does not
// go back up the tree.
constexpr uint8_t kSelfName = 0x00;
constexpr uint8_t kParentName = 0x01;

uint32_t le32(const uint8_t* at) {
  return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}
uint16_t le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Only the record fields the walk uses; size is the data length in bytes, and unit_size and gap
// are the interleave fields.
struct Record {
  int64_t extent = 0;  // first block of the data, past any extended attribute record
  int64_t size = 0;
  uint8_t flags = 0;
  uint8_t unit_size = 0;
  uint8_t gap = 0;
  std::string name;  // as stored
};

// Reads the record at `at`, which holds `length` bytes (its first byte, not 0);
// false when they are too few for the record it claims.
bool parse_record(const uint8_t* at, size_t length, size_t available, Record& record) {
  // A record needs its 33 fixed bytes plus at least one name byte, and it must fit in the bytes
  // left: a length of 40 with 20 bytes left is refused.
  if (length < kRecordFixedBytes + 1 || length > available) return false;
  const size_t name_length = at[kNameLengthOffset];
  // The name is copied only after this check, so the copy never reads past the record.
  if (name_length == 0 || kRecordFixedBytes + name_length > length) return false;
  // The extent is at most 2^32 + 255, so the sum, and later extent × 2048, fit in int64.
  record.extent = int64_t{le32(at + kExtentOffset)} + at[kEarLengthOffset];
  record.size = le32(at + kDataLengthOffset);
  record.flags = at[kFlagsOffset];
  record.unit_size = at[kUnitSizeOffset];
  record.gap = at[kGapOffset];
  record.name.assign(reinterpret_cast<const char*>(at + kRecordFixedBytes), name_length);
  return true;
}

// The root is shown as "/"; otherwise the parts are joined with '/', so {"A", "B"} gives "A/B".
std::string joined(const std::vector<std::string>& path) {
  if (path.empty()) return "/";
  std::string text;
  for (const std::string& part : path) text += (text.empty() ? "" : "/") + part;
  return text;
}

struct Walk {
  ByteSource& track;
  int64_t track_bytes;
  const IsoLimits& limits;
  IsoTree& tree;
  // Extents of the directories already read. A record that points back at an ancestor is passed
  // over, so the walk cannot loop.
  std::set<int64_t> visited;
  int64_t entries = 0;
  int64_t directory_bytes = 0;  // read so far, all directories together
  bool full = false;            // a limit of the whole tree is reached: the walk ends everywhere

  void problem(const std::vector<std::string>& path, const std::string& what) {
    tree.problems.push_back("directory " + joined(path) + ": " + what);
  }

  // The size, end-of-track and tree-total checks all come before the extent is marked visited and
  // its size counted. Only the tree-total check ends the whole walk, through stop.
  bool read_extent(const std::vector<std::string>& path, const Record& at, std::vector<uint8_t>& bytes) {
    if (at.size > limits.directory_bytes) {
      problem(path, "claims " + std::to_string(at.size) + " bytes, more than a directory may hold; its entries are passed over");
      return false;
    }
    if (at.extent * kBlockBytes + at.size > track_bytes) {
      problem(path, "lies past the end of the image (sector " + std::to_string(at.extent) + "); its entries are passed over");
      return false;
    }
    if (directory_bytes + at.size > limits.all_directory_bytes) {
      stop("the directories hold more than " + std::to_string(limits.all_directory_bytes) +
           " bytes in all; the rest is passed over");
      return false;
    }
    if (!visited.insert(at.extent).second) {
      problem(path, "is reached a second time (sector " + std::to_string(at.extent) + "); passed over");
      return false;
    }
    directory_bytes += at.size;
    // The size is at most limits.directory_bytes here (16 MiB by default).
    bytes.resize(static_cast<size_t>(at.size));
    if (!track.seek(at.extent * kBlockBytes) || track.read(bytes.data(), bytes.size()) != bytes.size()) {
      problem(path, "cannot be read; its entries are passed over");
      return false;
    }
    return true;
  }

  // Every file is pushed, refused ones too. held is clamped to 0..size: a 5000-byte file that
  // starts 3000 bytes before the end of the track gets held 3000. The first refusal that applies
  // is the one kept.
  void add_file(std::vector<std::string> path, std::string shown, const Record& record) {
    IsoFile file;
    file.path = std::move(path);
    file.shown = std::move(shown);
    file.sector = record.extent;
    file.size = record.size;
    file.held = std::clamp<int64_t>(track_bytes - record.extent * kBlockBytes, 0, record.size);
    if ((record.flags & kFlagMultiExtent) != 0) {
      file.refusal = "a file of several extents, which is not read";
    } else if (record.unit_size != 0 || record.gap != 0) {
      file.refusal = "an interleaved file (units of " + std::to_string(record.unit_size) + " sectors, gaps of " +
                     std::to_string(record.gap) + "), which is not read";
    } else if (record.size > 0 && record.extent * kBlockBytes >= track_bytes) {
      file.refusal = "lies past the end of the image";
    } else if (record.extent * kBlockBytes + record.size > track_bytes) {
      tree.problems.push_back(joined(file.path) + ": cut short by the end of the image (" +
                              std::to_string(track_bytes - record.extent * kBlockBytes) + " of " +
                              std::to_string(record.size) + " bytes there)");
    }
    tree.files.push_back(std::move(file));
  }

  void directory(const std::vector<std::string>& path, const std::string& shown, const Record& at) {
    if (full) return;
    // path.size() counts the folder names, and the root's is 0. The check comes before any read,
    // so a directory that is too deep costs no bytes.
    if (static_cast<int32_t>(path.size()) > limits.depth) {
      problem(path, "lies deeper than " + std::to_string(limits.depth) + " folders; passed over");
      return;
    }
    std::vector<Record> records;
    if (!read_records(path, at, records)) return;
    // The name lives for one directory, because a file's extents are consecutive records of the
    // same directory.
    std::string multi_extent_name;  // the file whose further extents follow
    for (const Record& record : records) entry(path, shown, record, multi_extent_name);
  }

  // The records of a directory, up to the first broken one; its bytes are let
  // go before the walk goes deeper.
  bool read_records(const std::vector<std::string>& path, const Record& at, std::vector<Record>& records) {
    std::vector<uint8_t> bytes;
    if (!read_extent(path, at, bytes)) return false;
    size_t position = 0;
    while (position < bytes.size()) {
      const size_t length = bytes[position];
      // Bytes left in the current 2048-byte block: at position 2040 it is 8.
      const size_t block_left = static_cast<size_t>(kBlockBytes) - position % kBlockBytes;
      if (length == 0) {  // records never cross a block: the rest of this one is padding
        position += block_left;
        continue;
      }
      Record record;
      // available is capped at block_left, so a record that would cross into the next block counts
      // as broken.
      if (!parse_record(bytes.data() + position, length, std::min(block_left, bytes.size() - position), record)) {
        problem(path, "holds a broken record at byte " + std::to_string(position) + "; the rest is passed over");
        // True, so the records parsed before the break are still walked.
        return true;
      }
      position += length;
      // Every record is counted, self and parent included, because entry skips those only later.
      if (++entries > limits.entries) {
        stop("the disc holds more than " + std::to_string(limits.entries) + " entries; the rest is passed over");
        return true;
      }
      records.push_back(std::move(record));
    }
    return true;
  }

  void stop(const std::string& why) {
    tree.problems.push_back(why);
    full = true;
  }

  void entry(const std::vector<std::string>& path, const std::string& shown, const Record& record,
             std::string& multi_extent_name) {
    if (record.name.size() == 1 && (record.name[0] == char(kSelfName) || record.name[0] == char(kParentName))) return;
    // Associated-file records are left out of the tree.
    if ((record.flags & kFlagAssociated) != 0) return;
    std::vector<std::string> inner = path;
    inner.push_back(iso_name(record.name));
    const std::string inner_shown = (shown.empty() ? "" : shown + "/") + iso_shown_name(record.name);
    if ((record.flags & kFlagDirectory) != 0) {
      // The recursion runs inside the loop over the parent's records, and its depth is bounded by
      // limits.depth.
      directory(inner, inner_shown, record);
      return;
    }
    // The extents of one file after its first: the first stands for them all.
    const bool continued = !multi_extent_name.empty() && record.name == multi_extent_name;
    multi_extent_name = (record.flags & kFlagMultiExtent) != 0 ? std::string(record.name) : std::string();
    if (!continued) add_file(std::move(inner), inner_shown, record);
  }
};

bool read_block(ByteSource& track, int64_t block, uint8_t* into) {
  // A block counts as read only when all 2048 bytes arrive.
  return track.seek(block * kBlockBytes) && track.read(into, kBlockBytes) == static_cast<size_t>(kBlockBytes);
}

// Finds the primary volume descriptor among the descriptors from sector 16 on.
bool find_primary(ByteSource& track, std::vector<uint8_t>& descriptor) {
  descriptor.resize(kBlockBytes);
  for (int32_t i = 0; i < kMaxVolumeDescriptors; ++i) {
    if (!read_block(track, kFirstVolumeDescriptor + i, descriptor.data())) return false;
    // A sector without the CD001 id ends the scan, since the descriptors are taken to be
    // contiguous.
    if (std::memcmp(descriptor.data() + kStandardIdOffset, kStandardId, kStandardIdBytes) != 0) return false;
    if (descriptor[0] == kPrimaryDescriptor) return true;
    if (descriptor[0] == kTerminator) return false;
  }
  return false;
}

}  // namespace

// The tree is appended to and never cleared first. Damage found after the primary descriptor and
// root checks still returns true.
bool read_iso_tree(ByteSource& track, IsoTree& tree, std::string& refusal, const IsoLimits& limits) {
  std::vector<uint8_t> descriptor;
  if (!find_primary(track, descriptor)) {
    refusal = "no ISO 9660 volume (no primary volume descriptor from sector 16 on)";
    return false;
  }
  const uint16_t block_size = le16(descriptor.data() + kBlockSizeOffset);
  if (block_size != kBlockBytes) {
    refusal = "an ISO 9660 volume of " + std::to_string(block_size) + "-byte blocks, which is not read";
    return false;
  }
  Record root;
  const uint8_t* root_bytes = descriptor.data() + kRootRecordOffset;
  // The root record's length is its own first byte, and it may take at most the 2048 − 156 bytes
  // left in the descriptor.
  if (!parse_record(root_bytes, root_bytes[0], kBlockBytes - kRootRecordOffset, root) ||
      (root.flags & kFlagDirectory) == 0) {
    refusal = "the ISO 9660 volume's root directory record is broken";
    return false;
  }
  const int64_t track_bytes = track.size();
  // A negative size is taken as 0, which makes the root lie past the end, so it is reported as a
  // problem.
  Walk walk{track, track_bytes < 0 ? 0 : track_bytes, limits, tree, {}};
  walk.directory({}, "", root);
  return true;
}

}  // namespace kestrel
