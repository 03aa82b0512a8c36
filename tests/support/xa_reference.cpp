/*
 * Decodes one XA sound unit one sample at a time, reading each nibble and the unit's parameter
 * byte straight from the group.
 */
#include "support/xa_reference.h"

namespace kestrel::test {

void decode_xa_unit_reference(const uint8_t* group, int16_t* samples, int unit, int32_t s1, int32_t s2) {
  const int parameter = group[4 + unit];
  const int range = parameter & 0x0F;
  // Ranges above 12 give no shift, and filters above 3 fall back to filter 0.
  const int shift = range > 12 ? 0 : 12 - range;
  int filter = parameter >> 4;
  if (filter > 3) filter = 0;
  const int32_t k0[4] = {0, 240, 460, 392};
  const int32_t k1[4] = {0, 0, -208, -220};
  int32_t previous = static_cast<int16_t>(s1 & 0xFFFF);
  int32_t before = static_cast<int16_t>(s2 & 0xFFFF);
  for (int i = 0; i < 28; ++i) {
    const int byte = group[16 + 4 * i + unit / 2];
    int nibble = unit % 2 == 0 ? byte & 0x0F : byte >> 4;
    if (nibble >= 8) nibble -= 16;
    // Integer division truncates toward zero: previous 1000 with filter 1 adds 937 (from 937.5),
    // and previous -1000 adds -937.
    int32_t value = nibble * (1 << shift) + (previous * k0[filter] + before * k1[filter]) / 256;
    if (value < -32768) value = -32768;
    if (value > 32767) value = 32767;
    samples[i] = static_cast<int16_t>(value);
    before = previous;
    previous = value;
  }
}

}  // namespace kestrel::test
