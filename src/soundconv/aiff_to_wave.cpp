/*
 * Converts a plain PCM AIFF or AIFC file into a WAVE file of the same sample width, with the
 * sustain loop as a "smpl" chunk. convert_pcm_aiff_to_wave makes every check and parses the format
 * before it opens the output, so a refused input leaves no file behind. Because the data length is
 * known from the AIFF header, the WAVE header is filled once, up front, and never rewritten.
 * copy_samples then streams the samples through one buffer, converting each piece in place.
 * close_output reports a failed flush or close like any other failure.
 */
#include "soundconv/aiff_to_wave.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "audio/aiff_pcm.h"
#include "io/file_names.h"
#include "io/strict_io.h"
#include "soundconv/conversion_failure.h"
#include "soundconv/wave_file.h"

namespace kestrel {

namespace {

// Samples go through in pieces of about this size, whole frames each: the
// job's memory does not grow with the file.
constexpr int64_t kPieceBytes = 256 * 1024;
// The RIFF size, which covers the data, its pad byte, the rest of the header
// and the loop, stays within the signed 32 bits that many readers take it as.
constexpr int64_t kLargestData =
    std::numeric_limits<int32_t>::max() - kLargestWaveHeaderBytes - kSmplChunkBytes - 1;

// read_aiff_pcm's reasons get this prefix and line end here, in fail_because.
constexpr const char* kFailurePrefix = "Error: ";
constexpr const char* kFailureEnd = ".\n";

[[noreturn]] void fail_because(const char* reason) {
  fail_conversion((std::string(kFailurePrefix) + reason + kFailureEnd).c_str());
}

void write_all(std::FILE* output, const uint8_t* bytes, int64_t count) {
  if (std::fwrite(bytes, 1, static_cast<size_t>(count), output) != static_cast<size_t>(count))
    fail_conversion(kWriteFailed);
}

void describe(const AiffPcmFormat& f, Console& console) {
  char words[16];
  console.note("Format : %s%s\n", aiff_form_words(f, words), f.is_float() ? " float" : " PCM");
  console.note("Channels : %d\n", f.channels);
  console.note("Samples : %lld\n", static_cast<long long>(f.frames()));
  console.note("bits/sample : %d\n", f.bits);
  console.note("Sampling frequency : %ld\n", static_cast<long>(f.rate));
  if (f.loop.present) console.note("Sustain loop : %lu - %lu\n", static_cast<unsigned long>(f.loop.begin),
                                   static_cast<unsigned long>(f.loop.end));
}

void copy_samples(ByteSource& input, std::FILE* output, const AiffPcmFormat& f) {
  // Pieces hold whole frames, and at least one frame when a frame is larger than kPieceBytes. For
  // example, a frame of 6 bytes gives 262144 / 6 = 43690 frames, so pieces of 262140 bytes.
  const int64_t piece = std::max<int64_t>(1, kPieceBytes / f.frame_bytes()) * f.frame_bytes();
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(piece));
  if (!input.seek(f.data_start)) fail_conversion(kHeaderSeekError);
  for (int64_t left = f.data_bytes; left > 0;) {
    const int64_t count = std::min(piece, left);
    if (input.read(buffer.get(), static_cast<size_t>(count)) != static_cast<size_t>(count))
      fail_conversion(kInputReadFailed);
    // The conversion is done in place, and the same count is written back, so the output holds
    // exactly data_bytes, as the header says.
    aiff_samples_to_wave(buffer.get(), count, f);
    write_all(output, buffer.get(), count);
    left -= count;
  }
  // An odd data size gets one zero pad byte, which the RIFF size from fill_wave_header_of already
  // counts.
  static const uint8_t pad = 0;
  if (f.data_bytes % 2 != 0) write_all(output, &pad, 1);
}

void close_output(FileHandle output) {
  // Flushing first catches buffered writes that fail. release() hands the stream to fclose, so the
  // handle does not close it a second time.
  if (std::fflush(output.get()) != 0) fail_conversion(kCloseFailed);
  if (std::fclose(output.release()) != 0) fail_conversion(kCloseFailed);
}

}  // namespace

void convert_pcm_aiff_to_wave(ByteSource& input, const char* input_name, const char* output_name,
                              const char* held_output, Console& console) {
  console.note("%s", kWrenBanner);
  if (!input.is_open()) fail_conversion(kCannotOpenFile);
  if (same_file(input_name, output_name)) fail_conversion(kSameFile);
  if (held_output != nullptr) fail_conversion(held_output);
  AiffPcmFormat f;
  if (const char* failure = read_aiff_pcm(input, f)) fail_because(failure);
  // This size check runs before the output exists.
  if (f.data_bytes > kLargestData) fail_conversion(kTooLong);
  describe(f, console);

  const WaveShape shape{f.is_float() ? kWaveFormatFloatTag : kWaveFormatPcmTag, f.channels, f.rate,
                        f.delivered_bits()};
  uint8_t smpl[kSmplChunkBytes];
  uint32_t trailing = 0;
  if (f.loop.present) {
    // The smpl chunk's last sample lies inside the loop, so the loop's end is passed minus one.
    // For example, begin 100 and end 200 become 100..199.
    fill_smpl_chunk(smpl, f.rate, f.loop.begin, f.loop.end - 1, f.loop.alternating ? kLoopAlternating : kLoopForward);
    trailing = kSmplChunkBytes;
  }
  uint8_t header[kLargestWaveHeaderBytes];
  const int32_t header_bytes = fill_wave_header_of(header, shape, static_cast<uint32_t>(f.data_bytes), trailing);

  // The output is opened only now, after every refusal.
  FileHandle output(open_file(output_name, "wb"));
  if (output == nullptr) fail_conversion(kCannotOpenFile);
  write_all(output.get(), header, header_bytes);
  copy_samples(input, output.get(), f);
  if (trailing != 0) write_all(output.get(), smpl, trailing);
  close_output(std::move(output));
}

}  // namespace kestrel
