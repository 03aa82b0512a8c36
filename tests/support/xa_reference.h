// A plain XA-ADPCM sound-unit decoder kept as the yardstick for the product's
// faster one: every sample reads its own nibble and parameters, one step at a
// time, exactly as the format describes.
#pragma once

#include <cstdint>

namespace kestrel::test {

// Decodes unit `unit` (0..7) of a 128-byte group into 28 samples from the
// history s1 (last sample) and s2 (the one before); only their low 16 bits count.
void decode_xa_unit_reference(const uint8_t* group, int16_t* samples, int unit, int32_t s1, int32_t s2);

}  // namespace kestrel::test
