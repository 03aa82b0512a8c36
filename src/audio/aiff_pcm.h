// Plain PCM AIFF and AIFC: the chunks (COMM, SSND, MARK, INST, in any order,
// others passed over), the sample layouts the compression types name, and
// the change of every layout into little-endian WAVE samples.
//
// Both the sound-only job and the movie's external sound read these files,
// each failing in its own voice, so the header reader hands back the reason
// instead of ending the conversion itself.
#pragma once

#include <cstdint>

#include "io/byte_source.h"

namespace kestrel {

// How the samples lie in SSND.
enum class AiffSamples : int32_t {
  SignedBig,     // NONE, twos, in24, in32: two's complement, big-endian
  SignedLittle,  // sowt: two's complement, little-endian
  Unsigned8,     // raw : 8-bit offset binary
  FloatBig,      // fl32, fl64: IEEE float, big-endian
};

// A sustain loop from marker `begin` to marker `end` (sample frames, the end
// not inside the loop); `alternating` plays it forward and back.
struct AiffLoop {
  bool present = false;
  uint32_t begin = 0;
  uint32_t end = 0;
  bool alternating = false;
};

struct AiffPcmFormat {
  bool aifc = false;
  int32_t compression = 0;  // AIFC's compression type; 0 for AIFF
  int32_t channels = 0;
  int32_t bits = 0;           // COMM's sample size
  int32_t sample_bytes = 0;   // bytes each sample takes in SSND
  int32_t rate = 0;
  uint32_t comm_frames = 0;   // COMM's count, only described: the data is SSND's
  AiffSamples samples = AiffSamples::SignedBig;
  int64_t data_start = 0;     // the first sample byte
  int64_t data_bytes = 0;     // whole sample frames, within the file
  AiffLoop loop;

  int32_t frame_bytes() const { return channels * sample_bytes; }
  bool is_float() const { return samples == AiffSamples::FloatBig; }
  // The bits of one delivered sample: the stored width, 12-bit in 16 as 16.
  int32_t delivered_bits() const { return sample_bytes * 8; }
  int64_t frames() const { return data_bytes / frame_bytes(); }
  double seconds() const { return static_cast<double>(frames()) / rate; }
};

// True when the file is plainly PCM AIFF or AIFC and not the Saturn XA-ADPCM
// layout: an AIFF or AIFC form with an SSND chunk and no APCM chunk. Any
// other "FORM" goes to the XA-ADPCM job, whose messages name what is wrong.
// The position is left at 0.
bool pcm_aiff_file(ByteSource& input);

// Reads the form from byte 0. Returns null when the sound can be converted,
// else the reason (without a closing full stop).
const char* read_aiff_pcm(ByteSource& input, AiffPcmFormat& format);

// Turns `count` bytes of whole samples in the file's layout into
// little-endian WAVE samples in place: 8-bit unsigned, wider ones signed.
void aiff_samples_to_wave(uint8_t* bytes, int64_t count, const AiffPcmFormat& format);

// "AIFF" or "AIFC (sowt)" for the description lines; `into` holds 16 bytes.
const char* aiff_form_words(const AiffPcmFormat& format, char* into);

}  // namespace kestrel
