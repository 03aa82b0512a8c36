// The error correction codes of a CD-ROM sector (ECMA-130 annex A): the P and
// Q parity of the Reed-Solomon product code over the header and data of a
// raw 2352-byte sector. CHD images drop the sync and the parity of data
// sectors whose parity was intact and leave them to be made again.
#pragma once

#include <cstdint>

namespace kestrel {

constexpr int32_t kEccHeaderOffset = 12;     // the code covers the sector from its header on
constexpr int32_t kEccPOffset = 0x81C;       // 172 bytes of P parity
constexpr int32_t kEccPBytes = 172;
constexpr int32_t kEccQOffset = 0x8C8;       // 104 bytes of Q parity
constexpr int32_t kEccQBytes = 104;

// Writes the sync pattern into the first 12 bytes of a raw sector.
void put_sync(uint8_t* sector);
// Computes P and Q of a raw 2352-byte sector from its bytes 12..0x81B and
// writes them in place.
void make_ecc(uint8_t* sector);

}  // namespace kestrel
