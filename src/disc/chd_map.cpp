/*
 * Expands the compressed hunk map of a CHD version 5 file and computes the CRC16 that checks hunks
 * and maps. expand_chd_map takes the first offset, the map CRC and three bit widths from the map
 * header. It builds a Huffman decoder from the code lengths at the head of the stream and decodes
 * one kind per hunk, widening run codes. It then reads each hunk's fields from the same bit
 * stream, just after the kinds. Every entry is also written out as 12 big-endian bytes, and their
 * CRC16 must match the header's. chd_crc16 takes eight bytes at a time using tables built at
 * compile time.
 */
#include "disc/chd_map.h"

#include <array>

namespace kestrel {

namespace {

constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr uint16_t kCrcStart = 0xFFFF;

// The map's Huffman code: 16 symbols, codes of at most 8 bits, their lengths
// sent as 4-bit values.
constexpr int32_t kSymbols = 16;
constexpr int32_t kLongestCode = 8;
constexpr int32_t kLengthBits = 4;
constexpr uint32_t kLengthEscape = 1;  // 1,1: a length of 1; 1,n,c: c+3 lengths of n
constexpr uint32_t kRepeatBase = 3;

// Map symbols past the kinds of hunk.
constexpr uint32_t kRunShort = 7;    // the last kind again, 2 + (symbol) more times
constexpr uint32_t kRunLong = 8;     // the last kind again, 2 + 16 + (symbol << 4 | symbol) more times
constexpr uint32_t kSelfLast = 9;    // a copy of the hunk the last copy named
constexpr uint32_t kSelfNext = 10;   // ... of the one after it
constexpr uint32_t kParentSame = 11; // the same hunk in the parent
constexpr uint32_t kParentLast = 12; // the parent unit the last parent hunk named
constexpr uint32_t kParentNext = 13; // ... the unit a hunk after it
constexpr uint32_t kRunShortBase = 2;
constexpr uint32_t kRunLongBase = 2 + 16;

constexpr size_t kExpandedEntryBytes = 12;
constexpr int32_t kCrcBits = 16;

// An MSB-first bit stream; past its end it reads zeros and says so.
struct BitReader {
  const std::vector<uint8_t>& bytes;
  size_t bit = 0;

  uint32_t read(int32_t count) {
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i) value = (value << 1) | next();
    return value;
  }
  uint32_t peek(int32_t count) const {
    // Works on a copy, so looking ahead never moves the reader, even when the look reaches past
    // the end.
    BitReader copy{bytes, bit};
    return copy.read(count);
  }
  // Reaching exactly the last bit is not an overrun; only reading beyond it is.
  bool overran() const { return bit > bytes.size() * 8; }

 private:
  uint32_t next() {
    const size_t byte = bit / 8;
    const uint32_t value = byte < bytes.size() ? (bytes[byte] >> (7 - bit % 8)) & 1U : 0U;
    ++bit;
    return value;
  }
};

struct HuffmanDecoder {
  std::array<uint8_t, kSymbols> lengths{};
  // The table is indexed by the next 8 bits, and a code of length L fills 2^(8-L) entries.
  // Example: the 3-bit code 101 fills entries 160 to 191.
  std::array<uint16_t, 1 << kLongestCode> lookup{};  // symbol << 4 | length

  bool read_lengths(BitReader& bits) {
    int32_t symbol = 0;
    while (symbol < kSymbols) {
      uint32_t length = bits.read(kLengthBits);
      if (length != kLengthEscape) {
        lengths[symbol++] = static_cast<uint8_t>(length);
        continue;
      }
      length = bits.read(kLengthBits);
      if (length == kLengthEscape) {
        lengths[symbol++] = static_cast<uint8_t>(length);
        continue;
      }
      // Example: 1, 5, 2 gives five symbols a code length of 5.
      const uint32_t repeat = bits.read(kLengthBits) + kRepeatBase;
      // A run that would pass the 16th symbol is refused.
      if (symbol + static_cast<int32_t>(repeat) > kSymbols) return false;
      for (uint32_t i = 0; i < repeat; ++i) lengths[symbol++] = static_cast<uint8_t>(length);
    }
    return assign_codes();
  }

  // Canonical codes, handed out from the longest length down.
  bool assign_codes() {
    // Holds the count of codes of each length at first, then the first code of each length; zero
    // lengths are counted in start[0] but never used.
    std::array<uint32_t, kLongestCode + 1> start{};
    for (const uint8_t length : lengths) {
      if (length > kLongestCode) return false;
      ++start[length];
    }
    uint32_t next_start = 0;
    // Example: lengths {1, 2, 2}. Length 2 starts at 0 (codes 00 and 01) and leaves next_start 1,
    // so the length-1 code is 1.
    for (int32_t length = kLongestCode; length > 0; --length) {
      const uint32_t sum = next_start + start[length];
      // Codes of a length above 1 come in pairs; an odd count means the lengths cannot form a full
      // code.
      if (length != 1 && sum % 2 != 0) return false;
      start[length] = next_start;
      next_start = sum >> 1;
    }
    for (int32_t symbol = 0; symbol < kSymbols; ++symbol) {
      const int32_t length = lengths[symbol];
      if (length == 0) continue;
      const uint32_t code = start[length]++;
      const int32_t shift = kLongestCode - length;
      const uint32_t first = code << shift;
      const uint32_t end = (code + 1) << shift;
      // Codes that run past the 256-entry table mean the lengths are oversubscribed.
      if (end > lookup.size()) return false;
      for (uint32_t i = first; i < end; ++i) lookup[i] = static_cast<uint16_t>(symbol << 4 | length);
    }
    return true;
  }

  uint32_t decode(BitReader& bits) const {
    const uint16_t entry = lookup[bits.peek(kLongestCode)];
    // The entry's low nibble is the code length, so exactly that many bits are used up.
    bits.bit += entry & 0x0F;
    return entry >> 4;
  }
};

bool refuse(std::string& refusal, const char* why) {
  refusal = why;
  return false;
}

uint64_t be48(const uint8_t* p) {
  uint64_t value = 0;
  for (int32_t i = 0; i < 6; ++i) value = (value << 8) | p[i];
  return value;
}

// The expanded entry as the map's CRC16 covers it: kind, 24-bit length,
// 48-bit offset, 16-bit CRC, big-endian.
void put_entry(const HunkEntry& entry, uint8_t* out) {
  // The kind takes 1 byte, the length its low 24 bits, the offset its low 48 bits, then the CRC,
  // for 12 bytes per entry.
  out[0] = static_cast<uint8_t>(entry.kind);
  for (int32_t i = 0; i < 3; ++i) out[1 + i] = static_cast<uint8_t>(entry.length >> (16 - 8 * i));
  for (int32_t i = 0; i < 6; ++i) out[4 + i] = static_cast<uint8_t>(entry.offset >> (40 - 8 * i));
  out[10] = static_cast<uint8_t>(entry.crc >> 8);
  out[11] = static_cast<uint8_t>(entry.crc);
}

// The CRC16 a byte leaves followed by k zero bytes (table k), so that eight
// bytes are taken at once: hunks are checked as fast as they unpack.
constexpr size_t kCrcSlice = 8;
using CrcTables = std::array<std::array<uint16_t, 256>, kCrcSlice>;

// t[0][b] is the CRC16 step for byte b. t[k][b] is that value after k more zero bytes, found by
// feeding one zero byte into t[k-1].
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 8;
    for (int32_t bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ kCrcPolynomial : crc << 1;
    t[0][byte] = static_cast<uint16_t>(crc);
  }
  for (size_t k = 1; k < kCrcSlice; ++k)
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t before = t[k - 1][byte];
      t[k][byte] = static_cast<uint16_t>(((before << 8) & 0xFFFF) ^ t[0][before >> 8]);
    }
  return t;
}

constexpr CrcTables kCrcTables = make_crc_tables();

}  // namespace

uint16_t chd_crc16(const uint8_t* bytes, size_t count) {
  const CrcTables& t = kCrcTables;
  uint32_t crc = kCrcStart;
  size_t i = 0;
  for (; i + kCrcSlice <= count; i += kCrcSlice) {
    const uint8_t* p = bytes + i;
    // The 16-bit CRC overlaps only the first two of the eight bytes, so only those take the CRC's
    // high and low bytes. Each byte uses the table for the number of bytes that follow it.
    crc = t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
          t[1][p[6]] ^ t[0][p[7]];
  }
  // Bytes left after the last whole group of eight are taken one at a time.
  for (; i < count; ++i) crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ bytes[i]];
  return static_cast<uint16_t>(crc);
}

bool expand_chd_map(const uint8_t* header, const std::vector<uint8_t>& stream, const MapShape& shape,
                    std::vector<HunkEntry>& map, std::string& refusal) {
  // Map header: the first hunk's file offset is bytes 4 to 9, the map CRC is bytes 10 to 11, and
  // the bit widths of the length, self and parent fields are bytes 12 to 14.
  const uint64_t first_offset = be48(header + 4);
  const uint16_t map_crc = static_cast<uint16_t>(header[10] << 8 | header[11]);
  const int32_t length_bits = header[12];
  const int32_t self_bits = header[13];
  const int32_t parent_bits = header[14];
  // BitReader::read returns at most 32 bits, so wider fields are refused.
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return refuse(refusal, "its hunk map is damaged");

  BitReader bits{stream};
  HuffmanDecoder huffman;
  if (!huffman.read_lengths(bits)) return refuse(refusal, "its hunk map is damaged (its code table)");
  // First the kinds, with their runs.
  std::vector<uint8_t> kinds(shape.hunks);
  uint32_t last = 0;
  uint64_t repeat = 0;
  for (uint64_t hunk = 0; hunk < shape.hunks; ++hunk) {
    if (repeat > 0) {
      kinds[hunk] = static_cast<uint8_t>(last);
      --repeat;
      continue;
    }
    const uint32_t symbol = huffman.decode(bits);
    if (symbol == kRunShort) {
      // A run code gives the current hunk the last kind, then `repeat` more hunks. Example:
      // kRunShort followed by symbol 3 covers this hunk and the next 5.
      repeat = kRunShortBase + huffman.decode(bits);
    } else if (symbol == kRunLong) {
      // The first symbol is the high nibble of the extra count and the second symbol is added to
      // it. Example: 1 then 4 gives 18 + 16 + 4 = 38 more.
      repeat = kRunLongBase + (huffman.decode(bits) << 4);
      repeat += huffman.decode(bits);
    } else {
      last = symbol;
    }
    kinds[hunk] = static_cast<uint8_t>(last);
    // Checked on every hunk, so a cut-off stream stops the loop at the first hunk past the data.
    if (bits.overran()) return refuse(refusal, "its hunk map is damaged (it ends early)");
  }
  // Then each hunk's fields.
  map.assign(shape.hunks, HunkEntry{});
  std::vector<uint8_t> expanded(shape.hunks * kExpandedEntryBytes);
  uint64_t offset = first_offset;
  uint64_t last_self = 0;
  uint64_t last_parent = 0;
  // Zero when the unit size is zero, so ParentSame and ParentNext never divide by zero.
  const uint64_t units_per_hunk = shape.unit_bytes == 0 ? 0 : shape.hunk_bytes / shape.unit_bytes;
  for (uint64_t hunk = 0; hunk < shape.hunks; ++hunk) {
    HunkEntry& entry = map[hunk];
    const uint32_t kind = kinds[hunk];
    // Codec and stored hunks sit back to back from the first offset. Example: a first offset of
    // 1,000 and lengths of 300 and 200 give offsets 1,000 and 1,300.
    if (kind <= static_cast<uint32_t>(HunkKind::Stored)) {
      entry.kind = static_cast<HunkKind>(kind);
      entry.length = kind == static_cast<uint32_t>(HunkKind::Stored) ? shape.hunk_bytes : bits.read(length_bits);
      entry.offset = offset;
      offset += entry.length;
      entry.crc = static_cast<uint16_t>(bits.read(kCrcBits));
      entry.has_crc = true;
    } else if (kind == static_cast<uint32_t>(HunkKind::Self) || kind == kSelfLast || kind == kSelfNext) {
      // Only an explicit Self reads a hunk number; SelfLast reuses the last one and SelfNext takes
      // the hunk after it.
      if (kind == static_cast<uint32_t>(HunkKind::Self)) last_self = bits.read(self_bits);
      if (kind == kSelfNext) ++last_self;
      entry.kind = HunkKind::Self;
      entry.offset = last_self;
    } else if (kind == static_cast<uint32_t>(HunkKind::Parent) || kind == kParentSame || kind == kParentLast || kind == kParentNext) {
      if (kind == static_cast<uint32_t>(HunkKind::Parent)) last_parent = bits.read(parent_bits);
      // The parent unit where this hunk begins. Example: hunk 3, with 19,584-byte hunks and
      // 2,448-byte units, gives unit 24.
      if (kind == kParentSame) last_parent = units_per_hunk == 0 ? 0 : hunk * shape.hunk_bytes / shape.unit_bytes;
      if (kind == kParentNext) last_parent += units_per_hunk;
      entry.kind = HunkKind::Parent;
      entry.offset = last_parent;
    } else {
      return refuse(refusal, "its hunk map is damaged (a hunk of no known kind)");
    }
    // Self and Parent entries enter the CRC with a length and CRC of zero; only codec and stored
    // hunks set has_crc.
    put_entry(entry, expanded.data() + hunk * kExpandedEntryBytes);
  }
  // The field reads are checked only here, once every hunk's fields have been read.
  if (bits.overran()) return refuse(refusal, "its hunk map is damaged (it ends early)");
  if (chd_crc16(expanded.data(), expanded.size()) != map_crc)
    return refuse(refusal, "its hunk map is damaged (its CRC16 does not match)");
  return true;
}

}  // namespace kestrel
