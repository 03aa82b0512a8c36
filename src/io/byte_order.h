// Byte order, visible at the call site: little-endian values stored into memory
// byte by byte, and four-character codes as big-endian reads see them.
#pragma once

#include <cstdint>

namespace kestrel {

// Four-character codes as read by read_be32: the first character is the top byte.
constexpr int32_t fourcc(const char (&code)[5]) {
  return static_cast<int32_t>((uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                              (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3])));
}

// Each store returns the position behind what it stored.
inline uint8_t* store_le16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  return at + 2;
}

inline uint8_t* store_le32(uint8_t* at, uint32_t value) {
  return store_le16(store_le16(at, value & 0xFFFFu), value >> 16);
}

}  // namespace kestrel
