// Values of the binary track tables of disc images (MDS, NRG), read byte by
// byte in the order each format stores them.
#pragma once

#include <cstdint>

namespace kestrel {

inline uint16_t load_le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

inline uint32_t load_le32(const uint8_t* at) {
  return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}

inline uint64_t load_le64(const uint8_t* at) { return uint64_t{load_le32(at)} | (uint64_t{load_le32(at + 4)} << 32); }

inline uint16_t load_be16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

inline uint32_t load_be32(const uint8_t* at) {
  return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

inline uint64_t load_be64(const uint8_t* at) { return (uint64_t{load_be32(at)} << 32) | uint64_t{load_be32(at + 4)}; }

}  // namespace kestrel
