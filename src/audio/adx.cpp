#include "audio/adx.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "audio/adx_lanes.h"
#include "audio/pcm_piece.h"
#include "io/byte_order.h"

namespace kestrel {

namespace {

constexpr uint8_t kMark[kAdxMarkBytes] = {'(', 'c', ')', 'C', 'R', 'I'};

constexpr int32_t kAhxEncoding = 0x10;
constexpr int32_t kAhxStereoEncoding = 0x11;
constexpr int32_t kEncryptedType8 = 8;
constexpr int32_t kEncryptedType9 = 9;

// Where each header version keeps its loop fields, and where they end. Short
// headers stop before them: they count only when they end by the mark.
struct LoopFields {
  int32_t version;
  int32_t flag_at;
  int32_t start_at;
  int32_t end_at;
  int32_t fields_end;
};
constexpr LoopFields kLoopFields[] = {{3, 0x18, 0x1C, 0x24, 0x2C}, {4, 0x24, 0x28, 0x30, 0x38}};

constexpr uint32_t kLargestRate = 0x7FFFFFFF;
constexpr int32_t kScaleEndBit = 0x8000;
constexpr int32_t kCoefficientBits = 12;
constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;

uint32_t be32_at(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int32_t be16_at(const uint8_t* p) { return (int32_t{p[0]} << 8) | p[1]; }

std::string text_of(const char* format, uint32_t value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A frame's step (the stored scale plus one) times 4096, and its values: a
// value times this step, added inside the prediction's shift, comes out
// whole, since (x + 4096 d) >> 12 is (x >> 12) + d; that keeps the add off
// the chain from sample to sample.
int32_t scaled_step(const uint8_t* frame) { return (be16_at(frame) + 1) << kCoefficientBits; }

// A nibble at the top of a signed byte, shifted back, comes out sign-extended.
int32_t high_value(uint8_t byte) { return static_cast<int8_t>(byte) >> 4; }
int32_t low_value(uint8_t byte) { return static_cast<int8_t>(static_cast<uint8_t>(byte << 4)) >> 4; }

// One channel's prediction: each sample needs the one before it, so this chain
// sets the decoder's speed, and only the product with the last sample is on
// it (the rest is ready a step ahead). No sum overflows 32 bits: coef1 is 0
// to 8192, coef2 -4096 to 0, the samples 16-bit and a scaled value at most
// 8 x 32768 x 4096 = 2^30. Clamping is rare in real sound, so it is a branch
// the processor predicts rather than work on the chain.
struct AdxChain {
  int32_t coef1;
  int32_t coef2;
  int32_t h1;
  int32_t h2;

  int16_t next(int32_t scaled) {
    const int32_t ahead = coef2 * h2 + scaled;
    int32_t s = (coef1 * h1 + ahead) >> kCoefficientBits;
    if (static_cast<uint32_t>(s - kSampleMin) > static_cast<uint32_t>(kSampleMax - kSampleMin)) [[unlikely]]
      s = s < 0 ? kSampleMin : kSampleMax;
    h2 = h1;
    h1 = s;
    return static_cast<int16_t>(s);
  }
};

// Two 16-bit samples, little-endian: a stereo frame, or two mono samples. On
// a little-endian host these are the bytes of the 32-bit word itself, stored
// at once; the compiler does not merge the byte stores of these loops, and
// the stores would then outnumber the decoding's own work.
void store_pair_le(uint8_t* at, int16_t first, int16_t second) {
  const uint32_t word = static_cast<uint16_t>(first) | uint32_t{static_cast<uint16_t>(second)} << 16;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &word, sizeof word);
  } else {
    store_le32(at, word);
  }
}

// A whole group into 32 frames, a byte (two values) of each frame at a time.
// The chains come in and go out by value: as locals their history stays in
// registers. The stereo chains are independent, and the processor overlaps
// them.
AdxChain decode_mono(const uint8_t* frame, AdxChain chain, uint8_t* pcm) {
  const int32_t step = scaled_step(frame);
  for (int32_t j = 0; j < kAdxFrameSamples / 2; ++j) {
    const uint8_t byte = frame[2 + j];
    const int16_t first = chain.next(high_value(byte) * step);
    const int16_t second = chain.next(low_value(byte) * step);
    store_pair_le(pcm + 4 * j, first, second);
  }
  return chain;
}

struct AdxChains {
  AdxChain left;
  AdxChain right;
};

AdxChains decode_stereo(const uint8_t* group, AdxChain left, AdxChain right, uint8_t* pcm) {
  const uint8_t* right_frame = group + kAdxFrameBytes;
  const int32_t left_step = scaled_step(group);
  const int32_t right_step = scaled_step(right_frame);
  for (int32_t j = 0; j < kAdxFrameSamples / 2; ++j) {
    const uint8_t l = group[2 + j];
    const uint8_t r = right_frame[2 + j];
    const int16_t l0 = left.next(high_value(l) * left_step);
    const int16_t r0 = right.next(high_value(r) * right_step);
    const int16_t l1 = left.next(low_value(l) * left_step);
    const int16_t r1 = right.next(low_value(r) * right_step);
    store_pair_le(pcm + 8 * j, l0, r0);
    store_pair_le(pcm + 8 * j + 4, l1, r1);
  }
  return {left, right};
}

}  // namespace

bool adx_mark(const uint8_t* six) {
  for (int32_t i = 0; i < kAdxMarkBytes; ++i)
    if (six[i] != kMark[i]) return false;
  return true;
}

AdxHeader AdxHeader::parse(const uint8_t* bytes, int32_t size) {
  AdxHeader h;
  h.copyright_offset = be16_at(bytes + 2);
  h.encoding = bytes[4];
  h.frame_bytes = bytes[5];
  h.bits = bytes[6];
  h.channels = bytes[7];
  h.rate = be32_at(bytes + 8);
  h.sample_frames = be32_at(bytes + 12);
  h.cutoff = be16_at(bytes + 16);
  h.version = bytes[18];
  h.flags = bytes[19];
  const int32_t mark_at = h.copyright_offset - kAdxMarkBefore;
  for (const LoopFields& f : kLoopFields) {
    if (f.version != h.version || mark_at < f.fields_end || size < f.fields_end) continue;
    h.loop_flag = be32_at(bytes + f.flag_at);
    h.loop_start = be32_at(bytes + f.start_at);
    h.loop_end = be32_at(bytes + f.end_at);
  }
  return h;
}

std::string AdxHeader::refusal() const {
  if (encoding == kAhxEncoding || encoding == kAhxStereoEncoding)
    return text_of("unsupported ADX encoding %u (AHX): only standard ADX (3) can be converted",
                   static_cast<uint32_t>(encoding));
  if (encoding != kAdxStandardEncoding)
    return text_of("unsupported ADX encoding %u: only standard ADX (3) can be converted",
                   static_cast<uint32_t>(encoding));
  if (frame_bytes != kAdxFrameBytes)
    return text_of("unsupported ADX frame size %u: only 18-byte frames can be converted",
                   static_cast<uint32_t>(frame_bytes));
  if (bits != kAdxSampleBits)
    return text_of("unsupported ADX sample size of %u bits: only 4-bit ADX can be converted",
                   static_cast<uint32_t>(bits));
  if (channels != 1 && channels != 2)
    return text_of("unsupported ADX channel count %u: only mono and stereo can be converted",
                   static_cast<uint32_t>(channels));
  if (rate == 0 || rate > kLargestRate || !second_fits(channels, kAdxDeliveredBits, static_cast<int32_t>(rate)))
    return text_of("ADX sample rate of %u Hz: cannot convert this sound", rate);
  if (flags == kEncryptedType8 || flags == kEncryptedType9) return "encrypted ADX: cannot convert";
  return "";
}

bool AdxHeader::has_loop() const {
  return loop_flag != 0 && loop_start < loop_end && (!counts_frames() || loop_end <= sample_frames);
}

AdxCoefficients adx_coefficients(int32_t cutoff, uint32_t rate) {
  const double z = std::cos(2.0 * std::numbers::pi * cutoff / rate);
  const double a = std::numbers::sqrt2 - z;
  const double b = std::numbers::sqrt2 - 1.0;
  const double c = (a - std::sqrt((a + b) * (a - b))) / b;
  return {static_cast<int32_t>(std::floor(c * 8192.0)), static_cast<int32_t>(std::floor(-c * c * 4096.0))};
}

bool adx_group_ends(const uint8_t* group, int32_t channels) {
  for (int32_t ch = 0; ch < channels; ++ch)
    if ((be16_at(group + ch * kAdxFrameBytes) & kScaleEndBit) != 0) return true;
  return false;
}

AdxDecoded AdxDecoder::decode_groups(const uint8_t* groups, int32_t count, int64_t frames_due, uint8_t* pcm) {
  const int32_t group_bytes = kAdxFrameBytes * channels;
  const int32_t frame_bytes = 2 * channels;
  const int32_t group_pcm = kAdxFrameSamples * frame_bytes;
  // The whole groups due before the first end mark: shared out over vector
  // lanes where that pays, the rest one after the other.
  const int64_t whole_due = frames_due / kAdxFrameSamples;
  int32_t whole = 0;
  while (whole < count && whole < whole_due && !adx_group_ends(groups + whole * group_bytes, channels)) ++whole;
  const int32_t in_lanes = decode_groups_in_lanes(*this, groups, whole, pcm).groups;
  decode_whole_groups(groups + in_lanes * group_bytes, whole - in_lanes, pcm + in_lanes * group_pcm);
  AdxDecoded decoded{whole * kAdxFrameSamples, false};

  // Then the sound ends at the count, before an end mark, or in a last group
  // due only in part, which is decoded whole aside and its first frames copied.
  const int64_t still_due = frames_due - decoded.frames;
  if (whole == count || still_due == 0) return decoded;
  const uint8_t* group = groups + whole * group_bytes;
  if (adx_group_ends(group, channels)) {
    decoded.end_mark = true;
    return decoded;
  }
  uint8_t whole_group[kAdxFrameSamples * 4];
  decode_whole_groups(group, 1, whole_group);
  const auto frames = static_cast<int32_t>(still_due);
  std::copy(whole_group, whole_group + frames * frame_bytes, pcm + decoded.frames * frame_bytes);
  decoded.frames += frames;
  return decoded;
}

void AdxDecoder::decode_whole_groups(const uint8_t* groups, int32_t count, uint8_t* pcm) {
  AdxChain left{coefficients.coef1, coefficients.coef2, h1[0], h2[0]};
  AdxChain right{coefficients.coef1, coefficients.coef2, h1[1], h2[1]};
  const int32_t group_bytes = kAdxFrameBytes * channels;
  const int32_t group_pcm = kAdxFrameSamples * 2 * channels;
  for (int32_t g = 0; g < count; ++g) {
    if (channels == 2) {
      const AdxChains chains = decode_stereo(groups + g * group_bytes, left, right, pcm + g * group_pcm);
      left = chains.left;
      right = chains.right;
    } else {
      left = decode_mono(groups + g * group_bytes, left, pcm + g * group_pcm);
    }
  }
  h1[0] = left.h1;
  h2[0] = left.h2;
  h1[1] = right.h1;
  h2[1] = right.h2;
}

}  // namespace kestrel
