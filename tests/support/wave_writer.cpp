/*
 * Assembles a WAVE file from a WaveRecipe. The RIFF size starts as zero and is patched once every
 * chunk is written.
 */
#include "support/wave_writer.h"

namespace kestrel::test {

Bytes WaveRecipe::build() const {
  // For the derived defaults, 2 channels of 16 bits make a 4-byte frame, so 11025 Hz gives 44100
  // bytes a second.
  const uint32_t frame = static_cast<uint32_t>(channels) * bits / 8;
  const int64_t per_sec = bytes_per_sec >= 0 ? bytes_per_sec : int64_t{rate} * frame;
  const int64_t align = block_align >= 0 ? block_align : frame;
  ByteWriter w;
  w.tag(riff.c_str()).le32(0).tag(wave.c_str());
  w.tag(fmt.c_str()).le32(fmt_size).le16(format).le16(channels).le32(rate);
  w.le32(static_cast<uint32_t>(per_sec)).le16(static_cast<uint32_t>(align)).le16(bits);
  if (fmt_size > 16) w.zeros(fmt_size - 16);
  if (fmt_size % 2 == 1) w.u8(0);
  for (const WaveChunk& c : chunks) {
    w.tag(c.tag.c_str()).le32(static_cast<uint32_t>(c.body.size())).raw(c.body);
    if (c.body.size() % 2 == 1) w.u8(0);
  }
  if (has_data) {
    // data_size may declare a size other than the number of bytes that follow; those bytes are
    // written as given.
    const int64_t size = data_size >= 0 ? data_size : static_cast<int64_t>(data.size());
    w.tag("data").le32(static_cast<uint32_t>(size)).raw(data);
  }
  const auto riff_size = static_cast<uint32_t>(w.size() - 8);
  for (int i = 0; i < 4; ++i) w.bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(riff_size >> (8 * i));
  return w.bytes;
}

}  // namespace kestrel::test
