// The CRI ADX decoder in vector lanes, for long runs of whole groups.
//
// Each channel's samples form one dependent chain (a multiply, an add and a
// shift from sample to sample), so one chain at a time leaves most of the
// processor idle. Here a run of groups is cut into segments that are decoded
// side by side, one chain per lane. Every segment but the first starts from a
// guessed history: silence, some groups before its own first group, so that
// by its first group its chain has mostly forgotten the guess. Once the
// segment before it is known, the history it should have started from is
// compared with the one it had; where they differ the segment is decoded again
// plainly from the right history, group by group, until the two histories
// meet, after which the guessed decoding is the true one. The bytes are those
// of the plain decoder, always; a guess that is wrong only costs time.
#pragma once

#include <cstdint>

#include "audio/adx.h"

namespace kestrel {

struct AdxLanesDone {
  int32_t groups;      // groups decoded from the first; 0 when the run is too short to share out
  int32_t segments;    // segments the run was cut into
  int32_t redecoded;   // segments whose guessed start was wrong and were decoded again in part
};

// True when the processor has the vector instructions the lanes need.
bool adx_lanes_available();

// The fewest groups the lanes take for 1 or 2 channels: shorter runs are
// left to the plain decoder.
int32_t adx_lanes_shortest_run(int32_t channels);

// Decodes the first groups of `count` whole groups (none with an end mark,
// all due) into interleaved 16-bit PCM as decode_whole_groups would, and
// moves the decoder's history on past them. Runs too short to share out, and
// processors without the lanes, are left to the plain decoder (0 groups).
AdxLanesDone decode_groups_in_lanes(AdxDecoder& decoder, const uint8_t* groups, int32_t count, uint8_t* pcm);

}  // namespace kestrel
