#include "audio/adx_reader.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "audio/film_sound_reader.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

// Groups decoded per refill: about 64 KB of PCM a channel, so that reads,
// decoding and writes each run in long stretches.
constexpr int32_t kPieceGroups = 1024;

// The frames due from a header that gives no length: the end of the data or
// an end mark comes first.
constexpr int64_t kLengthNotGiven = std::numeric_limits<int64_t>::max();

constexpr const char* kNoSignature = "ADX signature not found: this sound is not CRI ADX";
constexpr const char* kTooShort = "ADX header too short for its fields: this is not CRI ADX";
constexpr const char* kCutShort = "ADX header cut short: the sound ends inside it";
constexpr const char* kNoMark = "(c)CRI not found: this is not CRI ADX";

int32_t read_file(ByteSource& stream, uint8_t* into, int32_t count) {
  const size_t got = stream.read(into, static_cast<size_t>(count));
  if (got < static_cast<size_t>(count) && stream.error()) read_failed(stream);
  return static_cast<int32_t>(got);
}

}  // namespace

int32_t AdxBytes::read(uint8_t* into, int32_t count) {
  if (chunk == nullptr) return read_file(*stream, into, count);
  int32_t total = 0;
  while (total < count && chunks_left > 0) {
    if (chunk->length < 0) fatal_error(kNegativeSoundChunk);
    const int32_t left = chunk->length - chunk_used;
    if (left == 0) {
      ++chunk;
      --chunks_left;
      chunk_used = 0;
      continue;
    }
    const int32_t n = left < count - total ? left : count - total;
    // Every read begins with an absolute seek: the video reads move the stream.
    seek_to(*stream, int64_t{chunk->offset} + chunk_used);
    read_exact(*stream, into + total, n);
    chunk_used += n;
    total += n;
  }
  return total;
}

AdxReader AdxReader::over_file(ByteSource& stream) {
  AdxReader reader;
  reader.bytes.stream = &stream;
  return reader;
}

AdxReader AdxReader::over_chunks(ByteSource& stream, const SampleEntry* first, int32_t count) {
  AdxReader reader;
  reader.bytes = AdxBytes{&stream, first, count, 0};
  return reader;
}

AdxOpen AdxReader::open() {
  if (bytes.chunk == nullptr) seek_to(*bytes.stream, 0);
  uint8_t lead[kAdxLeadBytes];
  const int32_t got = bytes.read(lead, kAdxLeadBytes);
  if (got == 0) return AdxOpen::Empty;
  if (got < 2 || ((uint32_t{lead[0]} << 8) | lead[1]) != kAdxSignature) return AdxOpen::NoSignature;
  if (got < kAdxLeadBytes) return AdxOpen::CutShort;
  const int32_t offset = (int32_t{lead[2]} << 8) | lead[3];
  if (offset - kAdxMarkBefore < kAdxFieldsEnd) return AdxOpen::TooShort;

  // The header is read whole (64 KB at most) and let go once its fields are taken.
  const int32_t size = adx_header_bytes(offset);
  std::vector<uint8_t> head(static_cast<size_t>(size));
  std::copy(lead, lead + kAdxLeadBytes, head.begin());
  if (bytes.read(head.data() + kAdxLeadBytes, size - kAdxLeadBytes) < size - kAdxLeadBytes) return AdxOpen::CutShort;
  if (!adx_mark(head.data() + offset - kAdxMarkBefore)) return AdxOpen::NoMark;

  header = AdxHeader::parse(head.data(), size);
  const std::string refusal = header.refusal();
  if (!refusal.empty()) fatal_error(refusal.c_str());
  decoder.coefficients = adx_coefficients(header.cutoff, header.rate);
  decoder.channels = header.channels;
  frames_left = header.counts_frames() ? int64_t{header.sample_frames} : kLengthNotGiven;
  return AdxOpen::Ok;
}

void AdxReader::describe(Console& console) {
  const int64_t frames = header.counts_frames() ? int64_t{header.sample_frames} : frames_in_data();
  console.print("CRI ADX, %s %dbits %dHz, %.2fsec\n", channel_word(header.channels), header.bits,
                static_cast<int32_t>(header.rate), static_cast<double>(frames) / header.rate);
}

int64_t AdxReader::frames_in_data() {
  const AdxBytes from = bytes;
  const int64_t start = bytes.stream->tell();
  if (start < 0) fatal_error(kSeekError);
  const int32_t group_bytes = kAdxFrameBytes * header.channels;
  const int32_t piece_bytes = kPieceGroups * group_bytes;
  if (data == nullptr) data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(piece_bytes));
  int64_t groups = 0;
  for (;;) {
    const int32_t got = bytes.read(data.get(), piece_bytes);
    const int32_t whole = got / group_bytes;
    int32_t before_mark = 0;
    while (before_mark < whole && !adx_group_ends(data.get() + before_mark * group_bytes, header.channels))
      ++before_mark;
    groups += before_mark;
    if (before_mark < whole || got < piece_bytes) break;
  }
  // Movie chunks are read from absolute positions: their place is all there is to restore.
  bytes = from;
  seek_to(*bytes.stream, start);
  return groups * kAdxFrameSamples;
}

bool AdxReader::refill(PcmPiece into, int32_t& bytes_out) {
  if (ended) return false;
  const int32_t channels = header.channels;
  const int32_t group_bytes = kAdxFrameBytes * channels;
  if (data == nullptr) data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kPieceGroups * group_bytes));
  // Only the groups still due are read: the last one may be due in part.
  const int64_t groups_due = frames_left / kAdxFrameSamples + (frames_left % kAdxFrameSamples != 0 ? 1 : 0);
  const int32_t wanted = static_cast<int32_t>(groups_due < kPieceGroups ? groups_due : kPieceGroups);
  const int32_t got = bytes.read(data.get(), wanted * group_bytes);
  // Data that ends before the count is no fault; a partial group at its end is left.
  const AdxDecoded decoded = decoder.decode_groups(data.get(), got / group_bytes, frames_left,
                                                   into.room(kPieceGroups * kAdxFrameSamples * 2 * channels));
  frames_left -= decoded.frames;
  ended = decoded.end_mark || frames_left == 0 || got < wanted * group_bytes;
  bytes_out = decoded.frames * 2 * channels;
  return decoded.frames > 0;
}

const char* adx_open_failure(AdxOpen outcome) {
  switch (outcome) {
    case AdxOpen::TooShort:
      return kTooShort;
    case AdxOpen::CutShort:
      return kCutShort;
    case AdxOpen::NoMark:
      return kNoMark;
    default:
      return kNoSignature;
  }
}

bool adx_file(ByteSource& stream, int32_t first_four) {
  if (!adx_signature(first_four)) return false;
  const int32_t mark_at = adx_copyright_offset(first_four) - kAdxMarkBefore;
  if (mark_at < kAdxLeadBytes) return false;
  const int64_t here = stream.tell();
  if (here < 0) fatal_error(kSeekError);
  uint8_t mark[kAdxMarkBytes];
  const bool found = stream.seek(mark_at) && stream.read(mark, kAdxMarkBytes) == kAdxMarkBytes && adx_mark(mark);
  stream.clear_error();
  seek_to(stream, here);
  return found;
}

}  // namespace kestrel
