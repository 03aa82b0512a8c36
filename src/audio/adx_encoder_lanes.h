// The CRI ADX encoder in vector lanes, for long runs of whole groups.
//
// Each channel's samples form one dependent chain: a sample's prediction
// needs the two samples before it as the decoder rebuilds them, and the value
// chosen for it (a float quantisation, a multiply and two clamps) decides the
// next one, some 30 cycles a sample. Here a run of groups is cut into
// segments coded side by side, one chain per lane. The scale of every frame
// comes from the sound itself, so the only thing a segment does not know
// before the one ahead of it is done is the decoder's history where it
// starts. Every segment but the first starts from a guess (the sound's own
// two samples, some groups before its own first group), and is checked
// afterwards, in order, against the true end of the segment before it; where
// they differ it is coded again plainly from the true history, frame by
// frame, until the history at the end of a frame is the one the lane had
// there, after which the lane's frames are what the plain encoder gives. The
// bytes are the plain encoder's always; a wrong guess only costs time.
#pragma once

#include <cstdint>

#include "audio/adx_encoder.h"

namespace kestrel {

struct AdxEncodeLanesDone {
  int32_t groups;    // groups coded from the first; 0 when the run is too short to share out
  int32_t segments;  // segments the run was cut into
  int32_t recoded;   // segment channels whose guessed start was wrong and were coded again in part
  int32_t unmet;     // of those, the ones coded again to their end without meeting the guess
};

// The fewest groups the lanes take for 1 or 2 channels: shorter runs are
// left to the plain encoder.
int32_t adx_encoder_lanes_shortest_run(int32_t channels);

// Codes the first groups of `count` groups of interleaved 16-bit sample
// frames as encode_groups would, and moves the encoder on past them. Runs
// too short to share out, and processors without the lanes, are left to the
// plain encoder (0 groups).
AdxEncodeLanesDone encode_groups_in_lanes(AdxEncoder& encoder, const int16_t* frames, int32_t count, uint8_t* groups);

}  // namespace kestrel
