// How a movie stores its Cinepak frames, decided from its first frame.
//
// src/cinepak/ stands on io/ alone: frames come in as bytes, pictures go out
// as bytes.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kestrel {

// Flags, 24-bit size, width, height, strip count.
inline constexpr int32_t kCinepakFrameHeader = 10;
inline constexpr int32_t kCinepakMaxSize = 0xFFFFFF;  // what the 24-bit size field holds
inline constexpr int32_t kSaturnExtraBytes = 2;
inline constexpr int32_t kSaturnLongExtraBytes = 6;
inline constexpr uint8_t kSaturnLongExtraMark[kSaturnLongExtraBytes] = {0xFE, 0x00, 0x00, 0x06, 0x00, 0x00};

// Saturn frames carry extra bytes between the frame header and the first
// strip, two of them or, in some movies, six beginning FE 00 00 06 00 00, and
// a size field players reject; movies rebuilt as standard Cinepak carry
// neither. Players decide from the first frame and hold to it.
struct CinepakFrameForm {
  int32_t extra_bytes = kSaturnExtraBytes;  // behind the frame header, before the first strip
  bool keeps_size_field = false;            // standard frames already carry their length

  // `length` is at least the frame header.
  static CinepakFrameForm of_first_frame(const uint8_t* frame, int32_t length) {
    if (length >= kCinepakFrameHeader + kSaturnLongExtraBytes &&
        std::equal(kSaturnLongExtraMark, kSaturnLongExtraMark + kSaturnLongExtraBytes, frame + kCinepakFrameHeader))
      return {kSaturnLongExtraBytes, false};
    const int32_t size_field = frame[1] << 16 | frame[2] << 8 | frame[3];
    if (size_field == length) return standard();
    return {kSaturnExtraBytes, false};
  }
  // The form of an AVI's frames, and of frames an encoder makes.
  static constexpr CinepakFrameForm standard() { return {0, true}; }

  // The frame header and the extra bytes: no frame of this form is shorter.
  int32_t shortest() const { return kCinepakFrameHeader + extra_bytes; }
  // The length of the frame in standard form.
  int32_t copied_length(int32_t length) const { return length - extra_bytes; }
  // The big-endian 16-bit value at byte `at` of the frame in standard form
  // (`at` past the frame header).
  int32_t copied_be16(const uint8_t* frame, int32_t at) const {
    const uint8_t* stored = frame + at + extra_bytes;
    return stored[0] << 8 | stored[1];
  }
};

}  // namespace kestrel
