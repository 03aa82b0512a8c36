// The sound-only job: a Saturn XA-ADPCM AIFF file into a 16-bit PCM WAVE file.
#include "soundconv/xa_to_wave.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "io/file_names.h"
#include "io/strict_io.h"
#include "audio/xa_adpcm.h"
#include "soundconv/conversion_failure.h"

namespace kestrel {

namespace {

constexpr long kWaveDataOffset = 44;
// Stream buffers large enough that the job spends its time decoding, not in
// system calls: the WAVE is three and a half times the size of its input.
constexpr size_t kInputBufferBytes = 64 * 1024;
constexpr size_t kOutputBufferBytes = 256 * 1024;
constexpr int32_t kBlockPcmBytes = kXaSamplesPerBlock * 2;
// The RIFF size (data + 36) must stay within the header's 32-bit signed count.
constexpr int32_t kLargestData = std::numeric_limits<int32_t>::max() - 36;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Decodes whole blocks only: an input that ends inside a block stops there.
int32_t convert_blocks(std::FILE* input, std::FILE* output, int32_t blocks, int32_t channels) {
  XaDecoder decoder;
  int32_t data_bytes = 0;
  uint8_t block[kXaBlockBytes];
  uint8_t pcm[kBlockPcmBytes];
  for (int32_t b = 0; b < blocks; ++b) {
    if (std::fread(block, 1, sizeof block, input) != sizeof block) break;
    if (data_bytes > kLargestData - kBlockPcmBytes) fail_conversion(kTooLong);
    const int32_t bytes = decoder.decode_block(block, channels, pcm);
    write_pcm(output, pcm, bytes);
    data_bytes += bytes;
  }
  if (std::ferror(input) != 0) fail_conversion(kInputReadFailed);
  return data_bytes;
}

void close_output(FileHandle output) {
  if (std::fflush(output.get()) != 0) fail_conversion(kCloseFailed);
  if (std::fclose(output.release()) != 0) fail_conversion(kCloseFailed);
}

}  // namespace

void fail_conversion(const char* message) {
  std::fputs(message, stderr);
  end_process(kConversionFailed);
}

int convert_xa_aiff_to_wave(const char* input_name, const char* output_name) {
  std::fputs(kWrenBanner, stderr);
  // Declared first so that they outlive the streams that use them.
  const auto input_buffer = std::make_unique<char[]>(kInputBufferBytes);
  const auto output_buffer = std::make_unique<char[]>(kOutputBufferBytes);
  FileHandle input(open_file(input_name, "rb"));
  if (input == nullptr) {
    std::fputs(kCannotOpenFile, stderr);
    return kConversionFailed;
  }
  if (same_file(input_name, output_name)) {
    std::fputs(kSameFile, stderr);
    return kConversionFailed;
  }
  FileHandle output(open_file(output_name, "wb"));
  if (output == nullptr) {
    std::fputs(kCannotOpenFile, stderr);
    return kConversionFailed;
  }

  // Before any other operation on the streams, as a change of buffer must be.
  std::setvbuf(input.get(), input_buffer.get(), _IOFBF, kInputBufferBytes);
  std::setvbuf(output.get(), output_buffer.get(), _IOFBF, kOutputBufferBytes);

  int32_t rate = 0;
  int32_t channels = 0;
  const int32_t blocks = read_xa_aiff_header(input.get(), rate, channels);
  if (std::fseek(output.get(), kWaveDataOffset, SEEK_SET) != 0) fail_conversion(kSeekFailed);
  const int32_t data_bytes = convert_blocks(input.get(), output.get(), blocks, channels);
  write_wave_header(output.get(), rate, channels, data_bytes);
  close_output(std::move(output));
  return 0;
}

}  // namespace kestrel
