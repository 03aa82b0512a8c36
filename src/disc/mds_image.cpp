/*
 * Parses an MDS file held in memory into a table of where each track's bytes lie in its single
 * MDF. parse_mds checks the signature and version. read_blocks walks the session table and each
 * session's track table into Block values, leaving out the lead-in entries. The MDF's name comes
 * from the footer that the first track names. Each block is then checked for track order and a
 * mode that is read, and its byte length is derived from its sector count. A track that is passed
 * over becomes a problem line; only a broken header or broken tables refuse the file.
 */
#include "disc/mds_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "disc/sectors.h"
#include "disc/table_bytes.h"

namespace kestrel {

namespace {

constexpr std::string_view kMdsSignature = "MEDIA DESCRIPTOR";
constexpr size_t kVersionOffset = 16;
// The next byte is shown as the minor version when the file is refused.
constexpr uint8_t kReadVersion = 1;
constexpr size_t kSessionCountOffset = 20;
// Holds the 32-bit offset of the session table.
constexpr size_t kSessionsOffset = 80;
// Covers every header field read here (the largest ends at byte 84), so those reads stay in bounds
// once this many bytes are present.
constexpr size_t kHeaderBytes = 88;

// A session block.
constexpr size_t kSessionBytes = 24;
constexpr size_t kSessionEndOffset = 4;
constexpr size_t kBlockCountOffset = 10;
// Holds the 32-bit offset of this session's track table.
constexpr size_t kBlocksOffset = 20;

// A track block; its point is the track number, or 0xA0 and above for the
// lead-in entries that share the table.
constexpr size_t kBlockBytes = 80;
constexpr size_t kModeOffset = 0;
constexpr size_t kPointOffset = 4;
constexpr size_t kExtraOffset = 12;
constexpr size_t kSectorSizeOffset = 16;
constexpr size_t kStartSectorOffset = 36;
constexpr size_t kStartByteOffset = 40;
constexpr size_t kFileCountOffset = 48;
constexpr size_t kFooterOffset = 52;
constexpr uint8_t kFirstTrack = 1;
// Points above 99 are the lead-in entries, which read_blocks skips.
constexpr uint8_t kLastTrack = 99;

// The extra block: the pregap (not in the MDF) and the track's length, in sectors.
constexpr size_t kExtraBytes = 8;
constexpr size_t kExtraLengthOffset = 4;

// The footer names the MDF, in bytes or in UTF-16 (little-endian).
constexpr size_t kFooterBytes = 16;
constexpr size_t kNameOffsetOffset = 0;
constexpr size_t kWideNameOffset = 4;
constexpr size_t kLongestName = 1024;
constexpr const char* kDefaultDataFile = "*.mdf";
constexpr uint32_t kFirstPrintable = 0x20;
constexpr uint32_t kDelete = 0x7F;
constexpr char kUnprintable = '?';

// Track modes, in the low four bits of the mode byte.
constexpr uint8_t kModeBits = 0x0F;
constexpr uint8_t kModeAudio = 0x09;
constexpr uint8_t kModeMode1 = 0x0A;
constexpr uint8_t kModeMode2 = 0x0B;
constexpr uint8_t kModeMode2Form1 = 0x0C;
constexpr uint8_t kModeMode2Form2 = 0x0D;

constexpr int32_t kMostSessions = 99;

struct Block {
  int32_t number = 0;
  uint8_t mode = 0;
  int32_t sector_bytes = 0;
  int64_t start_sector = 0;
  int64_t start_byte = 0;
  // -1 makes sectors_of derive the length from the next track or from the session's end.
  int64_t sectors = -1;  // from the extra block; -1: not told
  int64_t session_end = 0;
  uint32_t files = 0;
  uint32_t footer = 0;
};

// Written as count <= size − offset so that a large offset or count cannot overflow: within(80,
// 24, 100) is true, within(90, 24, 100) is false.
bool within(size_t offset, size_t count, size_t size) { return offset <= size && count <= size - offset; }

// 0xAB gives "0xAB"; the refusal quotes the whole mode byte.
std::string hex_byte(uint8_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

// The sector form of a track's mode and sector size; false, with the reason,
// for one that holds nothing we read.
bool track_mode(const Block& block, TrackMode& mode, std::string& why) {
  const uint8_t kind = block.mode & kModeBits;
  const int32_t size = block.sector_bytes;
  // Only whole raw sectors, with or without the subchannel, are accepted for audio.
  const bool raw = size == kRawSectorBytes || size == kSubchannelSectorBytes;
  if (kind == kModeAudio) {
    if (!raw) {
      why = "an audio track of " + std::to_string(size) + "-byte sectors, which is not read";
      return false;
    }
    // A whole raw sector from offset 0, marked as audio.
    mode = {size, 0, true};
    return true;
  }
  if (kind != kModeMode1 && kind != kModeMode2 && kind != kModeMode2Form1 && kind != kModeMode2Form2) {
    why = "mode " + hex_byte(block.mode) + ", which is not read";
    return false;
  }
  // 2048-byte sectors are user data alone; 2336-byte sectors start at the Mode 2 offset. Raw
  // sectors use the Mode 1 offset only for kind 0x0A, and the Mode 2 offset for every Mode 2 kind.
  if (size == kUserDataBytes) {
    mode = {size, 0, false};
  } else if (size == kMode2SectorBytes) {
    mode = {size, kMode2DataOffset, false};
  } else if (raw) {
    mode = {size, kind == kModeMode1 ? kRawMode1DataOffset : kRawMode2DataOffset, false};
  } else {
    why = "a data track of " + std::to_string(size) + "-byte sectors, which is not read";
    return false;
  }
  return true;
}

Block read_block(const uint8_t* bytes, size_t size, const uint8_t* at, int64_t session_end) {
  Block block;
  block.number = at[kPointOffset];
  block.mode = at[kModeOffset];
  block.sector_bytes = load_le16(at + kSectorSizeOffset);
  block.start_sector = load_le32(at + kStartSectorOffset);
  const uint64_t start = load_le64(at + kStartByteOffset);
  // The start is clamped to INT64_MAX / 2, so the start plus a length capped below INT64_MAX / 4
  // stays within int64.
  block.start_byte = start > uint64_t{INT64_MAX} / 2 ? INT64_MAX / 2 : static_cast<int64_t>(start);
  block.files = load_le32(at + kFileCountOffset);
  block.footer = load_le32(at + kFooterOffset);
  block.session_end = session_end;
  const uint32_t extra = load_le32(at + kExtraOffset);
  // A zero or out-of-bounds offset for the extra block leaves sectors at -1.
  if (extra != 0 && within(extra, kExtraBytes, size)) block.sectors = load_le32(bytes + extra + kExtraLengthOffset);
  return block;
}

// The track blocks of every session, lead-in entries left out.
bool read_blocks(const uint8_t* bytes, size_t size, std::vector<Block>& blocks, std::string& refusal) {
  const uint32_t sessions = load_le16(bytes + kSessionCountOffset);
  const uint32_t first = load_le32(bytes + kSessionsOffset);
  // Because sessions is at most 99, sessions × 24 cannot overflow before within checks it.
  if (sessions == 0 || sessions > kMostSessions || !within(first, size_t{sessions} * kSessionBytes, size)) {
    refusal = "its session table (" + std::to_string(sessions) + " sessions at byte " + std::to_string(first) +
              ") lies past its end";
    return false;
  }
  for (uint32_t s = 0; s < sessions; ++s) {
    const uint8_t* session = bytes + first + size_t{s} * kSessionBytes;
    const auto session_end = static_cast<int32_t>(load_le32(session + kSessionEndOffset));
    // A one-byte count, so a track table is at most 255 × 80 bytes.
    const uint32_t count = session[kBlockCountOffset];
    const uint32_t at = load_le32(session + kBlocksOffset);
    if (!within(at, size_t{count} * kBlockBytes, size)) {
      refusal = "the track table of session " + std::to_string(s + 1) + " lies past its end";
      return false;
    }
    for (uint32_t b = 0; b < count; ++b) {
      const uint8_t* block = bytes + at + size_t{b} * kBlockBytes;
      if (block[kPointOffset] < kFirstTrack || block[kPointOffset] > kLastTrack) continue;
      blocks.push_back(read_block(bytes, size, block, session_end));
    }
  }
  return true;
}

// The MDF's name from the footer the first track names; "*.mdf" where there
// is none to be read.
std::string data_file_name(const uint8_t* bytes, size_t size, const Block& block) {
  if (block.footer == 0 || !within(block.footer, kFooterBytes, size)) return kDefaultDataFile;
  const uint32_t at = load_le32(bytes + block.footer + kNameOffsetOffset);
  const bool wide = load_le32(bytes + block.footer + kWideNameOffset) != 0;
  std::string name;
  // Reading stops at a zero code, at the end of the bytes, or once the name reaches 1024 bytes; a
  // name offset past the end yields "*.mdf".
  for (size_t i = at; i < size && name.size() < kLongestName;) {
    uint32_t code = bytes[i];
    if (wide) {
      // A wide character needs two bytes, so a lone last byte ends the name.
      if (i + 1 >= size) break;
      code = load_le16(bytes + i);
      i += 2;
      // A high surrogate followed by a low one is combined: 0xD83D then 0xDE00 gives 0x1F600. An
      // unpaired one is encoded as it stands.
      if (code >= 0xD800 && code <= 0xDBFF && i + 1 < size) {  // a surrogate pair
        const uint32_t low = load_le16(bytes + i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
    } else {
      ++i;
    }
    if (code == 0) break;
    if (code < kFirstPrintable || code == kDelete) {
      name += kUnprintable;  // no name of a file holds one; a refusal quotes the name on one line
    } else if (code < 0x80 || !wide) {
      name += static_cast<char>(code);
    } else if (code < 0x800) {
      name += static_cast<char>(0xC0 | (code >> 6));
      name += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      name += static_cast<char>(0xE0 | (code >> 12));
      name += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      name += static_cast<char>(0xF0 | (code >> 18));
      name += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      name += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return name.empty() ? kDefaultDataFile : name;
}

// A track's sectors: as its extra block tells, else up to the next track or
// the end of its session.
int64_t sectors_of(const std::vector<Block>& blocks, size_t k) {
  const Block& block = blocks[k];
  if (block.sectors >= 0) return block.sectors;
  // With start 0 and the next track of the same session at 1500, the length is 1500 sectors; an
  // end before the start gives 0.
  const int64_t end = k + 1 < blocks.size() && blocks[k + 1].session_end == block.session_end
                          ? blocks[k + 1].start_sector
                          : block.session_end;
  return std::max<int64_t>(end - block.start_sector, 0);
}

}  // namespace

bool parse_mds(const uint8_t* bytes, size_t size, MdsTable& table, std::string& refusal) {
  // Cleared first, so a refusal never leaves tracks from an earlier call.
  table = MdsTable{};
  if (size < kHeaderBytes || std::memcmp(bytes, kMdsSignature.data(), kMdsSignature.size()) != 0) {
    refusal = "no MDS file (its first bytes are not \"MEDIA DESCRIPTOR\")";
    return false;
  }
  if (bytes[kVersionOffset] != kReadVersion) {
    refusal = "an MDS file of version " + std::to_string(bytes[kVersionOffset]) + "." +
              std::to_string(bytes[kVersionOffset + 1]) + ", which is not read (version 1 is)";
    return false;
  }
  std::vector<Block> blocks;
  if (!read_blocks(bytes, size, blocks, refusal)) return false;
  if (blocks.empty()) {
    refusal = "its track table names no track";
    return false;
  }
  // Only the first track's file count is checked.
  if (blocks.front().files > 1) {
    refusal = "an image in " + std::to_string(blocks.front().files) + " MDF files, which is not read";
    return false;
  }
  table.data_file = data_file_name(bytes, size, blocks.front());
  int32_t last = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Block& block = blocks[k];
    const std::string track = "track " + std::to_string(block.number);
    TrackMode mode;
    std::string why;
    // last is raised before the mode check, so a track refused for its mode still sets the bar: 1,
    // 3, 2 keeps 1 and 3.
    if (block.number <= last) {
      table.problems.push_back(track + " is listed after track " + std::to_string(last) + "; passed over");
      continue;
    }
    last = block.number;
    if (!track_mode(block, mode, why)) {
      table.problems.push_back(track + ": " + why);
      continue;
    }
    // The cap keeps sectors × sector_bytes below INT64_MAX / 4, whatever count the table claims.
    const int64_t sectors = std::min<int64_t>(sectors_of(blocks, k), INT64_MAX / 4 / mode.sector_bytes);
    // Every track is in file 0, with little-endian samples, starting at its byte in the MDF.
    table.tracks.push_back({block.number, 0, mode, false, block.start_byte, sectors * mode.sector_bytes});
  }
  return true;
}

}  // namespace kestrel
