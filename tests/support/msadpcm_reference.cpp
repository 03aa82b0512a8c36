/*
 * Reference Microsoft ADPCM for tests. encode_msadpcm_stream drives the product's traced block
 * encoder into a temporary file and reads the blocks back. encode_msadpcm_block_reference splits a
 * block's samples by channel, tries each predictor (or a forced one), keeps the one with the least
 * squared error, and packs header fields and nibbles. decode_msadpcm_reference walks back-to-back
 * blocks with the same published tables, shift-based prediction and adaptation.
 */
#include "support/msadpcm_reference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "msadpcm/msadpcm.h"

namespace kestrel::test {

const int32_t kPublishedCoef1[7] = {256, 512, 0, 192, 240, 460, 392};
const int32_t kPublishedCoef2[7] = {0, -256, 0, 64, 0, -208, -232};
const int32_t kPublishedAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                          768, 614, 512, 409, 307, 230, 230, 230};

AudioSource msadpcm_source(int32_t channels, int32_t bits, int32_t rate) {
  // The encoder prints nothing: the source's console only has to outlive it.
  static Console unused = Console::quiet();
  AudioSource source(unused);
  source.channels = channels;
  source.bits = bits;
  source.rate = rate;
  return source;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The size is taken from the current position, which is the end after the writes. A short read
// yields empty bytes.
Bytes read_back(std::FILE* f) {
  Bytes bytes(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
  return bytes;
}

int32_t s16_at(const Bytes& b, size_t at) {
  // Little-endian signed 16-bit, so the bytes 00 80 give -32768.
  return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
}

}  // namespace

EncodedStream encode_msadpcm_stream(const AudioSource& source, const Bytes& pcm) {
  const int32_t spb = msadpcm_samples_per_block(source);
  const size_t block_pcm_bytes = static_cast<size_t>(spb * source.frame_size());
  // Trailing PCM shorter than a whole block is dropped, so frames is a multiple of spb. For
  // example, with spb 500 and a 2-byte frame, a block is 1000 bytes, and 2500 bytes give 2 blocks
  // and 1000 frames.
  const size_t block_count = pcm.size() / block_pcm_bytes;
  EncodedStream stream;
  stream.frames = static_cast<int32_t>(block_count) * spb;
  // traced holds one sample per channel per frame. Block b's part starts at b × spb × channels.
  stream.traced.resize(static_cast<size_t>(stream.frames * source.channels));
  std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  for (size_t b = 0; b < block_count; ++b) {
    encode_msadpcm_block_traced(source, file.get(), pcm.data() + b * block_pcm_bytes,
                                stream.traced.data() + b * static_cast<size_t>(spb * source.channels));
  }
  stream.blocks = read_back(file.get());
  return stream;
}

namespace {

struct ReferenceChannel {
  std::vector<int32_t> x;  // the block's samples of this channel
  int32_t predictor = 0;
  int32_t delta = 16;
  std::vector<int32_t> codes;
  uint64_t error = 0;
};

int32_t reference_predict(int32_t k, int32_t a, int32_t b) {
  return (kPublishedCoef1[k] * a + kPublishedCoef2[k] * b) >> 8;
}

void code_channel(ReferenceChannel& c, int32_t k) {
  int32_t e = 0;
  // The start delta is the summed absolute prediction error of samples 2..4 over 12, at least 16.
  // Errors 30, 60 and 90 sum to 180, giving 15, raised to 16. A channel therefore needs at least 5
  // samples.
  for (int i = 2; i < 5; ++i) e += std::abs(c.x[i] - reference_predict(k, c.x[i - 1], c.x[i - 2]));
  c.predictor = k;
  c.delta = std::max(e / 12, 16);
  c.codes.clear();
  c.error = 0;
  // Samples 0 and 1 go into the header verbatim, and coding starts at sample 2 with that history.
  int32_t s1 = c.x[1], s2 = c.x[0], delta = c.delta;
  for (size_t i = 2; i < c.x.size(); ++i) {
    const int32_t p = reference_predict(k, s1, s2);
    // The division truncates toward zero before clamping to the 4-bit signed range. A residual of
    // -50 with delta 16 gives -3, stored as code 13.
    const int32_t q = std::clamp((c.x[i] - p) / delta, -8, 7);
    const int32_t y = std::clamp(p + q * delta, -32768, 32767);
    // Adapting from q & 15 reads the same table slot the decoder takes from the nibble.
    delta = std::max((kPublishedAdaptation[q & 15] * delta) >> 8, 16);
    s2 = s1;
    // History holds the reconstruction y, not the input, so prediction follows what a decoder will
    // have.
    s1 = y;
    c.codes.push_back(q & 15);
    // The squared error is shifted right by 7 and only serves to rank predictors.
    c.error += static_cast<uint64_t>((int64_t{y - c.x[i]} * (y - c.x[i])) >> 7);
  }
}

}  // namespace

Bytes encode_msadpcm_block_reference(const AudioSource& source, const uint8_t* pcm, int32_t forced_predictor) {
  const int32_t n = msadpcm_samples_per_block(source);
  const int32_t c = source.channels;
  std::vector<ReferenceChannel> channels(static_cast<size_t>(c));
  for (int32_t i = 0; i < n * c; ++i) {
    // 8-bit unsigned input is centred and scaled, so 200 becomes 72 × 256 = 18432. Interleaved
    // samples go to channel i % c.
    const int32_t x = source.bits == 8 ? (pcm[i] - 128) * 256
                                       : static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    channels[static_cast<size_t>(i % c)].x.push_back(x);
  }
  for (ReferenceChannel& ch : channels) {
    if (forced_predictor >= 0) {
      code_channel(ch, forced_predictor);
      continue;
    }
    int32_t best = 0;
    uint64_t best_error = 0;
    for (int32_t k = 0; k < 7; ++k) {
      code_channel(ch, k);
      // Only a strictly smaller error replaces the best, so ties keep the lower predictor.
      if (k == 0 || ch.error < best_error) {
        best = k;
        best_error = ch.error;
      }
    }
    // The trial loop leaves the channel coded with predictor 6, so the winner is coded again.
    code_channel(ch, best);
  }
  ByteWriter w;
  // Each header field is grouped across channels: every predictor first, then the deltas, then
  // sample 1s, then sample 0s.
  for (const ReferenceChannel& ch : channels) w.u8(static_cast<uint32_t>(ch.predictor));
  for (const ReferenceChannel& ch : channels) w.le16(static_cast<uint32_t>(ch.delta));
  for (const ReferenceChannel& ch : channels) w.le16(static_cast<uint32_t>(ch.x[1]));
  for (const ReferenceChannel& ch : channels) w.le16(static_cast<uint32_t>(ch.x[0]));
  std::vector<int32_t> codes;
  // Codes interleave channel by channel for every sample after the first two and are packed two
  // per byte, the first in the high nibble.
  for (size_t i = 0; i + 2 < static_cast<size_t>(n); ++i)
    for (const ReferenceChannel& ch : channels) codes.push_back(ch.codes[i]);
  for (size_t i = 0; i + 1 < codes.size(); i += 2) w.u8(static_cast<uint32_t>((codes[i] << 4) | codes[i + 1]));
  return w.bytes;
}

std::vector<int16_t> decode_msadpcm_reference(const Bytes& blocks, int32_t channels, int32_t block_align,
                                              int32_t samples_per_block, int32_t* widest_delta) {
  std::vector<int16_t> out;
  const size_t c = static_cast<size_t>(channels);
  // Only whole blocks are decoded. The two-entry arrays hold at most two channels.
  for (size_t base = 0; base + static_cast<size_t>(block_align) <= blocks.size(); base += block_align) {
    int32_t coef1[2], coef2[2], delta[2], s1[2], s2[2];
    for (size_t ch = 0; ch < c; ++ch) {
      // For c channels the predictor byte is at ch, delta at c + 2ch, s1 at 3c + 2ch, s2 at 5c +
      // 2ch, and nibbles start at 7c (14 for stereo).
      coef1[ch] = kPublishedCoef1[blocks[base + ch]];
      coef2[ch] = kPublishedCoef2[blocks[base + ch]];
      delta[ch] = s16_at(blocks, base + c + 2 * ch);
      s1[ch] = s16_at(blocks, base + 3 * c + 2 * ch);
      s2[ch] = s16_at(blocks, base + 5 * c + 2 * ch);
    }
    // s2 is the earlier sample, so it is emitted before s1.
    for (size_t ch = 0; ch < c; ++ch) out.push_back(static_cast<int16_t>(s2[ch]));
    for (size_t ch = 0; ch < c; ++ch) out.push_back(static_cast<int16_t>(s1[ch]));
    const size_t codes = static_cast<size_t>(samples_per_block - 2) * c;
    for (size_t i = 0; i < codes; ++i) {
      const size_t ch = i % c;
      const uint8_t byte = blocks[base + 7 * c + i / 2];
      // The high nibble comes first. In stereo, even i is left and odd i is right, so each byte
      // holds one sample of each channel.
      const int32_t nibble = (i % 2 == 0) ? byte >> 4 : byte & 15;
      const int32_t code = nibble >= 8 ? nibble - 16 : nibble;
      // The right shift of a negative sum rounds toward minus infinity.
      const int32_t predicted = (s1[ch] * coef1[ch] + s2[ch] * coef2[ch]) >> 8;
      const int32_t y = std::clamp(predicted + code * delta[ch], -32768, 32767);
      // Adaptation indexes by the raw nibble 0..15, while the signed code only scales the step.
      delta[ch] = std::max((kPublishedAdaptation[nibble] * delta[ch]) >> 8, 16);
      // widest_delta is only ever raised, so its starting value comes from the caller.
      if (widest_delta != nullptr) *widest_delta = std::max(*widest_delta, delta[ch]);
      s2[ch] = s1[ch];
      s1[ch] = y;
      out.push_back(static_cast<int16_t>(y));
    }
  }
  return out;
}

}  // namespace kestrel::test
