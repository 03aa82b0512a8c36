#include <algorithm>

#include "io/byte_order.h"
#include "io/strict_io.h"
#include "avi/avi_codes.h"
#include "avi/avi_writer.h"
#include "msadpcm/msadpcm.h"

namespace kestrel {

namespace {

constexpr uint32_t kMaxBytesPerSec = 1000000;
constexpr uint32_t kRateMicroseconds = 1000000;
constexpr uint16_t kWaveFormatMsAdpcm = 2;
constexpr uint32_t kBiRgb = 0;
constexpr int32_t kRawBytesPerPixel = 3;
constexpr uint16_t kMsAdpcmBitsPerSample = 4;
constexpr uint16_t kMsAdpcmExtraBytes = 32;

void write_zeros(std::FILE* out, int count) {
  static const uint8_t zeros[16] = {};
  for (int left = count; left > 0; left -= static_cast<int>(sizeof zeros))
    write_exact(out, zeros, std::min(left, static_cast<int>(sizeof zeros)));
}

void write_main_header(std::FILE* out, const FilmFile& film, const AudioSource& sound) {
  const long data = open_chunk(out, kAvih);
  write_le32(out, static_cast<uint32_t>(film.usec_per_frame));
  write_le32(out, kMaxBytesPerSec);
  write_le32(out, 0);  // padding granularity
  write_le32(out, kAvifHasIndex | kAvifMustUseIndex);
  write_le32(out, static_cast<uint32_t>(film.frame_count));
  write_le32(out, 0);  // initial frames
  write_le32(out, sound.kind != AudioKind::None ? 2 : 1);
  write_le32(out, static_cast<uint32_t>(film.largest_video_chunk) + static_cast<uint32_t>(sound.largest_chunk));
  write_le32(out, static_cast<uint32_t>(film.width));
  write_le32(out, static_cast<uint32_t>(film.height));
  write_zeros(out, 16);  // reserved
  close_chunk(out, data);
}

// The stream header fields that differ between the video and the sound stream.
struct StreamHeader {
  const char* type;
  const char* handler;  // nullptr: four zero bytes
  uint32_t scale;
  uint32_t rate;
  uint32_t length;
  uint32_t suggested_buffer;
  uint32_t sample_size;
};

void write_stream_header(std::FILE* out, const StreamHeader& h) {
  const long data = open_chunk(out, kStrh);
  write_exact(out, h.type, 4);
  if (h.handler != nullptr) {
    write_exact(out, h.handler, 4);
  } else {
    write_zeros(out, 4);
  }
  write_le32(out, 0);  // flags
  write_le16(out, 0);  // priority
  write_le16(out, 0);  // language
  write_le32(out, 0);  // initial frames
  write_le32(out, h.scale);
  write_le32(out, h.rate);
  write_le32(out, 0);  // start
  write_le32(out, h.length);
  write_le32(out, h.suggested_buffer);
  write_le32(out, 0);  // quality
  write_le32(out, h.sample_size);
  write_zeros(out, 8);  // rcFrame
  close_chunk(out, data);
}

void write_pcm_format(std::FILE* out, const AudioSource& sound) {
  const uint32_t frame = static_cast<uint32_t>(sound.frame_size());
  write_le16(out, sound.format_tag);
  write_le16(out, static_cast<uint32_t>(sound.channels));
  write_le32(out, static_cast<uint32_t>(sound.rate));
  write_le32(out, frame * static_cast<uint32_t>(sound.rate));
  write_le16(out, frame);
  write_le16(out, static_cast<uint32_t>(sound.bits));
}

void write_msadpcm_format(std::FILE* out, const AudioSource& sound) {
  const uint32_t block_align = msadpcm_block_align(sound);
  const int32_t samples_per_block = msadpcm_samples_per_block(sound);
  write_le16(out, kWaveFormatMsAdpcm);
  write_le16(out, static_cast<uint32_t>(sound.channels));
  write_le32(out, static_cast<uint32_t>(sound.rate));
  // Whole blocks per second first: the size of each sound chunk.
  write_le32(out, static_cast<uint32_t>(sound.rate / samples_per_block) * block_align);
  write_le16(out, block_align);
  write_le16(out, kMsAdpcmBitsPerSample);
  write_le16(out, kMsAdpcmExtraBytes);
  write_le16(out, static_cast<uint32_t>(samples_per_block));
  write_le16(out, kMsAdpcmPredictors);
  for (int k = 0; k < kMsAdpcmPredictors; ++k) {
    write_le16(out, static_cast<uint16_t>(msadpcm_coef1[k]));
    write_le16(out, static_cast<uint16_t>(msadpcm_coef2[k]));
  }
}

}  // namespace

long open_chunk(std::FILE* out, const char* code) {
  write_exact(out, code, 4);
  write_le32(out, 0);
  const long data_start = std::ftell(out);
  if (data_start < 0) fatal_error(kWriteError);
  return data_start;
}

void write_sized_chunk_header(std::FILE* out, const char* code, int32_t size) {
  write_exact(out, code, 4);
  write_le32(out, static_cast<uint32_t>(size));
}

void pad_chunk(std::FILE* out, int32_t size) {
  if (size % 2 != 0) write_zeros(out, 1);
}

void write_sized_chunk_header(BackgroundWriter& out, const char* code, int32_t size) {
  uint8_t header[8];
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(code[i]);
  store_le32(header + 4, static_cast<uint32_t>(size));
  write_exact(out, header, sizeof header);
}

void pad_chunk(BackgroundWriter& out, int32_t size) {
  static const uint8_t zero = 0;
  if (size % 2 != 0) write_exact(out, &zero, 1);
}

long open_list(std::FILE* out, const char* type) {
  const long data_start = open_chunk(out, kList);
  write_exact(out, type, 4);
  return data_start;
}

void seek_output(std::FILE* out, long position) {
  // The seek hands buffered data to the file first; a failure there is a
  // failed write, not a failed seek.
  if (std::fflush(out) != 0) fatal_error(kWriteError);
  seek_to(out, position);
}

int32_t close_chunk(std::FILE* out, long data_start) {
  const long end = std::ftell(out);
  if (end < 0) fatal_error(kWriteError);
  const int32_t size = static_cast<int32_t>(end - data_start);
  seek_output(out, data_start - 4);
  write_le32(out, static_cast<uint32_t>(size));
  seek_output(out, end);
  pad_chunk(out, size);
  return size;
}

const char* video_chunk_code(const FilmFile& film) {
  return film.video == FilmVideo::RawRgb ? kRawVideoChunk : kVideoChunk;
}

int32_t raw_stride(const FilmFile& film) { return (film.width * kRawBytesPerPixel + 3) / 4 * 4; }

void write_video_strl(const FilmFile& film, std::FILE* out) {
  const bool raw = film.video == FilmVideo::RawRgb;
  const long list = open_list(out, kStrl);
  write_stream_header(out, {kVids, raw ? nullptr : kCvid, static_cast<uint32_t>(film.usec_per_frame),
                            kRateMicroseconds, static_cast<uint32_t>(film.frame_count),
                            static_cast<uint32_t>(film.largest_video_chunk), 0});
  const long format = open_chunk(out, kStrf);
  write_le32(out, 40);  // biSize
  write_le32(out, static_cast<uint32_t>(film.width));
  // A positive height: an uncompressed picture's rows go bottom-up.
  write_le32(out, static_cast<uint32_t>(film.height));
  write_le16(out, 1);  // planes
  write_le16(out, static_cast<uint32_t>(film.depth));
  if (raw) {
    write_le32(out, kBiRgb);
    write_le32(out, static_cast<uint32_t>(raw_stride(film)) * static_cast<uint32_t>(film.height));  // image size
    write_zeros(out, 16);  // resolution, colours
  } else {
    write_exact(out, kCvid, 4);
    write_zeros(out, 20);  // image size, resolution, colours
  }
  close_chunk(out, format);
  close_chunk(out, list);
}

bool write_sound_strl(const AudioSource& sound, std::FILE* out) {
  if (sound.kind == AudioKind::None) return false;
  const long list = open_list(out, kStrl);
  StreamHeader header{kAuds, nullptr, 1, static_cast<uint32_t>(sound.rate),
                      static_cast<uint32_t>(sound.total_bytes / sound.frame_size()),
                      static_cast<uint32_t>(sound.largest_chunk), 0};
  if (sound.msadpcm != 0) {
    // Players time block-coded sound by whole blocks: one unit of the stream's
    // time base is one block of samples-per-block frames.
    header.scale = static_cast<uint32_t>(msadpcm_samples_per_block(sound));
    header.length = static_cast<uint32_t>(sound.msadpcm_blocks);
    header.sample_size = msadpcm_block_align(sound);
  }
  write_stream_header(out, header);
  const long format = open_chunk(out, kStrf);
  if (sound.msadpcm != 0) {
    write_msadpcm_format(out, sound);
  } else if (!sound.format_record.empty()) {
    write_exact(out, sound.format_record.data(), static_cast<int32_t>(sound.format_record.size()));
  } else {
    write_pcm_format(out, sound);
  }
  close_chunk(out, format);
  close_chunk(out, list);
  return true;
}

long write_avi_header(std::FILE* out, const FilmFile& film, const AudioSource& sound) {
  seek_output(out, 0);
  const long riff = open_chunk(out, kRiff);
  write_exact(out, kAviForm, 4);
  const long header_list = open_list(out, kHdrl);
  write_main_header(out, film, sound);
  write_video_strl(film, out);
  write_sound_strl(sound, out);
  close_chunk(out, header_list);
  return riff;
}

}  // namespace kestrel
