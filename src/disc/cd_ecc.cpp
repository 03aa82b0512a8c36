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
constexpr int32_t kMostWords = 86;

// Where each byte of each word lies in the covered bytes, the words' k-th
// bytes side by side: all words are then worked on at once, so that none
// waits on the one before.
template <const EccCode& code>
struct EccPlaces {
  std::array<uint16_t, static_cast<size_t>(code.major_count * code.minor_count)> at{};
  constexpr EccPlaces() {
    const int32_t size = code.major_count * code.minor_count;
    for (int32_t minor = 0; minor < code.minor_count; ++minor)
      for (int32_t major = 0; major < code.major_count; ++major)
        at[static_cast<size_t>(minor * code.major_count + major)] =
            static_cast<uint16_t>(((major >> 1) * code.major_step + (major & 1) + minor * code.minor_step) % size);
  }
};

constexpr EccPlaces<kP> kPPlaces;
constexpr EccPlaces<kQ> kQPlaces;

template <const EccCode& code>
void compute(uint8_t* sector, const EccPlaces<code>& places) {
  const uint8_t* covered = sector + kEccHeaderOffset;
  std::array<uint8_t, kMostWords> a{};
  std::array<uint8_t, kMostWords> b{};
  const uint16_t* at = places.at.data();
  for (int32_t minor = 0; minor < code.minor_count; ++minor, at += code.major_count) {
    for (int32_t major = 0; major < code.major_count; ++major) {
      const uint8_t byte = covered[at[major]];
      a[static_cast<size_t>(major)] = kTables.times_alpha[a[static_cast<size_t>(major)] ^ byte];
      b[static_cast<size_t>(major)] ^= byte;
    }
  }
  uint8_t* parity = sector + code.offset;
  for (int32_t major = 0; major < code.major_count; ++major) {
    const uint8_t word_b = b[static_cast<size_t>(major)];
    const uint8_t word_a = kTables.back[kTables.times_alpha[a[static_cast<size_t>(major)]] ^ word_b];
    parity[major] = word_a;
    parity[major + code.major_count] = static_cast<uint8_t>(word_a ^ word_b);
  }
}

}  // namespace

void put_sync(uint8_t* sector) {
  sector[0] = 0x00;
  std::memset(sector + 1, 0xFF, kSyncBytes - 2);
  sector[kSyncBytes - 1] = 0x00;
}

void make_ecc(uint8_t* sector) {
  compute<kP>(sector, kPPlaces);
  compute<kQ>(sector, kQPlaces);  // Q covers P
}

}  // namespace kestrel
