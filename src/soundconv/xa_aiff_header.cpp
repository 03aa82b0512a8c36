// Reading the header of a Saturn XA-ADPCM AIFF file for the sound-only job. It
// uses plain stream reads (not the strict ones of the AVI job) and reports on
// standard error, ending with status 255.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "audio/xa_adpcm.h"
#include "soundconv/conversion_failure.h"
#include "soundconv/xa_to_wave.h"

namespace kestrel {

namespace {

constexpr const char* kFormTag = "FORM";
constexpr const char* kAiffTag = "AIFF";
constexpr const char* kCommTag = "COMM";
constexpr const char* kApcmTag = "APCM";

constexpr int kFormHeaderBytes = 12;   // "FORM", form size, form type
constexpr int kChunkHeaderBytes = 8;   // tag, size
constexpr int kCommBodyBytes = 18;     // channels, frames, sample size, 80-bit rate
constexpr int kApcmInfoBytes = 8;      // unused word, block size
constexpr int64_t kCommBodyOffset = 20;
constexpr int32_t kApcmSizeBeforeBlocks = 8;

bool tag_is(const uint8_t* bytes, const char* tag) {
  return bytes[0] == static_cast<uint8_t>(tag[0]) && bytes[1] == static_cast<uint8_t>(tag[1]) &&
         bytes[2] == static_cast<uint8_t>(tag[2]) && bytes[3] == static_cast<uint8_t>(tag[3]);
}

uint32_t be32_at(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

int32_t be16_at(const uint8_t* b) { return (int32_t{b[0]} << 8) | b[1]; }

void read_header_bytes(ByteSource& input, uint8_t* bytes, size_t count) {
  if (input.read(bytes, count) == count) return;
  fail_conversion(input.error() ? kHeaderReadError : kTruncatedHeader);
}

// The 80-bit rate truncated toward zero; values outside 32 bits are held at
// the nearest limit so that no conversion is undefined.
int32_t rate_from_extended(const uint8_t* bytes) {
  const double rate = aiff_extended_to_double(bytes);
  if (std::isnan(rate)) return 0;
  if (rate >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (rate <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rate);
}

int32_t block_count(uint32_t apcm_size) {
  const int64_t blocks =
      (int64_t{static_cast<int32_t>(apcm_size)} - kApcmSizeBeforeBlocks) / kXaBlockBytes;
  return blocks > 0 ? static_cast<int32_t>(blocks) : 0;
}

// Reads the COMM chunk and leaves the input where the APCM chunk must begin.
void read_comm_chunk(ByteSource& input, Console& console, int32_t& rate, int32_t& channels) {
  uint8_t header[kChunkHeaderBytes];
  read_header_bytes(input, header, sizeof header);
  if (!tag_is(header, kCommTag)) fail_conversion(kUnsupportedAiff);
  const uint32_t comm_size = be32_at(header + 4);

  uint8_t body[kCommBodyBytes];
  read_header_bytes(input, body, sizeof body);
  channels = be16_at(body);
  const uint32_t frames = be32_at(body + 2);
  const int32_t sample_bits = be16_at(body + 6);
  rate = rate_from_extended(body + 8);

  const int64_t apcm_at = kCommBodyOffset + comm_size + (comm_size & 1U);
  if (!input.seek(apcm_at)) fail_conversion(kHeaderSeekError);

  console.note("Channels : %d\n", channels);
  console.note("Samples : %ld\n", static_cast<long>(frames));
  console.note("bits/sample : %d\n", sample_bits);
  console.note("Sampling frequency : %ld\n", static_cast<long>(rate));
}

}  // namespace

int32_t read_xa_aiff_header(ByteSource& input, Console& console, int32_t& rate, int32_t& channels) {
  uint8_t form[kFormHeaderBytes];
  read_header_bytes(input, form, sizeof form);
  if (!tag_is(form, kFormTag) || !tag_is(form + 8, kAiffTag)) fail_conversion(kNotAiff);

  read_comm_chunk(input, console, rate, channels);

  uint8_t apcm[kChunkHeaderBytes];
  read_header_bytes(input, apcm, sizeof apcm);
  if (!tag_is(apcm, kApcmTag)) fail_conversion(kNotXaAdpcm);
  uint8_t info[kApcmInfoBytes];
  read_header_bytes(input, info, sizeof info);
  if (be32_at(info + 4) != static_cast<uint32_t>(kXaBlockBytes)) fail_conversion(kUnsupportedXa);

  // Any other count would give a WAVE header that does not describe its data.
  if (channels != 1 && channels != 2) fail_conversion(kUnsupportedChannels);
  return block_count(be32_at(apcm + 4));
}

}  // namespace kestrel
