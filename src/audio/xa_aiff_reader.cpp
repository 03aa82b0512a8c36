/*
 * Reads an XA-ADPCM AIFF header and then its sound, one 2324-byte block at a time. open checks the
 * AIFF, COMM and APCM markers, reads the channel count and sample rate, and counts the whole
 * blocks that follow. It must run before refill, which relies on `channels` and `blocks_left`.
 * Each refill call decodes one block through the reader's XaDecoder, whose history carries from
 * block to block.
 */
#include "audio/xa_aiff_reader.h"

#include <cstdio>

#include "io/byte_order.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kAiffType = fourcc("AIFF");
constexpr int32_t kCommMark = fourcc("COMM");
constexpr int32_t kApcmMark = fourcc("APCM");

constexpr long kCommBodyStart = 20;  // "FORM", size, "AIFF", "COMM", size
constexpr int32_t kAiffRateBytes = 10;
constexpr int32_t kXaApcmHeaderBytes = 8;  // the unused field and the block size
constexpr int32_t kXaDeliveredBits = 16;

constexpr const char* kNoAiff = "AIFF not found: this is not XA-ADPCM AIFF";
constexpr const char* kNoComm = "COMM not found: this is not XA-ADPCM AIFF";
constexpr const char* kNoApcm = "APCM not found: this is not XA-ADPCM AIFF";
constexpr const char* kBadBlockSize = "unsupported block size: cannot handle this XA-ADPCM AIFF";
constexpr const char* kBadXaChannels = "unsupported channel count: cannot handle this XA-ADPCM AIFF";
constexpr const char* kBadXaRate = "sample rate out of range: cannot handle this XA-ADPCM AIFF";

// Chunk sizes are unsigned, and odd ones are followed by a pad byte.
int64_t padded_chunk(int32_t field) {
  // Read as unsigned, so a field of -1 becomes 4294967295 rather than a negative size.
  const int64_t size = static_cast<uint32_t>(field);
  return size + (size & 1);
}

}  // namespace

void XaAiffReader::open() {
  skip_bytes(*stream, 4);  // form size
  if (read_be32(*stream) != kAiffType) fatal_error(kNoAiff);
  if (read_be32(*stream) != kCommMark) fatal_error(kNoComm);
  // A COMM size of 18 ends its body at 38; an odd size of 19 takes a pad byte and ends at 40.
  const int64_t comm_end = kCommBodyStart + padded_chunk(read_be32(*stream));
  channels = read_be16(*stream);
  const auto sample_frames = static_cast<uint32_t>(read_be32(*stream));
  aiff_bits = read_be16(*stream);
  uint8_t rate_bytes[kAiffRateBytes];
  read_exact(*stream, rate_bytes, kAiffRateBytes);
  // Skips any COMM bytes beyond the 18 read, plus the pad byte.
  seek_to(*stream, static_cast<long>(comm_end));

  if (read_be32(*stream) != kApcmMark) fatal_error(kNoApcm);
  const int32_t apcm_size = read_be32(*stream);
  // The APCM field before the block size, which is not used.
  skip_bytes(*stream, 4);
  if (read_be32(*stream) != kXaBlockBytes) fatal_error(kBadBlockSize);

  if (channels != 1 && channels != 2) fatal_error(kBadXaChannels);
  const double exact_rate = aiff_extended_to_double(rate_bytes);
  // Truncation toward zero must land in 1 .. 2^31 - 1 before it is done.
  if (!aiff_extended_fits_double(rate_bytes) || !(exact_rate >= 1.0) || !(exact_rate < 2147483648.0))
    fatal_error(kBadXaRate);
  rate = static_cast<int32_t>(exact_rate);
  if (!second_fits(channels, kXaDeliveredBits, rate)) fatal_error(kBadXaRate);
  // The 8 header bytes are not blocks, and a partial last block is dropped: a size of 8 + 3 * 2324
  // + 100 gives 3. A size under 8 goes negative and is clamped to 0.
  const int64_t blocks = (int64_t{apcm_size} - kXaApcmHeaderBytes) / kXaBlockBytes;
  blocks_left = blocks > 0 ? static_cast<int32_t>(blocks) : 0;

  console->print("SEGA Saturn XA-ADPCM AIFF, %s %dbits %dHz, %.2fsec\n", channel_word(channels), aiff_bits, rate,
              static_cast<double>(sample_frames) / rate);
}

bool XaAiffReader::refill(PcmPiece into, int32_t& bytes) {
  if (blocks_left <= 0) return false;
  --blocks_left;
  // One block's PCM: 4032 samples of 2 bytes, 8064 bytes.
  uint8_t* pcm = into.room(kXaSamplesPerBlock * 2);
  uint8_t block[kXaBlockBytes];
  read_exact(*stream, block, kXaBlockBytes);
  // Set on every call, so the decoder's warnings go to the console the reader has at that moment.
  decoder.console = console;
  bytes = decoder.decode_block(block, channels, pcm);
  return true;
}

}  // namespace kestrel
