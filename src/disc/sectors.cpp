/*
 * Finds where the 2048 data bytes of each sector lie, from a cue mode word, a ccd MODE value or
 * the sector headers themselves. The answer is a TrackMode, which data_layout turns into a
 * SectorLayout for a range of a track. detect_form serves images that no sheet describes: raw sync
 * first, then 2048-byte sectors, then 2336-byte sectors, and the first match wins.
 */
#include "disc/sectors.h"

#include <array>
#include <cstring>
#include <string>

#include "disc/iso9660.h"

namespace kestrel {

namespace {

constexpr std::array<uint8_t, kSyncBytes> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint8_t kMode1 = 1;
constexpr uint8_t kMode2 = 2;

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded, on both sides.
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Reads `count` bytes at `position`; false when the image holds fewer.
bool read_at(ByteSource& image, int64_t position, uint8_t* into, size_t count) {
  // A short read counts as failure, just as a failed seek does.
  return image.seek(position) && image.read(into, count) == count;
}

bool holds_volume_descriptor(ByteSource& image, int32_t sector_bytes, int32_t data_offset) {
  std::array<uint8_t, kStandardIdBytes> id{};
  // The cast to int64_t comes before the multiply, so large sector positions do not overflow 32
  // bits.
  const int64_t at = int64_t{kFirstVolumeDescriptor} * sector_bytes + data_offset + kStandardIdOffset;
  return read_at(image, at, id.data(), id.size()) && std::memcmp(id.data(), kStandardId, id.size()) == 0;
}

}  // namespace

bool mode_from_cue(std::string_view word, TrackMode& mode) {
  if (same_word(word, "MODE1/2048") || same_word(word, "MODE2/2048")) {
    // Cooked 2048-byte sectors hold the data alone, so the offset is 0 for both modes.
    mode = {kUserDataBytes, 0, false};
  } else if (same_word(word, "MODE1/2352")) {
    mode = {kRawSectorBytes, kRawMode1DataOffset, false};
  } else if (same_word(word, "MODE2/2352")) {
    mode = {kRawSectorBytes, kRawMode2DataOffset, false};
  } else if (same_word(word, "MODE2/2336")) {
    mode = {kMode2SectorBytes, kMode2DataOffset, false};
  } else if (same_word(word, "AUDIO")) {
    // Audio sectors have no header, so nothing is skipped.
    mode = {kRawSectorBytes, 0, true};
  } else {
    return false;
  }
  return true;
}

bool mode_from_ccd(int32_t value, TrackMode& mode) {
  if (value == 0) {
    mode = {kRawSectorBytes, 0, true};
  } else if (value == kMode1) {
    mode = {kRawSectorBytes, kRawMode1DataOffset, false};
  } else if (value == kMode2) {
    mode = {kRawSectorBytes, kRawMode2DataOffset, false};
  } else {
    // Any MODE value other than 0, 1 or 2 is refused.
    return false;
  }
  return true;
}

bool has_sync(const uint8_t* sector, size_t size) {
  return size >= kSync.size() && std::memcmp(sector, kSync.data(), kSync.size()) == 0;
}

int32_t raw_data_offset(const uint8_t* sector, size_t size) {
  // The mode byte is at index 15, so fewer than 16 bytes give 0.
  if (!has_sync(sector, size) || size <= static_cast<size_t>(kModeByteOffset)) return 0;
  const uint8_t mode = sector[kModeByteOffset];
  if (mode == kMode1) return kRawMode1DataOffset;
  if (mode == kMode2) return kRawMode2DataOffset;
  return 0;
}

bool detect_form(ByteSource& image, TrackMode& mode) {
  std::array<uint8_t, kModeByteOffset + 1> header{};
  if (read_at(image, 0, header.data(), header.size()) && has_sync(header.data(), header.size())) {
    // The volume descriptor's sector tells best; the first sector of a Saturn
    // disc is Mode 1 as well.
    int32_t offset = 0;
    // The volume descriptor sector is tried first. If it cannot be read or shows neither mode,
    // sector 0 is re-read into the same buffer below.
    if (read_at(image, int64_t{kFirstVolumeDescriptor} * kRawSectorBytes, header.data(), header.size()))
      offset = raw_data_offset(header.data(), header.size());
    if (offset == 0) {
      read_at(image, 0, header.data(), header.size());
      offset = raw_data_offset(header.data(), header.size());
    }
    // An image with sync bytes but no Mode 1 or Mode 2 header is refused here; it is not tested as
    // a cooked image.
    if (offset == 0) return false;
    mode = {kRawSectorBytes, offset, false};
    return true;
  }
  if (holds_volume_descriptor(image, kUserDataBytes, 0)) {
    mode = {kUserDataBytes, 0, false};
    return true;
  }
  if (holds_volume_descriptor(image, kMode2SectorBytes, kMode2DataOffset)) {
    mode = {kMode2SectorBytes, kMode2DataOffset, false};
    return true;
  }
  return false;
}

SectorLayout data_layout(const TrackMode& mode, int64_t track_start, int64_t first_sector, int64_t length) {
  SectorLayout layout;
  // Example: a track starting at byte 0, first_sector 16, 2352-byte sectors gives start 37632;
  // each sector's data then begins data_offset bytes into it.
  layout.start = track_start + first_sector * mode.sector_bytes;
  layout.sector_bytes = mode.sector_bytes;
  layout.data_offset = mode.data_offset;
  // Always 2048, whatever the sector size, audio included.
  layout.data_bytes = kUserDataBytes;
  layout.length = length;
  return layout;
}

}  // namespace kestrel
