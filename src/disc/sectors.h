// Sector forms of CD images: how many bytes each sector takes in the image
// file and where its 2048 bytes of data lie, from a cue or ccd sheet's mode
// word or from the sectors' own headers.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/byte_source.h"

namespace kestrel {

constexpr int32_t kRawSectorBytes = 2352;    // a whole CD sector: sync, header, data, error codes
constexpr int32_t kSubchannelSectorBytes = 2448;  // a whole sector and its 96 bytes of subchannel
constexpr int32_t kMode2SectorBytes = 2336;  // a raw sector without its sync and header
constexpr int32_t kUserDataBytes = 2048;     // the data of Mode 1 and Mode 2 Form 1 sectors
constexpr int32_t kRawMode1DataOffset = 16;  // sync 12 + header 4
constexpr int32_t kRawMode2DataOffset = 24;  // sync 12 + header 4 + subheader 8
constexpr int32_t kMode2DataOffset = 8;      // the subheader, in a 2336-byte sector
constexpr int32_t kSyncBytes = 12;           // 00 FF x10 00
constexpr int32_t kModeByteOffset = 15;      // the header's last byte
constexpr int32_t kSectorsPerSecond = 75;

struct TrackMode {
  int32_t sector_bytes = kUserDataBytes;
  int32_t data_offset = 0;
  bool audio = false;
};

// A cue sheet's TRACK mode word (MODE1/2048, MODE1/2352, MODE2/2352,
// MODE2/2336, AUDIO, any letter case); false for a mode we do not read.
bool mode_from_cue(std::string_view word, TrackMode& mode);
// A ccd sheet's MODE= value: 0 audio, 1 and 2 raw data sectors.
bool mode_from_ccd(int32_t value, TrackMode& mode);

// True when the bytes begin with the sync pattern of a raw sector.
bool has_sync(const uint8_t* sector, size_t size);
// The data offset that a raw sector's header names: 16 for Mode 1, 24 for
// Mode 2 (Form 1); 0 when the bytes are no raw data sector.
int32_t raw_data_offset(const uint8_t* sector, size_t size);

// Finds the form of an image that no sheet describes: raw 2352-byte sectors
// by their sync pattern and mode byte, 2048-byte sectors or 2336-byte sectors
// by the ISO 9660 volume descriptor where it should lie. False when the bytes
// show none of them.
bool detect_form(ByteSource& image, TrackMode& mode);

// The layout of `length` bytes of data beginning `first_sector` sectors into
// a data track whose first sector is at byte `track_start` of its file.
SectorLayout data_layout(const TrackMode& mode, int64_t track_start, int64_t first_sector, int64_t length);

}  // namespace kestrel
