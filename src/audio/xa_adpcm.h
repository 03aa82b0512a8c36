// SEGA Saturn XA-ADPCM: 2324-byte blocks of 18 sound groups of 128 bytes, each
// group holding 8 sound units of 28 four-bit samples.
#pragma once

#include <cstdint>

#include "io/console.h"

namespace kestrel {

inline constexpr int kXaBlockBytes = 2324;
inline constexpr int kXaGroupBytes = 128;
inline constexpr int kXaGroupsPerBlock = 18;
inline constexpr int kXaUnitsPerGroup = 8;
inline constexpr int kXaUnitSamples = 28;
inline constexpr int kXaSamplesPerBlock = kXaGroupsPerBlock * kXaUnitsPerGroup * kXaUnitSamples;  // 4032
// Row i of a group's samples, from byte 16 on, holds sample i of all eight
// units: a nibble each, unit u at bits 4u to 4u + 3 (low nibble first).
inline constexpr int kXaSampleRowsBase = 16;
inline constexpr int kXaSampleRowBytes = 4;
// Prediction weights of the four filters in units of 1/256: K0 for the
// previous sample, K1 for the one before.
inline constexpr int kXaFilterCount = 4;
inline constexpr int32_t kXaWeightPrevious[kXaFilterCount] = {0, 240, 460, 392};
inline constexpr int32_t kXaWeightBefore[kXaFilterCount] = {0, 0, -208, -220};
// The PCM of one group: 224 samples, mono or stereo alike.
inline constexpr int kXaGroupPcmBytes = kXaUnitsPerGroup * kXaUnitSamples * 2;

// Group `g` of a run of whole blocks, counted from the first block's first.
inline const uint8_t* xa_group_at(const uint8_t* blocks, int64_t g) {
  return blocks + g / kXaGroupsPerBlock * kXaBlockBytes + g % kXaGroupsPerBlock * kXaGroupBytes;
}

inline constexpr const char* kXaParameterWarning = "CAUTION! Check scalefactor or filter value!\n";

// Decodes unit `unit` (0..7) of a 128-byte group into 28 samples. s1 is the
// channel's last sample, s2 the one before (low 16 bits count). Returns 28.
int decode_xa_unit(const uint8_t* group, int16_t* samples, int unit, int32_t s1, int32_t s2);
// Decodes the stereo pair of units `unit` (left, even) and `unit` + 1 (right)
// exactly as two calls of decode_xa_unit would, left first. Returns 28.
int decode_xa_unit_pair(const uint8_t* group, int unit, int16_t* left, int32_t l1, int32_t l2, int16_t* right,
                        int32_t r1, int32_t r2);
int xa_shift(const uint8_t* group, int unit);
// The unit's filter (0 to 3), after warning on standard error when the unit's
// two parameter copies differ; quietly: without the check.
int xa_filter(const uint8_t* group, int unit);
int xa_filter_quietly(const uint8_t* group, int unit);
// How many units of a block have parameter copies that differ: the warnings
// its decoding prints.
int xa_damaged_units(const uint8_t* block);
// Prints the warning of a unit with differing parameter copies `count` times,
// on the console of the conversion (none: the process's standard error).
void warn_xa_parameters(Console* console, int count);
int xa_nibble(const uint8_t* group, int unit, int i);

// A channel's decoder history, carried across units, groups and blocks for
// the whole sound, and the decoding of whole 2324-byte blocks into interleaved
// 16-bit little-endian PCM (stereo puts the left channel in the even units and
// the right in the odd ones). The one block decoder of every XA-ADPCM path.
struct XaDecoder {
  int16_t left[kXaUnitSamples] = {};   // the last unit of each channel: its two
  int16_t right[kXaUnitSamples] = {};  // last samples are the history

  // The history of channel 0 (left) or 1: h1 the last sample, h2 the one before.
  int16_t h1(int32_t channel) const { return (channel == 0 ? left : right)[kXaUnitSamples - 1]; }
  int16_t h2(int32_t channel) const { return (channel == 0 ? left : right)[kXaUnitSamples - 2]; }
  void set_history(int32_t channel, int16_t last, int16_t before) {
    int16_t* unit = channel == 0 ? left : right;
    unit[kXaUnitSamples - 1] = last;
    unit[kXaUnitSamples - 2] = before;
  }

  // Decodes `block` of a sound with `channels` (1 or 2) channels into `pcm`,
  // which holds kXaSamplesPerBlock * 2 bytes; returns the bytes written. Each
  // unit whose parameter copies differ gives a warning on `console`.
  int32_t decode_block(const uint8_t* block, int32_t channels, uint8_t* pcm);

  Console* console = nullptr;  // where the warnings go; none: standard error
  // Decodes `count` whole blocks, one after the other in memory, as many calls
  // of decode_block would, but prints no warning (xa_damaged_units counts
  // them): long runs are decoded in vector lanes where the processor has
  // them (audio/xa_lanes.h). Returns the bytes written.
  int32_t decode_blocks_quietly(const uint8_t* blocks, int32_t count, int32_t channels, uint8_t* pcm);
  // Groups first .. first + count - 1 of a run of whole blocks into the run's
  // PCM (group g at g * kXaGroupPcmBytes), one after the other, quietly.
  void decode_groups_quietly(const uint8_t* blocks, int64_t first, int64_t count, int32_t channels, uint8_t* pcm);
  // One group into its 448 bytes of PCM, warning or not.
  void decode_group(const uint8_t* group, int32_t channels, uint8_t* pcm, bool warn);
};

// The AIFF sample rate: an 80-bit extended number, big-endian, turned into a
// double from its first 8 bytes by moving bits.
double aiff_extended_to_double(const uint8_t* bytes);
// True when the 80-bit number's exponent is one a double can hold, the only
// case in which the bit conversion above keeps the value.
bool aiff_extended_fits_double(const uint8_t* bytes);

}  // namespace kestrel
