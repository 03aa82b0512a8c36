#include "soundconv/adx_to_wave.h"

#include <cstdint>
#include <limits>
#include <memory>

#include "audio/pcm_piece.h"
#include "io/strict_io.h"
#include "soundconv/wave_file.h"

namespace kestrel {

namespace {

// The RIFF size, which covers the data, the rest of the header and the loop,
// stays within the signed 32 bits that many readers take it as.
constexpr int64_t kLargestData = std::numeric_limits<int32_t>::max() - (kWaveHeaderBytes - 8) - kSmplChunkBytes;

constexpr const char* kTooLong = "sound too long for one WAVE file: more than 2 GB of PCM";

// The loop goes into the WAVE only when the sound holds it whole: data that
// ends before the header's count, or a header that counts nothing, may end
// before the loop does.
bool loop_fits(const AdxHeader& header, int64_t frames) { return header.has_loop() && header.loop_end <= frames; }

}  // namespace

void write_adx_wave(std::FILE* out, AdxReader& adx) {
  // The header is written again once the length of the data is known: end
  // marks and short data make the header's count only an upper bound, and a
  // count of 0 gives none.
  uint8_t header[kWaveHeaderBytes] = {};
  write_exact(out, header, kWaveHeaderBytes);

  // The sound goes through in pieces of about 64 KB a channel: the job's
  // memory does not grow with the file.
  std::unique_ptr<uint8_t[]> pcm;
  int32_t capacity = 0;
  int64_t data_bytes = 0;
  int32_t bytes = 0;
  while (adx.refill(PcmPiece{pcm, capacity}, bytes)) {
    if (data_bytes + bytes > kLargestData) fatal_error(kTooLong);
    write_exact(out, pcm.get(), bytes);
    data_bytes += bytes;
  }

  const int32_t channels = adx.header.channels;
  const auto rate = static_cast<int32_t>(adx.header.rate);
  uint32_t trailing = 0;
  if (loop_fits(adx.header, data_bytes / (2 * channels))) {
    uint8_t smpl[kSmplChunkBytes];
    fill_smpl_chunk(smpl, rate, adx.header.loop_start, adx.header.loop_end - 1);
    write_exact(out, smpl, kSmplChunkBytes);
    trailing = kSmplChunkBytes;
  }
  fill_wave_header(header, rate, channels, static_cast<uint32_t>(data_bytes), trailing);
  // The seek hands the buffered bytes to the file first: a failure there is
  // a failed write.
  if (std::fflush(out) != 0) fatal_error(kWriteError);
  seek_to(out, 0);
  write_exact(out, header, kWaveHeaderBytes);
}

}  // namespace kestrel
