// CHD images for tests: Debian's chdman turning a cue sheet into a CHD, and
// hand-laid version 5 CHD files of CD frames (hunks packed with zstd or
// deflate, stored, or copies of others; a map coded with a plain Huffman
// table), for the codec chdman 0.251 lacks and for damage no tool makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

constexpr size_t kChdFrameBytes = 2448;
constexpr size_t kChdHunkFrames = 8;
constexpr size_t kChdHunkBytes = kChdFrameBytes * kChdHunkFrames;

// CRC16-CCITT as CHD checks hunks and maps, bit by bit: the reference for
// the reader's table-driven one.
uint16_t crc16(const Bytes& bytes);

// `chdman createcd` of the sheet `cue` into `chd` (with `codecs`, e.g.
// "cdzs,cdfl", when not empty) by the program `chdman`; false when it is
// missing or fails.
bool chdman_createcd(const std::string& cue, const std::string& chd, const std::string& codecs = "",
                     const std::string& chdman = "chdman");

// Computes the P and Q parity of a raw 2352-byte sector in place, plainly:
// the reference the reader's is compared with.
void reference_ecc(uint8_t* sector);

// Computes the ECC of every Mode 1 sector of a raw image in place, as a real
// disc has it (chdman strips what it can make again).
void add_mode1_ecc(Bytes& raw);

// The frames of a CD as a CHD holds them: each 2352-byte sector (or a
// shorter one, from the frame's start) followed by 96 bytes of subcode,
// audio samples big-endian, each track padded to 4 frames.
struct ChdTrackRecipe {
  std::string type;    // MODE1_RAW, MODE1, AUDIO, ...
  Bytes sectors;       // the sectors as a BIN holds them (audio little-endian)
  size_t sector_bytes = 2352;
  int64_t pregap = 0;  // frames of pregap at the start of `sectors`
};

enum class HunkForm { Zstd, Deflate, Stored, Copy };

struct HandChd {
  std::vector<ChdTrackRecipe> tracks;
  // Per hunk; missing ones: Zstd. Copy: of the last hunk before it with the
  // same bytes (perhaps a copy itself).
  std::vector<HunkForm> forms;
  bool map_first = true;             // the map and metadata ahead of the hunks (chdman puts them after)
  int64_t extra_frames = 0;          // added to the last track's FRAMES in the metadata
  bool uncompressed = false;         // no codecs: a map of 4-byte hunk places
  std::vector<size_t> mislabelled;   // hunks the map says are deflated while they are packed with zstd
  size_t dropped_hunks = 0;          // hunks at the end left out of the image (the metadata still counts them)

  Bytes frames() const;
  Bytes build() const;
  // Where hunk `n`'s bytes lie in build()'s result, and how many.
  size_t hunk_offset(size_t n) const;
  size_t hunk_length(size_t n) const;

 private:
  mutable std::vector<size_t> offsets, lengths;
};

// The header of a version 5 CHD with the given fields, for refusals.
Bytes chd_header(uint32_t version, const std::string& codec0, uint32_t hunk_bytes, uint32_t unit_bytes,
                 bool parent);

}  // namespace kestrel::test
