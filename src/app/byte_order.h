// Little-endian values into memory, byte by byte, whatever the host's order.
// Each returns the position behind what it stored.
#pragma once

#include <cstdint>

namespace kestrel {

inline uint8_t* store_le16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  return at + 2;
}

inline uint8_t* store_le32(uint8_t* at, uint32_t value) {
  return store_le16(store_le16(at, value & 0xFFFFu), value >> 16);
}

}  // namespace kestrel
