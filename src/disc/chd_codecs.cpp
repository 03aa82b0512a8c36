/*
 * Unpacks one compressed hunk of a CHD CD image into whole frames of sector bytes followed by
 * subcode bytes. cd_unpack checks that the hunk is a whole number of frames, then hands cdfl to
 * unpack_flac and the other codecs to unpack_split. Both decode into a temporary buffer that holds
 * every frame's sector bytes first and then every frame's subcode bytes. interleave then copies
 * those into the hunk frame by frame. unpack_split also reads a per-frame bitmap and puts back the
 * sync and parity of the frames it marks. The FLAC path feeds libFLAC a made-up stream header
 * followed by the packed bytes, through callbacks that share one FlacHunk.
 */
#include "disc/chd_codecs.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "disc/cd_ecc.h"
#include "disc/sectors.h"

namespace kestrel {

namespace {

// Example: a hunk of 8 frames is 19,584 bytes, under the limit, so its base length takes 2 bytes;
// a hunk of 65,536 bytes or more takes 3.
constexpr size_t kShortLengthLimit = 65536;  // hunks below it give the base length in 2 bytes, others in 3
constexpr uint32_t kLzmaSmallestDictionary = 4096;
constexpr uint32_t kLzmaLiteralContextBits = 3;
constexpr uint32_t kLzmaLiteralPositionBits = 0;
constexpr uint32_t kLzmaPositionBits = 2;
constexpr int kRawDeflateWindow = -15;

// The FLAC stream of cdfl comes without its header: a made-up "fLaC" and
// STREAMINFO go before it.
constexpr std::array<uint8_t, 4> kFlacMagic = {'f', 'L', 'a', 'C'};
constexpr uint8_t kLastStreamInfo = 0x80;  // last metadata block, of type 0
constexpr uint32_t kStreamInfoBytes = 34;
constexpr size_t kFlacHeaderBytes = 4 + 4 + kStreamInfoBytes;
constexpr uint32_t kCdSampleRate = 44100;
constexpr uint32_t kCdChannels = 2;
constexpr uint32_t kCdSampleBits = 16;
constexpr uint32_t kCdSampleBytes = 4;  // a stereo pair
constexpr uint32_t kLargestFlacBlock = 2048;

constexpr const char* kBadBytes = "its bytes do not unpack";

bool fail(std::string& why, const char* text) {
  why = text;
  return false;
}

bool unpack_lzma(const uint8_t* packed, size_t count, uint8_t* out, size_t out_bytes) {
  lzma_options_lzma options{};
  // The dictionary is at least the whole output, so any match distance inside the hunk is in
  // reach, and never below liblzma's smallest dictionary size.
  options.dict_size = std::max<uint32_t>(static_cast<uint32_t>(out_bytes), kLzmaSmallestDictionary);
  options.lc = kLzmaLiteralContextBits;
  options.lp = kLzmaLiteralPositionBits;
  options.pb = kLzmaPositionBits;
  // The stream has no end marker: its size is given instead.
  options.ext_flags = 0;
  // With no end marker, the decoder stops after exactly this many bytes, given as low and high
  // 32-bit halves.
  options.ext_size_low = static_cast<uint32_t>(out_bytes);
  options.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(out_bytes) >> 32);
  const std::array<lzma_filter, 2> filters = {{{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}}};
  lzma_stream stream = LZMA_STREAM_INIT;
  // lzma_end also runs when setup fails, to release whatever the decoder allocated before failing.
  if (lzma_raw_decoder(&stream, filters.data()) != LZMA_OK) {
    lzma_end(&stream);
    return false;
  }
  stream.next_in = packed;
  stream.avail_in = count;
  stream.next_out = out;
  stream.avail_out = out_bytes;
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  // Success needs both the end of the stream and every wanted byte; a stream that stops short
  // fails.
  const bool whole = result == LZMA_STREAM_END && stream.total_out == out_bytes;
  lzma_end(&stream);
  return whole;
}

bool unpack_deflate(const uint8_t* packed, size_t count, uint8_t* out, size_t out_bytes) {
  // zlib counts in uInt, so a larger size would be cut down by the casts below; such sizes are
  // refused instead.
  if (count > std::numeric_limits<uInt>::max() || out_bytes > std::numeric_limits<uInt>::max()) return false;
  z_stream stream{};
  // Negative window bits select raw deflate with a 32 KiB window: no zlib header and no Adler-32
  // trailer.
  if (inflateInit2(&stream, kRawDeflateWindow) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(packed);  // zlib's interface is not const; it only reads
  stream.avail_in = static_cast<uInt>(count);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(out_bytes);
  const int result = inflate(&stream, Z_FINISH);
  // With nothing to write, inflate cannot report the stream end, so an empty output passes as long
  // as nothing was produced.
  const bool whole = (result == Z_STREAM_END || out_bytes == 0) && stream.total_out == out_bytes;
  inflateEnd(&stream);
  return whole;
}

bool unpack_zstd(const uint8_t* packed, size_t count, uint8_t* out, size_t out_bytes) {
  // An empty part needs no decoding, and its packed bytes are not looked at.
  if (out_bytes == 0) return true;
  const size_t got = ZSTD_decompress(out, out_bytes, packed, count);
  return ZSTD_isError(got) == 0 && got == out_bytes;
}

// Codecs other than cdlz and cdzs decode the sector bytes with deflate, which is cdzl's codec.
bool unpack_base(uint32_t codec, const uint8_t* packed, size_t count, uint8_t* out, size_t out_bytes) {
  if (codec == kCodecCdLzma) return unpack_lzma(packed, count, out, out_bytes);
  if (codec == kCodecCdZstd) return unpack_zstd(packed, count, out, out_bytes);
  return unpack_deflate(packed, count, out, out_bytes);
}

// Only cdzs keeps its subcode in zstd; cdlz and cdzl both deflate it.
bool unpack_subcode(uint32_t codec, const uint8_t* packed, size_t count, uint8_t* out, size_t out_bytes) {
  if (codec == kCodecCdZstd) return unpack_zstd(packed, count, out, out_bytes);
  return unpack_deflate(packed, count, out, out_bytes);
}

// Frames apart (all sectors, then all subcode) into frames together.
void interleave(const std::vector<uint8_t>& apart, size_t frames, uint8_t* hunk) {
  // Example with 8 frames: frame 2 takes its sector from apart offset 4,704 and its subcode from
  // 18,816 + 192 = 19,008, and lands in the hunk at 4,896.
  for (size_t frame = 0; frame < frames; ++frame) {
    std::memcpy(hunk + frame * kCdFrameBytes, apart.data() + frame * kRawSectorBytes, kRawSectorBytes);
    std::memcpy(hunk + frame * kCdFrameBytes + kRawSectorBytes,
                apart.data() + frames * kRawSectorBytes + frame * kCdSubcodeBytes, kCdSubcodeBytes);
  }
}

// cdlz, cdzl, cdzs: a bitmap of the frames whose sync and parity were
// stripped, the length of the sectors' stream, the sectors, the subcode.
bool unpack_split(uint32_t codec, const uint8_t* packed, size_t count, uint8_t* hunk, size_t hunk_bytes,
                  int32_t& restored, std::string& why) {
  // One bitmap bit per frame, rounded up: 8 frames need 1 byte and 9 frames need 2.
  const size_t frames = hunk_bytes / kCdFrameBytes;
  const size_t bitmap_bytes = (frames + 7) / 8;
  const size_t length_bytes = hunk_bytes < kShortLengthLimit ? 2 : 3;
  if (count < bitmap_bytes + length_bytes) return fail(why, kBadBytes);
  size_t base_count = 0;
  // The base length is big-endian and follows the bitmap; for example the bytes 0x01 0x2C give
  // 300.
  for (size_t i = 0; i < length_bytes; ++i) base_count = base_count << 8 | packed[bitmap_bytes + i];
  const size_t header = bitmap_bytes + length_bytes;
  // The check above guarantees count is at least header, so this subtraction cannot wrap.
  if (base_count > count - header) return fail(why, kBadBytes);
  std::vector<uint8_t> apart(frames * (kRawSectorBytes + kCdSubcodeBytes));
  // The subcode stream runs from the end of the base stream to the end of the packed bytes.
  if (!unpack_base(codec, packed + header, base_count, apart.data(), frames * kRawSectorBytes) ||
      !unpack_subcode(codec, packed + header + base_count, count - header - base_count,
                      apart.data() + frames * kRawSectorBytes, frames * kCdSubcodeBytes))
    return fail(why, kBadBytes);
  interleave(apart, frames, hunk);
  for (size_t frame = 0; frame < frames; ++frame) {
    // Bits are read least significant first, so frame 10 is bit 2 of byte 1.
    if ((packed[frame / 8] & (1U << (frame % 8))) == 0) continue;
    uint8_t* sector = hunk + frame * kCdFrameBytes;
    // The sync goes in first, so that make_ecc works on a sector whose sync is already in place.
    put_sync(sector);
    make_ecc(sector);
    // The count covers only this hunk, because cd_unpack resets it to zero before each call.
    ++restored;
  }
  return true;
}

// What the FLAC decoder reads and writes for one hunk.
struct FlacHunk {
  // The stream header is made up from the hunk's size, since the packed bytes do not carry one.
  std::array<uint8_t, kFlacHeaderBytes> header{};
  const uint8_t* packed = nullptr;
  size_t count = 0;
  // Positions 0 to 41 are in the header and later positions are packed byte (given - 42).
  size_t given = 0;  // bytes handed to the decoder, the header's included
  uint8_t* out = nullptr;
  // Each stereo sample is 4 bytes: two big-endian 16-bit values.
  size_t wanted = 0;  // stereo samples
  size_t done = 0;
  // Set by flac_write on a frame that is not 16-bit stereo, and by flac_error on any decoder
  // error.
  bool failed = false;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto& hunk = *static_cast<FlacHunk*>(data);
  size_t written = 0;
  // One call may take the rest of the header and the start of the packed bytes. Example: given 0
  // and 64 bytes asked for gives 42 header bytes, then 22 packed bytes.
  while (written < *bytes && hunk.given < kFlacHeaderBytes + hunk.count) {
    const bool in_header = hunk.given < kFlacHeaderBytes;
    const uint8_t* from = in_header ? hunk.header.data() + hunk.given : hunk.packed + (hunk.given - kFlacHeaderBytes);
    const size_t left = in_header ? kFlacHeaderBytes - hunk.given : kFlacHeaderBytes + hunk.count - hunk.given;
    const size_t piece = std::min(left, *bytes - written);
    std::memcpy(buffer + written, from, piece);
    written += piece;
    hunk.given += piece;
  }
  *bytes = written;
  // Handing over no bytes is how libFLAC learns that the stream has ended.
  return written == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// The position includes the header, so the decode position libFLAC derives from it counts the
// header too; decode_flac subtracts it.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<const FlacHunk*>(data)->given;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// The samples, big-endian, as the sector bytes were.
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
  auto& hunk = *static_cast<FlacHunk*>(data);
  // Only 2-channel 16-bit frames can match CD sector bytes; any other frame stops decoding.
  if (frame->header.channels != kCdChannels || frame->header.bits_per_sample != kCdSampleBits) {
    hunk.failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // Samples past `wanted` are dropped, so the output is never overrun by a longer last block.
  for (uint32_t i = 0; i < frame->header.blocksize && hunk.done < hunk.wanted; ++i, ++hunk.done) {
    uint8_t* at = hunk.out + hunk.done * kCdSampleBytes;
    for (uint32_t channel = 0; channel < kCdChannels; ++channel) {
      // Casting to unsigned keeps the low 16 bits in two's complement; for example -2 becomes
      // bytes 0xFF 0xFE, high byte first.
      const auto sample = static_cast<uint32_t>(buffer[channel][i]);
      at[channel * 2] = static_cast<uint8_t>(sample >> 8);
      at[channel * 2 + 1] = static_cast<uint8_t>(sample);
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  static_cast<FlacHunk*>(data)->failed = true;
}

// The header the encoder dropped: its block size is the hunk's sector bytes
// in stereo samples, halved down to at most 2048.
void make_flac_header(size_t sector_bytes, std::array<uint8_t, kFlacHeaderBytes>& header) {
  // Example: 8 frames give 18,816 sector bytes, which is 4,704 samples; halving gives 2,352 and
  // then 1,176.
  auto block = static_cast<uint32_t>(sector_bytes / kCdSampleBytes);
  while (block > kLargestFlacBlock) block /= 2;
  header.fill(0);
  std::copy(kFlacMagic.begin(), kFlacMagic.end(), header.begin());
  // 0x80 marks this block as the last metadata block, with type 0 (STREAMINFO); bytes 5 and 6 of
  // the 24-bit length stay zero.
  header[4] = kLastStreamInfo;
  header[7] = static_cast<uint8_t>(kStreamInfoBytes);
  uint8_t* info = header.data() + 8;
  for (int32_t i = 0; i < 2; ++i) {
    // The smallest and largest block sizes are both 16-bit big-endian; STREAMINFO bytes 4 to 9,
    // the frame sizes, stay zero.
    info[0 + i] = static_cast<uint8_t>(block >> (8 - 8 * i));  // smallest block
    info[2 + i] = static_cast<uint8_t>(block >> (8 - 8 * i));  // largest block
  }
  // Frame sizes unknown (0); then rate (20 bits), channels - 1 (3), bits - 1 (5), samples (36: unknown).
  const uint64_t fields = uint64_t{kCdSampleRate} << 44 | uint64_t{kCdChannels - 1} << 41 | uint64_t{kCdSampleBits - 1} << 36;
  // These 64 bits are written big-endian into STREAMINFO bytes 10 to 17; the last 16 bytes, the
  // MD5 sum, stay zero.
  for (int32_t i = 0; i < 8; ++i) info[10 + i] = static_cast<uint8_t>(fields >> (56 - 8 * i));
}

struct FlacDecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// Decodes the sector bytes; `used` is how many of the packed bytes FLAC took.
bool decode_flac(const uint8_t* packed, size_t count, uint8_t* out, size_t out_bytes, size_t& used) {
  FlacHunk hunk;
  make_flac_header(out_bytes, hunk.header);
  hunk.packed = packed;
  hunk.count = count;
  hunk.out = out;
  hunk.wanted = out_bytes / kCdSampleBytes;
  const std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (decoder == nullptr) return false;
  // Only read, tell, write and error callbacks are given; libFLAC does no seeking, and end of
  // stream is signalled by flac_read.
  if (FLAC__stream_decoder_init_stream(decoder.get(), flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                       nullptr, flac_error, &hunk) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  // Metadata is read first, which uses up the 42 made-up header bytes.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get())) return false;
  // Decodes one frame at a time until enough samples are written, an error is flagged, or the
  // stream ends.
  while (hunk.done < hunk.wanted && !hunk.failed) {
    if (!FLAC__stream_decoder_process_single(decoder.get())) return false;
    if (FLAC__stream_decoder_get_state(decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
  }
  FLAC__uint64 position = 0;
  // The decode position is the byte after the last decoded frame: the told position less the input
  // libFLAC still holds. This is why flac_read may hand over more than FLAC uses.
  if (hunk.failed || hunk.done < hunk.wanted || !FLAC__stream_decoder_get_decode_position(decoder.get(), &position) ||
      position < kFlacHeaderBytes || position - kFlacHeaderBytes > count)
    return false;
  // `used` counts only packed bytes, so the deflated subcode begins exactly there.
  used = static_cast<size_t>(position - kFlacHeaderBytes);
  return true;
}

// cdfl: FLAC over the sector bytes, then the deflated subcode to the end.
bool unpack_flac(const uint8_t* packed, size_t count, uint8_t* hunk, size_t hunk_bytes, std::string& why) {
  // cdfl has no bitmap of stripped frames, so no sector is restored and `restored` stays zero.
  const size_t frames = hunk_bytes / kCdFrameBytes;
  std::vector<uint8_t> apart(frames * (kRawSectorBytes + kCdSubcodeBytes));
  size_t used = 0;
  if (!decode_flac(packed, count, apart.data(), frames * kRawSectorBytes, used) ||
      !unpack_deflate(packed + used, count - used, apart.data() + frames * kRawSectorBytes, frames * kCdSubcodeBytes))
    return fail(why, kBadBytes);
  interleave(apart, frames, hunk);
  return true;
}

}  // namespace

bool is_cd_codec(uint32_t codec) {
  return codec == kCodecCdLzma || codec == kCodecCdZlib || codec == kCodecCdZstd || codec == kCodecCdFlac;
}

bool cd_unpack(uint32_t codec, const uint8_t* packed, size_t count, uint8_t* hunk, size_t hunk_bytes, int32_t& restored,
               std::string& why) {
  // restored is reset here, so it always counts this one hunk.
  restored = 0;
  // A hunk size that leaves a partial frame is refused before any decoding.
  if (hunk_bytes % kCdFrameBytes != 0) return fail(why, kBadBytes);
  if (codec == kCodecCdFlac) return unpack_flac(packed, count, hunk, hunk_bytes, why);
  return unpack_split(codec, packed, count, hunk, hunk_bytes, restored, why);
}

}  // namespace kestrel
