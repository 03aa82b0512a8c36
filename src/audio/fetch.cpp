// fetch: hands out the sound track as little-endian interleaved PCM in whole
// sample frames, first from the carry-over in `pending`, then one natural piece
// of the input at a time from the reader (a movie sound chunk, an XA-ADPCM
// block, a second of WAVE data).
#include <cstdio>
#include <cstring>
#include <limits>

#include "io/strict_io.h"
#include "audio/audio_source.h"

namespace kestrel {

namespace {

constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();

constexpr const char* kRequestTooLarge = "sound request too large: more than 2 GB at once";

}  // namespace

int AudioSource::fetch(int32_t& frames) {
  const int32_t wanted_frames = frames > 0 ? frames : 0;
  frames = 0;
  const int32_t frame_bytes = frame_size();
  const int64_t wanted_total = int64_t{wanted_frames} * frame_bytes;
  if (wanted_total > kLargestSize) fatal_error(kRequestTooLarge);
  int32_t wanted = static_cast<int32_t>(wanted_total);
  grow_buffer(output, output_capacity, wanted);
  if (wanted_frames == 0) return 1;

  // Frames are counted from the bytes handed out in all, so that a piece that
  // is not a whole number of frames still gives the right count.
  int32_t delivered = 0;
  for (;;) {
    if (pending_bytes != 0) {
      const int32_t taken = pending_bytes < wanted ? pending_bytes : wanted;
      std::memcpy(output.get() + delivered, pending.get() + pending_start, static_cast<size_t>(taken));
      pending_bytes -= taken;
      // The front of the carry-over is passed by moving its start, not its
      // bytes: a long leading silence handed out a second at a time would
      // otherwise be copied again for every second.
      pending_start = pending_bytes > 0 ? pending_start + taken : 0;
      delivered += taken;
      wanted -= taken;
      frames = delivered / frame_bytes;
      if (wanted == 0) return 1;
    }
    if (!refill()) {
      // What the input did not deliver is silence.
      if (wanted > 0) std::memset(output.get() + delivered, silence_byte(), static_cast<size_t>(wanted));
      return frames > 0 ? 1 : 0;
    }
  }
}

}  // namespace kestrel
