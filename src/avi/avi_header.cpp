#include <algorithm>
#include <cstdint>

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
constexpr uint16_t kDecodedDepth = 24;
constexpr uint32_t kSuperIndexLongsPerEntry = 4;
constexpr int32_t kSuperIndexEntryBytes = 16;
constexpr int32_t kSuperIndexBytes = 24 + kSuperIndexEntries * kSuperIndexEntryBytes;
constexpr int32_t kDmlhBytes = 248;
constexpr int32_t kOdmlListBytes = 4 + 8 + kDmlhBytes;  // list type, "dmlh" header and data

void write_zeros(std::FILE* out, int count) {
  static const uint8_t zeros[16] = {};
  for (int left = count; left > 0; left -= static_cast<int>(sizeof zeros))
    write_exact(out, zeros, std::min(left, static_cast<int>(sizeof zeros)));
}

void write_main_header(std::FILE* out, const FilmFile& film, const AudioSource& sound, const AviLayout& layout) {
  const int64_t data = open_chunk(out, kAvih);
  write_le32(out, static_cast<uint32_t>(film.usec_per_frame));
  write_le32(out, kMaxBytesPerSec);
  write_le32(out, 0);  // padding granularity
  write_le32(out, kAvifHasIndex | kAvifMustUseIndex);
  // An OpenDML file counts here the frames of its first part, which is all
  // that readers of plain AVI files see; "dmlh" counts them all.
  write_le32(out, static_cast<uint32_t>(layout.open_dml() ? layout.first_part_frames : film.frame_count));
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
  const int64_t data = open_chunk(out, kStrh);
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

// A stream's super index, or the room it takes while the file may still
// stay in one RIFF part: a "JUNK" chunk of the same size, which readers pass over.
void write_super_index(std::FILE* out, const AviLayout& layout, const char* chunk_code,
                       const std::vector<SuperIndexEntry>& parts) {
  if (!layout.reserves_open_dml()) return;
  const bool used = layout.open_dml();
  const int64_t data = open_chunk(out, used ? kIndx : kJunk);
  if (!used) {
    write_zeros(out, kSuperIndexBytes);
    close_chunk(out, data);
    return;
  }
  const uint8_t types[2] = {kAviIndexSubType, kAviIndexOfIndexes};
  write_le16(out, kSuperIndexLongsPerEntry);
  write_exact(out, types, 2);
  write_le32(out, static_cast<uint32_t>(parts.size()));
  write_exact(out, chunk_code, 4);
  write_zeros(out, 12);  // reserved
  for (const SuperIndexEntry& part : parts) {
    write_le32(out, static_cast<uint32_t>(part.offset));
    write_le32(out, static_cast<uint32_t>(static_cast<uint64_t>(part.offset) >> 32));
    write_le32(out, part.size);
    write_le32(out, part.duration);
  }
  write_zeros(out, (kSuperIndexEntries - static_cast<int32_t>(parts.size())) * kSuperIndexEntryBytes);
  close_chunk(out, data);
}

// The "odml" list with the count of all video frames, or its room.
void write_odml_list(std::FILE* out, const AviLayout& layout) {
  if (!layout.reserves_open_dml()) return;
  if (!layout.open_dml()) {
    const int64_t junk = open_chunk(out, kJunk);
    write_zeros(out, kOdmlListBytes);
    close_chunk(out, junk);
    return;
  }
  const int64_t list = open_list(out, kOdml);
  const int64_t header = open_chunk(out, kDmlh);
  write_le32(out, static_cast<uint32_t>(layout.total_frames));
  write_zeros(out, kDmlhBytes - 4);
  close_chunk(out, header);
  close_chunk(out, list);
}

}  // namespace

int64_t open_chunk(std::FILE* out, const char* code) {
  write_exact(out, code, 4);
  write_le32(out, 0);
  return output_position(out);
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

int64_t open_list(std::FILE* out, const char* type) {
  const int64_t data_start = open_chunk(out, kList);
  write_exact(out, type, 4);
  return data_start;
}

void seek_output(std::FILE* out, int64_t position) {
  // The seek hands buffered data to the file first; a failure there is a
  // failed write, not a failed seek.
  if (std::fflush(out) != 0) fatal_error(kWriteError);
  seek_to(out, position);
}

int32_t close_chunk(std::FILE* out, int64_t data_start) {
  const int64_t end = output_position(out);
  const int32_t size = static_cast<int32_t>(end - data_start);
  seek_output(out, data_start - 4);
  write_le32(out, static_cast<uint32_t>(size));
  seek_output(out, end);
  pad_chunk(out, size);
  return size;
}

const char* video_chunk_code(const FilmFile& film, const AviLayout& layout) {
  return layout.uncompressed(film) ? kRawVideoChunk : kVideoChunk;
}

// In 64 bits: the header is written before a damaged width is refused, and
// must not overflow on the way.
int32_t raw_stride(const FilmFile& film) {
  const int64_t stride = (int64_t{film.width} * kRawBytesPerPixel + 3) / 4 * 4;
  return static_cast<int32_t>(std::clamp<int64_t>(stride, 0, INT32_MAX));
}

void write_video_strl(const FilmFile& film, std::FILE* out, const AviLayout& layout) {
  const bool raw = layout.uncompressed(film);
  const int64_t list = open_list(out, kStrl);
  write_stream_header(out, {kVids, raw ? nullptr : kCvid, static_cast<uint32_t>(film.usec_per_frame),
                            kRateMicroseconds, static_cast<uint32_t>(film.frame_count),
                            static_cast<uint32_t>(film.largest_video_chunk), 0});
  const int64_t format = open_chunk(out, kStrf);
  write_le32(out, 40);  // biSize
  write_le32(out, static_cast<uint32_t>(film.width));
  // A positive height: an uncompressed picture's rows go bottom-up.
  write_le32(out, static_cast<uint32_t>(film.height));
  write_le16(out, 1);  // planes
  // Decoded pictures are 24-bit whatever the movie's header says.
  write_le16(out, static_cast<uint32_t>(layout.decoded_pictures ? kDecodedDepth : film.depth));
  if (raw) {
    write_le32(out, kBiRgb);
    write_le32(out, static_cast<uint32_t>(raw_stride(film)) * static_cast<uint32_t>(film.height));  // image size
    write_zeros(out, 16);  // resolution, colours
  } else {
    write_exact(out, kCvid, 4);
    write_zeros(out, 20);  // image size, resolution, colours
  }
  close_chunk(out, format);
  write_super_index(out, layout, video_chunk_code(film, layout), layout.video_parts);
  close_chunk(out, list);
}

bool write_sound_strl(const AudioSource& sound, std::FILE* out, const AviLayout& layout) {
  if (sound.kind == AudioKind::None) return false;
  const int64_t list = open_list(out, kStrl);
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
  const int64_t format = open_chunk(out, kStrf);
  if (sound.msadpcm != 0) {
    write_msadpcm_format(out, sound);
  } else if (!sound.format_record.empty()) {
    write_exact(out, sound.format_record.data(), static_cast<int32_t>(sound.format_record.size()));
  } else {
    write_pcm_format(out, sound);
  }
  close_chunk(out, format);
  write_super_index(out, layout, kSoundChunk, layout.sound_parts);
  close_chunk(out, list);
  return true;
}

int64_t write_avi_header(std::FILE* out, const FilmFile& film, const AudioSource& sound, const AviLayout& layout) {
  seek_output(out, 0);
  const int64_t riff = open_chunk(out, kRiff);
  write_exact(out, kAviForm, 4);
  const int64_t header_list = open_list(out, kHdrl);
  write_main_header(out, film, sound, layout);
  write_video_strl(film, out, layout);
  write_sound_strl(sound, out, layout);
  write_odml_list(out, layout);
  close_chunk(out, header_list);
  return riff;
}

}  // namespace kestrel
