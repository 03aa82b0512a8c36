#include "support/adx_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/adx_reference.h"

namespace kestrel::test {

namespace {

// Byte offsets of the five loop fields in the header.
struct LoopPlace {
  size_t flag_at, start_at, start_byte_at, end_at, end_byte_at;
};

// Fills `place` only for versions 3 and 4; for any other version it returns false and leaves place
// as it was.
bool loop_place(uint8_t version, LoopPlace& place) {
  if (version == 3) place = {0x18, 0x1C, 0x20, 0x24, 0x28};
  if (version == 4) place = {0x24, 0x28, 0x2C, 0x30, 0x34};
  return version == 3 || version == 4;
}

void put_be(Bytes& b, size_t at, uint32_t value, int width) {
  // Writes the low `width` bytes of value big-endian, so 0x1234 with width 2 becomes 0x12, 0x34.
  for (int i = 0; i < width; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

struct History {
  int32_t h1 = 0;
  int32_t h2 = 0;
};

// Codes 32 samples with one step against the decoder's history; returns the
// squared error and, when `frame` is given, stores the scale and values.
int64_t code_frame(const int16_t* x, size_t stride, int32_t step, AdxPredictor p, History& h, uint8_t* frame) {
  int64_t error = 0;
  if (frame != nullptr) {
    // The stored scale is step - 1, matching the reference decoder's default step offset of 1.
    frame[0] = static_cast<uint8_t>((step - 1) >> 8);
    frame[1] = static_cast<uint8_t>(step - 1);
  }
  for (int i = 0; i < 32; ++i) {
    const int32_t target = x[static_cast<size_t>(i) * stride];
    const int32_t predicted = (p.coef1 * h.h1 + p.coef2 * h.h2) >> 12;
    const double ideal = static_cast<double>(target - predicted) / step;
    // Rounds to the nearest value and clamps it to the signed 4-bit range -8..7.
    const int32_t n = std::clamp(static_cast<int32_t>(std::lround(ideal)), -8, 7);
    // The history takes the clamped reconstruction rather than the target, which is exactly what
    // the decoder will see.
    const int32_t s = clamp16(n * step + predicted);
    error += int64_t{target - s} * (target - s);
    h.h2 = h.h1;
    h.h1 = s;
    if (frame != nullptr) {
      uint8_t& byte = frame[2 + i / 2];
      const auto nibble = static_cast<uint8_t>(n & 0x0F);
      // An even index starts a fresh byte with the high nibble and an odd one ORs in the low
      // nibble, so the frame bytes need no clearing first.
      byte = static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : byte | nibble);
    }
  }
  return error;
}

// The step is picked by trial around the largest prediction error of the
// frame's own samples.
void encode_frame(const int16_t* x, size_t stride, AdxPredictor p, History& h, uint8_t* frame) {
  int32_t largest = 0;
  // The base step is measured against a history of the true samples, not the coded ones.
  History ideal = h;
  for (int i = 0; i < 32; ++i) {
    const int32_t target = x[static_cast<size_t>(i) * stride];
    largest = std::max(largest, std::abs(target - ((p.coef1 * ideal.h1 + p.coef2 * ideal.h2) >> 12)));
    ideal.h2 = ideal.h1;
    ideal.h1 = target;
  }
  // Seven is the largest positive value, so base is the ceiling of largest / 7: a largest error of
  // 100 gives 15, and silence gives 1.
  const int32_t base = std::max(1, (largest + 6) / 7);
  int32_t best_step = base;
  int64_t best_error = -1;
  for (const double factor : {0.5, 0.7, 0.85, 1.0, 1.2, 1.5, 2.0}) {
    // Each trial codes on a copy of the history, so only the final call below moves h forward.
    const int32_t step = std::clamp(static_cast<int32_t>(base * factor), 1, 0x8000);
    History trial = h;
    const int64_t error = code_frame(x, stride, step, p, trial, nullptr);
    // A tie keeps the earlier, smaller factor.
    if (best_error < 0 || error < best_error) {
      best_error = error;
      best_step = step;
    }
  }
  code_frame(x, stride, best_step, p, h, frame);
}

}  // namespace

int32_t AdxRecipe::offset() const {
  if (copyright_offset >= 0) return copyright_offset;
  LoopPlace place{};
  // By default the offset ends 2 bytes past the last loop field: version 4 fields end at 0x38,
  // giving 0x3A; version 3 gives 0x2E; any other version gives 0x16.
  const size_t fields_end = loop_place(version, place) ? place.end_byte_at + 4 : 0x14;
  return static_cast<int32_t>(fields_end) + 2;
}

Bytes AdxRecipe::build() const {
  const int32_t c = offset();
  Bytes b(static_cast<size_t>(c) + 4, 0);
  auto put = [&](size_t at, uint32_t value, int width) {
    if (at + static_cast<size_t>(width) <= b.size()) put_be(b, at, value, width);
  };
  put(0, signature, 2);
  put(2, static_cast<uint32_t>(c), 2);
  put(4, encoding, 1);
  put(5, frame_bytes, 1);
  put(6, bits, 1);
  put(7, channels, 1);
  put(8, rate, 4);
  const size_t group = 18 * static_cast<size_t>(std::max<int>(channels, 1));
  // By default the count is 32 frames per whole group: 100 bytes of stereo data, in 36-byte
  // groups, give 2 groups and 64 frames.
  const int64_t frames = sample_frames >= 0 ? sample_frames : static_cast<int64_t>(data.size() / group * 32);
  put(12, static_cast<uint32_t>(frames), 4);
  put(16, cutoff, 2);
  put(18, version, 1);
  put(19, flags, 1);
  LoopPlace place{};
  // The mark starts 2 bytes before the offset, so a six-character mark fills the header's last 6
  // bytes.
  const size_t mark_at = static_cast<size_t>(std::max(c - 2, 0));
  if (loop_place(version, place)) {
    const size_t fields[] = {place.flag_at, place.start_at, place.start_byte_at, place.end_at, place.end_byte_at};
    // Each byte position is the data start (c + 4) plus the whole groups before the group holding
    // the loop sample.
    const uint32_t values[] = {loop_flag, loop_start, static_cast<uint32_t>(c + 4 + loop_start / 32 * group), loop_end,
                               static_cast<uint32_t>(c + 4 + loop_end / 32 * group)};
    for (size_t i = 0; i < 5; ++i)
      if (fields[i] + 4 <= mark_at) put(fields[i], values[i], 4);
  }
  // A mark longer than the remaining header is cut off at the header's end.
  for (size_t i = 0; i < mark.size() && mark_at + i < b.size(); ++i) b[mark_at + i] = static_cast<uint8_t>(mark[i]);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes encode_adx_groups(const std::vector<int16_t>& pcm, int channels, uint16_t cutoff, uint32_t rate) {
  const AdxPredictor p = adx_reference_predictor(cutoff, rate);
  const size_t stride = static_cast<size_t>(channels);
  const size_t frames = pcm.size() / stride;
  // Frames are rounded up to whole groups, and the shortfall is filled with zeros.
  const size_t groups = (frames + 31) / 32;
  std::vector<int16_t> padded(pcm);
  padded.resize(groups * 32 * stride, 0);
  std::vector<History> history(stride);
  Bytes out(groups * 18 * stride, 0);
  for (size_t g = 0; g < groups; ++g)
    for (size_t ch = 0; ch < stride; ++ch)
      encode_frame(padded.data() + g * 32 * stride + ch, stride, p, history[ch], out.data() + (g * stride + ch) * 18);
  return out;
}

Bytes adx_group(const std::vector<uint16_t>& scales, uint8_t values) {
  Bytes group;
  for (const uint16_t scale : scales) {
    group.push_back(static_cast<uint8_t>(scale >> 8));
    group.push_back(static_cast<uint8_t>(scale));
    group.insert(group.end(), 16, values);
  }
  return group;
}

Bytes adx_end_group(int channels) {
  Bytes group = adx_group(std::vector<uint16_t>(static_cast<size_t>(channels), 0x8001), 0);
  // Offset 3 in each 18-byte frame is the second value byte, right after the two scale bytes and
  // the first value byte.
  for (size_t at = 0; at < group.size(); at += 18) group[at + 3] = 0x0E;  // the bytes that follow the mark
  return group;
}

}  // namespace kestrel::test
