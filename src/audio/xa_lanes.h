// The XA-ADPCM decoder in vector lanes, for long runs of whole blocks.
//
// As in CRI ADX (audio/adx_lanes.h), each channel's samples form one
// dependent chain, so the groups of a run are cut into segments decoded side
// by side, one chain per lane; every segment but the first starts from a
// guessed history (silence, some groups before its own), is checked against
// the true end of the segment before it, and where the guess was wrong is
// decoded again plainly up to the first group at whose end the two histories
// meet. The bytes are those of the plain decoder, always.
#pragma once

#include <cstdint>

#include "audio/xa_adpcm.h"

namespace kestrel {

struct XaLanesDone {
  int64_t groups;      // groups decoded from the first; 0 when the run is too short to share out
  int32_t segments;    // segments the run was cut into
  int32_t redecoded;   // segments whose guessed start was wrong and were decoded again in part
};

// Groups a guessed segment is decoded ahead of its own, unless told otherwise.
inline constexpr int32_t kXaWarmGroups = 8;

// True when the processor has the vector instructions the lanes need.
bool xa_lanes_available();

// The fewest groups the lanes take for 1 or 2 channels, with `warm` groups
// decoded ahead of each guessed segment.
int64_t xa_lanes_shortest_run(int32_t channels, int32_t warm = kXaWarmGroups);

// Decodes the first groups of a run of `groups` groups of whole blocks (group
// g as xa_group_at gives it; its PCM at g * kXaGroupPcmBytes) as
// decode_groups_quietly would, and moves the decoder's history on past them.
// Runs too short to share out, and processors without the lanes, are left to
// the plain decoder (0 groups).
XaLanesDone decode_xa_groups_in_lanes(XaDecoder& decoder, const uint8_t* blocks, int64_t groups, int32_t channels,
                                      uint8_t* pcm, int32_t warm = kXaWarmGroups);

}  // namespace kestrel
