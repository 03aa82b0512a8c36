// Builds CD images for tests: an ISO 9660 image made by xorriso from a folder
// of files, its 2048-byte sectors wrapped into raw 2352-byte Mode 1 or Mode 2
// Form 1 sectors (or 2336-byte ones), CD audio of generated samples, ccd
// sheets, and hand-laid ISO 9660 volumes for damaged directory trees that no
// tool makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

constexpr size_t kIsoSectorBytes = 2048;
constexpr size_t kRawCdSectorBytes = 2352;

// Runs `xorriso -as mkisofs` on `folder` and returns the image; empty when
// xorriso is missing or fails.
Bytes make_iso(const std::string& folder);

// The first 256 bytes of a Saturn disc's system area.
Bytes saturn_system_area(const std::string& product, const std::string& version, const std::string& title);

enum class RawForm { Mode1, Mode2Form1, Mode2Form1Headless /* 2336 bytes */ };
// The 2048-byte sectors of `iso` as raw sectors; the headers count from
// absolute sector `first_lba` (150 for a disc's first track). EDC/ECC are 0.
Bytes raw_sectors(const Bytes& iso, RawForm form, int64_t first_lba = 150);

// `sectors` sectors of CD audio (16-bit stereo) of a pattern from `seed`.
Bytes cd_audio(size_t sectors, uint8_t seed);

// mm:ss:ff of a sector count, as cue sheets write it.
std::string msf(int64_t sectors);

// A CloneCD sheet: one [TRACK n] per entry, numbered from 1.
struct CcdTrack {
  int mode = 1;  // 0 audio, 1, 2
  int64_t index0 = -1;
  int64_t index1 = 0;
};
std::string ccd_sheet(const std::vector<CcdTrack>& tracks);

// Hand-laid ISO 9660 volumes: 2048-byte sectors, a primary volume descriptor
// at 16 and a terminator at 17; the root directory where the test puts it.
struct HandIso {
  Bytes bytes;

  // An image of `sectors` sectors whose root directory record names
  // `root_sector` and `root_size`.
  static HandIso with_root(size_t sectors, uint32_t root_sector, uint32_t root_size);
  // Writes `records` into sector `sector` one after another from its start.
  void put_records(size_t sector, const std::vector<Bytes>& records);
  void put(size_t at, const Bytes& what);
};

// A directory record (flags 0x02 for a directory, 0x80 for a multi-extent
// part); the "." and ".." names are the single bytes 0 and 1.
Bytes dir_record(uint32_t extent, uint32_t size, uint8_t flags, const std::string& name, uint8_t unit_size = 0,
                 uint8_t gap = 0);

}  // namespace kestrel::test

namespace kestrel::test {

// A track of an Alcohol (MDS/MDF) or Nero (NRG) image made for tests.
struct ImageTrack {
  int mode = 1;               // 1 or 2: a data track of that mode; 0: audio
  size_t sector_bytes = 2352;  // as stored: 2048, 2352, or 2448 (2352 and 96 bytes of subchannel)
  Bytes sectors;              // from INDEX 01 on: 2048 or 2352 bytes each (the writer adds the subchannel)
  Bytes pregap;               // raw sectors before INDEX 01; only a Nero disc-at-once image stores them
};

// An Alcohol 120% image, MDS version 1.3: one session, lead-in entries A0-A2,
// a track block and an extra block per track, the footer naming the MDF
// (`mdf_name` as stored, "*.mdf" for the MDS's own name; UTF-16 when `wide`).
struct MdsSet {
  Bytes mds;
  Bytes mdf;
};
MdsSet mds_image(const std::vector<ImageTrack>& tracks, const std::string& mdf_name = "*.mdf", bool wide = false);

// Where the MDS's first track block lies, and the size of each, for tests
// that damage the table.
constexpr size_t kMdsFirstTrackBlock = 88 + 24 + 3 * 80;
constexpr size_t kMdsTrackBlockBytes = 80;

// A Nero image: the tracks' bytes, then the chunks (CUES/CUEX, DAOI/DAOX or
// ETNF/ETN2, SINF, MTYP, END!) and the footer: "NERO" and a 32-bit offset
// (version 1), or "NER5" and a 64-bit one (version 2).
enum class NrgVersion { V1, V2 };
enum class NrgWriting { DiscAtOnce, TrackAtOnce };
Bytes nrg_image(const std::vector<ImageTrack>& tracks, NrgVersion version, NrgWriting writing);

}  // namespace kestrel::test
