#include "audio/audio_source.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "io/strict_io.h"
#include "audio/xa_adpcm.h"

namespace kestrel {

namespace {

constexpr int32_t kRiffMagic = fourcc("RIFF");
constexpr int32_t kAiffType = fourcc("AIFF");
constexpr int32_t kCommMark = fourcc("COMM");
constexpr int32_t kApcmMark = fourcc("APCM");
constexpr int32_t kWaveType = fourcc("WAVE");
constexpr int32_t kFmtMark = fourcc("fmt ");
constexpr int32_t kDataMark = fourcc("data");

constexpr long kCommBodyStart = 20;  // "FORM", size, "AIFF", "COMM", size
constexpr long kFmtBodyStart = 20;   // "RIFF", size, "WAVE", "fmt ", size
constexpr int32_t kAiffRateBytes = 10;
constexpr int32_t kXaApcmHeaderBytes = 8;  // the unused field and the block size
constexpr int32_t kXaDeliveredBits = 16;
constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();

constexpr const char* kNoMagic = "magic not found: this file is neither XA-ADPCM AIFF nor WAVE";
constexpr const char* kNoAiff = "AIFF not found: this is not XA-ADPCM AIFF";
constexpr const char* kNoComm = "COMM not found: this is not XA-ADPCM AIFF";
constexpr const char* kNoApcm = "APCM not found: this is not XA-ADPCM AIFF";
constexpr const char* kBadBlockSize = "unsupported block size: cannot handle this XA-ADPCM AIFF";
constexpr const char* kBadXaChannels = "unsupported channel count: cannot handle this XA-ADPCM AIFF";
constexpr const char* kBadXaRate = "sample rate out of range: cannot handle this XA-ADPCM AIFF";
constexpr const char* kNoWave = "WAVE not found: this is not WAVE";
constexpr const char* kNoFmt = "fmt  not found: this is not WAVE";
constexpr const char* kBadWaveRate = "sample rate out of range: cannot handle this WAVE";
constexpr const char* kEmptyWaveFrame = "sample frame of 0 bytes: cannot handle this WAVE";
constexpr const char* kBadWaveBytesPerSec = "average bytes per second not positive: cannot handle this WAVE";
constexpr const char* kFilmSoundTooLarge = "sound of more than 64 MB a second: this movie is damaged";
constexpr const char* kSilenceTooLong = "delay too long: the leading silence does not fit in memory";

int32_t read_le32(std::FILE* stream) {
  uint8_t b[4];
  read_exact(stream, b, 4);
  return static_cast<int32_t>((uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0]);
}

int32_t read_le16(std::FILE* stream) {
  uint8_t b[2];
  read_exact(stream, b, 2);
  return (int32_t{b[1]} << 8) | b[0];
}

// Chunk sizes are unsigned: every chunk passed over moves the walk forward, so
// a damaged size can only run it into the end of the file.
int64_t chunk_size(int32_t field) { return static_cast<uint32_t>(field); }

int64_t padded(int64_t size) { return size + (size & 1); }

void skip_forward(std::FILE* stream, int64_t count) {
  if (std::fseek(stream, static_cast<long>(count), SEEK_CUR) != 0) fatal_error(kReadError);
}

const char* channel_word(int32_t channels) { return channels == 2 ? "Stereo" : "Monaural"; }

// The AVI writer fetches a second at a time into one buffer. 64 MB a second
// is beyond any real sound (8 channels of 32-bit samples at 768 kHz take 24 MB)
// and keeps a damaged header from claiming gigabytes of memory.
constexpr int64_t kLargestSecond = int64_t{64} << 20;

bool second_fits(int32_t channels, int32_t bits, int32_t rate) {
  return int64_t{channels} * bits / 8 * rate <= kLargestSecond;
}

}  // namespace

void grow_buffer(std::unique_ptr<uint8_t[]>& buffer, int32_t& capacity, int32_t size) {
  if (capacity >= size) return;
  buffer.reset();
  buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  capacity = size;
}

void AudioSource::attach_film(const FilmFile& film) {
  stream = film.stream;
  channels = film.sound_channels;
  bits = film.sound_bits;
  rate = film.sound_rate;
  next_sample = film.sound_samples.get();
  samples_left = film.sound_count;
  kind = channels != 0 ? AudioKind::Film : AudioKind::None;
  if (kind == AudioKind::Film && !second_fits(channels, bits, rate)) fatal_error(kFilmSoundTooLarge);
}

void AudioSource::open_external() {
  const int32_t magic = read_be32(stream);
  if (magic == kFormMagic) {
    open_xa_aiff();
  } else if (magic == kRiffMagic) {
    open_wave();
  } else {
    fatal_error(kNoMagic);
  }
}

void AudioSource::open_xa_aiff() {
  kind = AudioKind::XaAiff;
  skip_bytes(stream, 4);  // form size
  if (read_be32(stream) != kAiffType) fatal_error(kNoAiff);
  if (read_be32(stream) != kCommMark) fatal_error(kNoComm);
  const int64_t comm_end = kCommBodyStart + padded(chunk_size(read_be32(stream)));
  channels = read_be16(stream);
  const auto sample_frames = static_cast<uint32_t>(read_be32(stream));
  aiff_bits = read_be16(stream);
  uint8_t rate_bytes[kAiffRateBytes];
  read_exact(stream, rate_bytes, kAiffRateBytes);
  seek_to(stream, static_cast<long>(comm_end));

  if (read_be32(stream) != kApcmMark) fatal_error(kNoApcm);
  const int32_t apcm_size = read_be32(stream);
  skip_bytes(stream, 4);
  if (read_be32(stream) != kXaBlockBytes) fatal_error(kBadBlockSize);

  if (channels != 1 && channels != 2) fatal_error(kBadXaChannels);
  const double exact_rate = aiff_extended_to_double(rate_bytes);
  // Truncation toward zero must land in 1 .. 2^31 - 1 before it is done.
  if (!aiff_extended_fits_double(rate_bytes) || !(exact_rate >= 1.0) || !(exact_rate < 2147483648.0))
    fatal_error(kBadXaRate);
  rate = static_cast<int32_t>(exact_rate);
  bits = kXaDeliveredBits;
  if (!second_fits(channels, bits, rate)) fatal_error(kBadXaRate);
  const int64_t blocks = (int64_t{apcm_size} - kXaApcmHeaderBytes) / kXaBlockBytes;
  blocks_left = blocks > 0 ? static_cast<int32_t>(blocks) : 0;

  std::printf("SEGA Saturn XA-ADPCM AIFF, %s %dbits %dHz, %.2fsec\n", channel_word(channels), aiff_bits, rate,
              static_cast<double>(sample_frames) / rate);
}

void AudioSource::open_wave() {
  kind = AudioKind::Wave;
  skip_bytes(stream, 4);  // RIFF size
  if (read_be32(stream) != kWaveType) fatal_error(kNoWave);
  if (read_be32(stream) != kFmtMark) fatal_error(kNoFmt);
  const int64_t fmt_end = kFmtBodyStart + padded(chunk_size(read_le32(stream)));
  wave_format = read_le16(stream);
  wave_channels = read_le16(stream);
  wave_rate = read_le32(stream);
  wave_bytes_per_sec = read_le32(stream);
  wave_block_align = read_le16(stream);
  wave_bits = read_le16(stream);
  seek_to(stream, static_cast<long>(fmt_end));

  while (read_be32(stream) != kDataMark) skip_forward(stream, padded(chunk_size(read_le32(stream))));
  const int64_t data_size = chunk_size(read_le32(stream));
  // A size beyond 2 GB (a stream of unknown length, say) is read until the file ends.
  wave_data_left = static_cast<int32_t>(data_size < kLargestSize ? data_size : kLargestSize);

  if (wave_rate <= 0) fatal_error(kBadWaveRate);
  if (int64_t{wave_channels} * wave_bits / 8 == 0) fatal_error(kEmptyWaveFrame);
  if (wave_bytes_per_sec <= 0) fatal_error(kBadWaveBytesPerSec);
  if (!second_fits(wave_channels, wave_bits, wave_rate)) fatal_error(kBadWaveRate);
  bits = wave_bits;
  rate = wave_rate;
  channels = wave_channels;

  std::printf("WAVE, %s %dbits %dHz, %.2fsec\n", channel_word(channels), wave_bits, wave_rate,
              static_cast<double>(data_size) / wave_bytes_per_sec);
}

void AudioSource::add_silence(double seconds) {
  if (!(seconds > 0) || kind == AudioKind::None) return;
  const double frames_wanted = seconds * rate;
  if (!(frames_wanted < static_cast<double>(kLargestSize))) fatal_error(kSilenceTooLong);
  const int64_t size = static_cast<int64_t>(frames_wanted) * frame_size();
  if (size > kLargestSize) fatal_error(kSilenceTooLong);
  pending_bytes = static_cast<int32_t>(size);
  pending_start = 0;
  if (pending_bytes == 0) return;
  grow_buffer(pending, pending_capacity, pending_bytes);
  std::memset(pending.get(), silence_byte(), static_cast<size_t>(pending_bytes));
}

}  // namespace kestrel
