// The sound-only job: a Saturn XA-ADPCM AIFF file into a 16-bit PCM WAVE file.
#include "soundconv/xa_to_wave.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "io/background_writer.h"
#include "io/file_names.h"
#include "io/strict_io.h"
#include "audio/xa_adpcm.h"
#include "soundconv/conversion_failure.h"

namespace kestrel {

namespace {

constexpr long kWaveDataOffset = 44;
constexpr int32_t kBlockPcmBytes = kXaSamplesPerBlock * 2;
// An input buffer large enough that the job spends its time decoding, not in
// system calls. The samples, three and a half times the size of the input, are
// decoded straight into the buffers of a background writer, which hands each
// to the system while the next blocks are decoded. The output stream's own
// buffer holds one block of samples: the writer's buffers are whole multiples
// of it, so the stream passes them on in one write each, and it keeps the
// header until the file is closed.
constexpr size_t kOutputBufferBytes = kBlockPcmBytes;
constexpr size_t kSampleBufferBytes = 16 * kOutputBufferBytes;
// Blocks read and decoded at a time: enough to cut into segments for the
// decoder's lanes.
constexpr int32_t kRunBlocks = 32;
// The RIFF size (data + 36) must stay within the header's 32-bit signed count.
constexpr int32_t kLargestData = std::numeric_limits<int32_t>::max() - 36;

// Decodes whole blocks only: an input that ends inside a block stops there.
// The blocks are read and decoded a run at a time (in vector lanes where the
// processor has them), then each block in turn is checked against the size
// limit, prints its parameter warnings and goes to the writer: the same
// messages in the same order as when each block is decoded as it is read.
int32_t convert_blocks(ByteSource& input, std::FILE* output, int32_t blocks, int32_t channels, int32_t threads,
                       Console& console) {
  XaDecoder decoder;
  BackgroundWriter samples(output, kSampleBufferBytes, threads > 1);
  int32_t data_bytes = 0;
  const auto run = std::make_unique_for_overwrite<uint8_t[]>(kRunBlocks * kXaBlockBytes);
  // Decoded into a buffer of its own, which stays in the processor's cache,
  // then copied whole into the writer's buffer: the decoder's small stores
  // straight into that buffer, whose lines the writer thread has just read,
  // would each wait for a line to come back from the other core.
  const auto pcm = std::make_unique_for_overwrite<uint8_t[]>(kRunBlocks * kBlockPcmBytes);
  for (int32_t b = 0; b < blocks;) {
    const int32_t wanted = std::min(kRunBlocks, blocks - b);
    const size_t got = input.read(run.get(), static_cast<size_t>(wanted) * kXaBlockBytes);
    const auto whole = static_cast<int32_t>(got / kXaBlockBytes);
    decoder.decode_blocks_quietly(run.get(), whole, channels, pcm.get());
    for (int32_t i = 0; i < whole; ++i) {
      if (data_bytes > kLargestData - kBlockPcmBytes) fail_conversion(kTooLong);
      warn_xa_parameters(&console, xa_damaged_units(run.get() + i * kXaBlockBytes));
      if (!samples.write(pcm.get() + i * kBlockPcmBytes, kBlockPcmBytes)) fail_conversion(kWriteFailed);
      data_bytes += kBlockPcmBytes;
    }
    if (whole < wanted) break;
    b += whole;
  }
  if (!samples.finish()) fail_conversion(kWriteFailed);
  if (input.error()) fail_conversion(kInputReadFailed);
  return data_bytes;
}

void close_output(FileHandle output) {
  if (std::fflush(output.get()) != 0) fail_conversion(kCloseFailed);
  if (std::fclose(output.release()) != 0) fail_conversion(kCloseFailed);
}

}  // namespace

void fail_conversion(const char* message) { throw ConversionFailure{message, kConversionFailed, FailureVoice::Stderr}; }

void convert_xa_aiff_to_wave(ByteSource& input, const char* input_name, const char* output_name,
                             const char* held_output, int32_t threads, Console& console) {
  console.note("%s", kWrenBanner);
  if (!input.is_open()) fail_conversion(kCannotOpenFile);
  if (same_file(input_name, output_name)) fail_conversion(kSameFile);
  if (held_output != nullptr) fail_conversion(held_output);
  // Declared ahead of the stream, so that it outlives it.
  const auto output_buffer = std::make_unique<char[]>(kOutputBufferBytes);
  FileHandle output(open_file(output_name, "wb"));
  if (output == nullptr) fail_conversion(kCannotOpenFile);
  // Before any other operation on the stream, as a change of buffer must be.
  std::setvbuf(output.get(), output_buffer.get(), _IOFBF, kOutputBufferBytes);

  int32_t rate = 0;
  int32_t channels = 0;
  if (!input.seek(0)) fail_conversion(kHeaderSeekError);
  const int32_t blocks = read_xa_aiff_header(input, console, rate, channels);
  if (std::fseek(output.get(), kWaveDataOffset, SEEK_SET) != 0) fail_conversion(kSeekFailed);
  const int32_t data_bytes = convert_blocks(input, output.get(), blocks, channels, threads, console);
  write_wave_header(output.get(), rate, channels, data_bytes);
  close_output(std::move(output));
}

}  // namespace kestrel
