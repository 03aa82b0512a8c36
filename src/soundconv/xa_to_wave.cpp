// The sound-only job: a Saturn XA-ADPCM AIFF file into a 16-bit PCM WAVE file.
#include "soundconv/xa_to_wave.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "app/strict_io.h"
#include "audio/xa_adpcm.h"
#include "soundconv/conversion_failure.h"

namespace kestrel {

namespace {

constexpr long kWaveDataOffset = 44;
constexpr int32_t kBlockPcmBytes = kXaSamplesPerBlock * 2;
// The RIFF size (data + 36) must stay within the header's 32-bit signed count.
constexpr int32_t kLargestData = std::numeric_limits<int32_t>::max() - 36;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Each channel's last 28 samples; entries 27 and 26 are its decoder history,
// carried across units, groups and blocks for the whole file.
struct XaChannels {
  int16_t left[kXaUnitSamples] = {};
  int16_t right[kXaUnitSamples] = {};
};

void decode_unit(const uint8_t* group, int16_t* channel, int unit) {
  decode_xa_unit(group, channel, unit, channel[kXaUnitSamples - 1], channel[kXaUnitSamples - 2]);
}

// Stereo puts the left channel in the even units and the right in the odd ones.
int32_t convert_group(std::FILE* output, const uint8_t* group, int32_t channels, XaChannels& state) {
  int32_t bytes = 0;
  if (channels == 2) {
    for (int k = 0; k < kXaUnitsPerGroup / 2; ++k) {
      decode_unit(group, state.left, 2 * k);
      decode_unit(group, state.right, 2 * k + 1);
      bytes += write_pcm_samples(output, state.left, state.right, kXaUnitSamples);
    }
  } else {
    for (int k = 0; k < kXaUnitsPerGroup; ++k) {
      decode_unit(group, state.left, k);
      bytes += write_pcm_samples(output, state.left, nullptr, kXaUnitSamples);
    }
  }
  return bytes;
}

// Decodes whole blocks only: an input that ends inside a block stops there.
int32_t convert_blocks(std::FILE* input, std::FILE* output, int32_t blocks, int32_t channels) {
  XaChannels state;
  int32_t data_bytes = 0;
  uint8_t block[kXaBlockBytes];
  for (int32_t b = 0; b < blocks; ++b) {
    if (std::fread(block, 1, sizeof block, input) != sizeof block) break;
    if (data_bytes > kLargestData - kBlockPcmBytes) fail_conversion(kTooLong);
    for (int g = 0; g < kXaGroupsPerBlock; ++g)
      data_bytes += convert_group(output, block + g * kXaGroupBytes, channels, state);
  }
  if (std::ferror(input) != 0) fail_conversion(kInputReadFailed);
  return data_bytes;
}

// Writing onto the input would empty it before it is read. A name that does
// not exist yet cannot be the input.
bool same_file(const char* input_name, const char* output_name) {
  std::error_code error;
  return std::filesystem::equivalent(input_name, output_name, error) && !error;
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
  FileHandle input(std::fopen(input_name, "rb"));
  if (input == nullptr) {
    std::fputs(kCannotOpenFile, stderr);
    return kConversionFailed;
  }
  if (same_file(input_name, output_name)) {
    std::fputs(kSameFile, stderr);
    return kConversionFailed;
  }
  FileHandle output(std::fopen(output_name, "wb"));
  if (output == nullptr) {
    std::fputs(kCannotOpenFile, stderr);
    return kConversionFailed;
  }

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
