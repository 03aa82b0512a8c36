#include "soundconv/adx_to_wave.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>

#include "io/strict_io.h"
#include "soundconv/wave_file.h"

namespace kestrel {

namespace {

// The RIFF size, which covers the data, the rest of the header and the loop,
// stays within the signed 32 bits that many readers take it as.
constexpr int64_t kLargestData = std::numeric_limits<int32_t>::max() - (kWaveHeaderBytes - 8) - kSmplChunkBytes;

constexpr const char* kTooLong = "sound too long for one WAVE file: more than 2 GB of PCM";

// Decoding takes about as long as reading and writing the files, so it runs
// on a thread of its own: while it decodes one piece, the calling thread
// writes the piece before and reads the piece after. The thread only decodes
// (it touches no file and cannot fail), and the pieces come out in order, so
// the WAVE is the same bytes as one thread would write. Without a thread (when
// none can be started, or when asked) each piece is decoded as it is handed over.
struct PieceDecoder {
  AdxReader& adx;
  std::binary_semaphore start{0};
  std::binary_semaphore done{0};
  const uint8_t* groups = nullptr;
  int32_t count = 0;
  uint8_t* pcm = nullptr;
  int32_t frames = 0;
  bool in_flight = false;
  bool stop = false;
  std::thread thread;

  PieceDecoder(AdxReader& reader, bool aside) : adx(reader) {
    if (!aside) return;
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: every piece is decoded where it is handed over.
    }
  }

  // A run that ends early (a failed read or write) still waits for the piece
  // in hand before the thread is let go.
  ~PieceDecoder() {
    if (!thread.joinable()) return;
    if (in_flight) done.acquire();
    stop = true;
    start.release();
    thread.join();
  }

  PieceDecoder(const PieceDecoder&) = delete;
  PieceDecoder& operator=(const PieceDecoder&) = delete;

  void run() {
    for (;;) {
      start.acquire();
      if (stop) return;
      frames = adx.decode_groups(groups, count, pcm);
      done.release();
    }
  }

  void hand_over(const uint8_t* piece, int32_t piece_groups, uint8_t* into) {
    groups = piece;
    count = piece_groups;
    pcm = into;
    if (!thread.joinable()) {
      frames = adx.decode_groups(groups, count, pcm);
      return;
    }
    in_flight = true;
    start.release();
  }

  // The sample frames of the piece handed over last.
  int32_t take() {
    if (in_flight) done.acquire();
    in_flight = false;
    return frames;
  }
};

// The loop goes into the WAVE only when the sound holds it whole: data that
// ends before the header's count may end before the loop does.
bool loop_fits(const AdxHeader& header, int64_t frames) { return header.has_loop() && header.loop_end <= frames; }

}  // namespace

void write_adx_wave(std::FILE* out, AdxReader& adx, bool decode_aside) {
  // The header is written again once the length of the data is known: end
  // marks and short data make the header's count only an upper bound.
  uint8_t header[kWaveHeaderBytes] = {};
  write_exact(out, header, kWaveHeaderBytes);

  // Two pieces of groups and of PCM: one being decoded, one read or written.
  std::unique_ptr<uint8_t[]> groups[2] = {std::make_unique_for_overwrite<uint8_t[]>(adx.piece_bytes()),
                                          std::make_unique_for_overwrite<uint8_t[]>(adx.piece_bytes())};
  std::unique_ptr<uint8_t[]> pcm[2] = {std::make_unique_for_overwrite<uint8_t[]>(adx.piece_pcm_bytes()),
                                       std::make_unique_for_overwrite<uint8_t[]>(adx.piece_pcm_bytes())};
  const int32_t channels = adx.header.channels;
  const int32_t frame_bytes = 2 * channels;
  int64_t data_bytes = 0;
  {
    PieceDecoder decoder(adx, decode_aside);
    int k = 0;
    int32_t count = adx.read_groups(groups[0].get());
    if (count > 0) decoder.hand_over(groups[0].get(), count, pcm[0].get());
    while (count > 0) {
      const int32_t next = adx.read_groups(groups[1 - k].get());
      const int32_t frames = decoder.take();
      // After take, the decoding side's state is this thread's to read.
      const bool more = next > 0 && !adx.ended;
      if (more) decoder.hand_over(groups[1 - k].get(), next, pcm[1 - k].get());
      const int32_t bytes = frames * frame_bytes;
      if (data_bytes + bytes > kLargestData) fatal_error(kTooLong);
      write_exact(out, pcm[k].get(), bytes);
      data_bytes += bytes;
      count = more ? next : 0;
      k = 1 - k;
    }
  }

  const auto rate = static_cast<int32_t>(adx.header.rate);
  uint32_t trailing = 0;
  if (loop_fits(adx.header, data_bytes / frame_bytes)) {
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
