// CRI ADX: the header that describes the sound, and the decoder of its frames.
// A frame holds 32 four-bit values of one channel behind a 16-bit scale; a
// group is one frame per channel (stereo: left, then right). All numbers are
// big-endian.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

inline constexpr uint32_t kAdxSignature = 0x8000;
inline constexpr int32_t kAdxLeadBytes = 4;     // signature and copyright offset
inline constexpr int32_t kAdxMarkBytes = 6;     // "(c)CRI", just before the data
inline constexpr int32_t kAdxMarkBefore = 2;    // the mark starts 2 bytes before the copyright offset
inline constexpr int32_t kAdxFieldsEnd = 0x14;  // the fixed fields, up to the flags byte
inline constexpr int32_t kAdxStandardEncoding = 3;
inline constexpr int32_t kAdxFrameBytes = 18;
inline constexpr int32_t kAdxFrameSamples = 32;
inline constexpr int32_t kAdxSampleBits = 4;
inline constexpr int32_t kAdxDeliveredBits = 16;

// The first four bytes of a file, read big-endian: the signature in the top
// half, the copyright offset in the low half.
inline bool adx_signature(int32_t first_four) { return static_cast<uint32_t>(first_four) >> 16 == kAdxSignature; }
inline int32_t adx_copyright_offset(int32_t first_four) { return first_four & 0xFFFF; }
// The bytes of the whole header for a copyright offset: the data starts there.
inline int32_t adx_header_bytes(int32_t copyright_offset) { return copyright_offset + kAdxLeadBytes; }
// True when the six bytes read "(c)CRI".
bool adx_mark(const uint8_t* six);

struct AdxHeader {
  int32_t copyright_offset = 0;
  int32_t encoding = 0;
  int32_t frame_bytes = 0;
  int32_t bits = 0;
  int32_t channels = 0;
  uint32_t rate = 0;
  uint32_t sample_frames = 0;  // 0: the header does not give the length
  int32_t cutoff = 0;  // high-pass cutoff in Hz, from which the predictor comes
  int32_t version = 0;
  int32_t flags = 0;
  // The loop, as far as the header holds its fields (versions 3 and 4).
  uint32_t loop_flag = 0;
  uint32_t loop_start = 0;  // first sample of the loop
  uint32_t loop_end = 0;    // first sample after the loop

  // Reads the fields from the whole header: `bytes` holds its
  // adx_header_bytes(copyright offset) bytes, at least kAdxFieldsEnd.
  static AdxHeader parse(const uint8_t* bytes, int32_t size);
  // Why the converter cannot take this sound, or "" when it can.
  std::string refusal() const;
  // False where the header was written before the length was known (as
  // streams written to a pipe or into a movie are): the data, or an end mark,
  // then ends the sound.
  bool counts_frames() const { return sample_frames != 0; }
  // A loop that may lie inside the sound: flag set, start < end, and end <=
  // sample frames where the header counts them. Whether the decoded sound
  // holds it is known only once it is decoded.
  bool has_loop() const;
};

// The predictor of a cutoff at a rate, in 1/4096: the previous sample is
// weighed by coef1 / 4096, the one before by coef2 / 4096.
struct AdxCoefficients {
  int32_t coef1;
  int32_t coef2;
};
AdxCoefficients adx_coefficients(int32_t cutoff, uint32_t rate);

// True when a frame of the group has the top bit of its scale set: an end
// mark, before which the sound ends.
bool adx_group_ends(const uint8_t* group, int32_t channels);

struct AdxDecoded {
  int32_t frames;  // sample frames stored
  bool end_mark;   // the decoding stopped before an end mark
};

// The two previous samples of each channel, carried from frame to frame for
// the whole sound, and the decoding of groups into interleaved 16-bit
// little-endian PCM.
struct AdxDecoder {
  AdxCoefficients coefficients{0, 0};
  int32_t channels = 1;  // 1 or 2
  int32_t h1[2] = {0, 0};
  int32_t h2[2] = {0, 0};

  // Decodes up to `count` groups, one after the other, into `pcm`, stopping
  // before a group with an end mark and after `frames_due` sample frames (the
  // last group may give only some of its 32); the history moves on by whole
  // groups.
  // Long runs of whole groups are decoded in vector lanes where the processor
  // has them (audio/adx_lanes.h); the bytes are the same.
  AdxDecoded decode_groups(const uint8_t* groups, int32_t count, int64_t frames_due, uint8_t* pcm);
  // Decodes `count` whole groups one after the other, each channel's chain on
  // its own: no end mark is looked for and every frame is due.
  void decode_whole_groups(const uint8_t* groups, int32_t count, uint8_t* pcm);
};

}  // namespace kestrel
