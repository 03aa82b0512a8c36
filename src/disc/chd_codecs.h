// The CD codecs of CHD files, each unpacking one hunk of frames (2,352
// sector bytes + 96 subcode bytes each) with a format library: cdlz (LZMA
// sectors, deflated subcode), cdzl (deflate), cdzs (zstd) and cdfl (FLAC over
// the sector bytes as big-endian 16-bit stereo, deflated subcode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrel {

constexpr int32_t kCdFrameBytes = 2448;   // a frame of a CHD CD image: sector + subcode
constexpr int32_t kCdSubcodeBytes = 96;

// The four-character codes of the CD codecs.
constexpr uint32_t kCodecCdLzma = 0x63646C7A;  // "cdlz"
constexpr uint32_t kCodecCdZlib = 0x63647A6C;  // "cdzl"
constexpr uint32_t kCodecCdZstd = 0x63647A73;  // "cdzs"
constexpr uint32_t kCodecCdFlac = 0x6364666C;  // "cdfl"

// True for a codec that cd_unpack reads.
bool is_cd_codec(uint32_t codec);

// Unpacks `count` compressed bytes into `hunk_bytes` bytes of frames (a whole
// number of them), making again the sync and parity of the sectors the hunk
// says were stripped (`restored` counts them). False, with the one line why,
// when the bytes do not unpack into exactly that.
bool cd_unpack(uint32_t codec, const uint8_t* packed, size_t count, uint8_t* hunk, size_t hunk_bytes, int32_t& restored,
               std::string& why);

}  // namespace kestrel
