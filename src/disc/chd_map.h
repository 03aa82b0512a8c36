// The hunk map of a CHD file (version 5): for every hunk, how it is kept
// (by one of the file's four codecs, stored, a copy of another hunk, or in a
// parent file), where, and the CRC16 of its bytes. Compressed maps are a
// Huffman-coded stream of kinds with run codes, then the fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

enum class HunkKind : uint8_t {
  Codec0 = 0,  // .. Codec3 = 3: by the header's codec of that slot
  Stored = 4,
  Self = 5,    // the same bytes as hunk `offset`
  Parent = 6,  // in the parent file, at unit `offset`
  Zeros = 7,   // of an uncompressed map: never written, all zeros
};

struct HunkEntry {
  HunkKind kind = HunkKind::Zeros;
  uint32_t length = 0;  // compressed bytes (codec hunks)
  uint64_t offset = 0;  // byte in the file; the hunk copied (Self); the parent's unit (Parent)
  uint16_t crc = 0;     // of the hunk's bytes
  bool has_crc = false;
};

struct MapShape {
  uint64_t hunks = 0;
  uint32_t hunk_bytes = 0;
  uint32_t unit_bytes = 0;
};

// CRC16-CCITT (polynomial 0x1021, from 0xFFFF), as CHD checks hunks and maps.
uint16_t chd_crc16(const uint8_t* bytes, size_t count);

// Expands a compressed map: `header` is its 16-byte header, `stream` the
// coded bytes after it. False, with the one-line reason, on a map that does
// not decode or whose CRC16 does not match.
bool expand_chd_map(const uint8_t* header, const std::vector<uint8_t>& stream, const MapShape& shape,
                    std::vector<HunkEntry>& map, std::string& refusal);

}  // namespace kestrel
