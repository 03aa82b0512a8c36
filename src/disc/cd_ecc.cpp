#include "disc/cd_ecc.h"

#include <array>
#include <cstring>

#include "disc/sectors.h"

namespace kestrel {

namespace {

// GF(2^8) with the CD's polynomial x^8 + x^4 + x^3 + x^2 + 1.
constexpr uint32_t kFieldPolynomial = 0x11D;

struct EccTables {
  std::array<uint8_t, 256> times_alpha{};  // x * alpha
  std::array<uint8_t, 256> back{};         // y such that y * (alpha + 1) = x
};

constexpr EccTables make_tables() {
  EccTables t;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t doubled = (i << 1) ^ ((i & 0x80) != 0 ? kFieldPolynomial : 0);
    t.times_alpha[i] = static_cast<uint8_t>(doubled);
    t.back[i ^ doubled] = static_cast<uint8_t>(i);
  }
  return t;
}

constexpr EccTables kTables = make_tables();

// One of the two codes: `major_count` code words of `minor_count` bytes each,
// taken from the covered bytes at steps of `minor_step` (wrapping round), the
// words beginning `major_step` bytes apart two by two.
struct EccCode {
  int32_t major_count, minor_count, major_step, minor_step, offset;
};
constexpr EccCode kP = {86, 24, 2, 86, kEccPOffset};
constexpr EccCode kQ = {52, 43, 86, 88, kEccQOffset};

void compute(uint8_t* sector, const EccCode& code) {
  const uint8_t* covered = sector + kEccHeaderOffset;
  const int32_t size = code.major_count * code.minor_count;
  uint8_t* parity = sector + code.offset;
  for (int32_t major = 0; major < code.major_count; ++major) {
    int32_t index = (major >> 1) * code.major_step + (major & 1);
    uint8_t a = 0;
    uint8_t b = 0;
    for (int32_t minor = 0; minor < code.minor_count; ++minor) {
      const uint8_t byte = covered[index];
      index += code.minor_step;
      if (index >= size) index -= size;
      a = kTables.times_alpha[a ^ byte];
      b ^= byte;
    }
    a = kTables.back[kTables.times_alpha[a] ^ b];
    parity[major] = a;
    parity[major + code.major_count] = static_cast<uint8_t>(a ^ b);
  }
}

}  // namespace

void put_sync(uint8_t* sector) {
  sector[0] = 0x00;
  std::memset(sector + 1, 0xFF, kSyncBytes - 2);
  sector[kSyncBytes - 1] = 0x00;
}

void make_ecc(uint8_t* sector) {
  compute(sector, kP);
  compute(sector, kQ);  // Q covers P
}

}  // namespace kestrel
