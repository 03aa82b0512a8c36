#include "audio/aiff_pcm.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "audio/pcm_piece.h"
#include "audio/xa_adpcm.h"
#include "io/byte_order.h"

namespace kestrel {

namespace {

constexpr int32_t kFormMark = fourcc("FORM");
constexpr int32_t kAiffType = fourcc("AIFF");
constexpr int32_t kAifcType = fourcc("AIFC");
constexpr int32_t kCommMark = fourcc("COMM");
constexpr int32_t kSsndMark = fourcc("SSND");
constexpr int32_t kMarkMark = fourcc("MARK");
constexpr int32_t kInstMark = fourcc("INST");
constexpr int32_t kApcmMark = fourcc("APCM");

constexpr int32_t kNone = fourcc("NONE");
constexpr int32_t kTwos = fourcc("twos");
constexpr int32_t kSowt = fourcc("sowt");
constexpr int32_t kRaw = fourcc("raw ");
constexpr int32_t kIn24 = fourcc("in24");
constexpr int32_t kIn32 = fourcc("in32");
constexpr int32_t kFl32 = fourcc("fl32");
constexpr int32_t kFl64 = fourcc("fl64");

constexpr int64_t kFormHeaderBytes = 12;  // "FORM", size, form type
constexpr int64_t kChunkHeaderBytes = 8;  // tag, size
constexpr int32_t kCommAiffBytes = 18;    // channels, frames, sample size, 80-bit rate
constexpr int32_t kCommAifcBytes = 22;    // and the compression type
constexpr int32_t kRateAt = 8;
constexpr int32_t kSsndInfoBytes = 8;   // offset, block size
constexpr int32_t kInstBytes = 20;      // notes, velocities, gain, two loops
constexpr int32_t kSustainLoopAt = 8;   // play mode, begin marker, end marker
constexpr int32_t kMarkerFixedBytes = 6;  // id, position; a name follows
constexpr int32_t kLoopForward = 1;
constexpr int32_t kLoopForwardBackward = 2;
constexpr int32_t kLargestSampleBits = 32;
constexpr int32_t kLargestFrameBytes = 65535;  // a WAVE's block align is 16 bits
constexpr int32_t kLargestChannels = 32767;
constexpr int64_t kLargestDataBytes = int64_t{0x7FFFFFFF};
constexpr double kLargestRate = 2147483648.0;

constexpr const char* kNoForm = "FORM not found: this is not AIFF";
constexpr const char* kNoAiffType = "AIFF or AIFC not found: this is not AIFF";
constexpr const char* kNoComm = "COMM not found: this AIFF has no format";
constexpr const char* kNoSsnd = "SSND not found: this AIFF has no sound data";
constexpr const char* kCutHeader = "the file ends inside a chunk of its header";
constexpr const char* kShortComm = "COMM chunk too short: this AIFF is damaged";
constexpr const char* kBadChannels = "channel count out of range: cannot handle this AIFF";
constexpr const char* kBadBits = "sample size out of range: cannot handle this AIFF";
constexpr const char* kBadRate = "sample rate out of range: cannot handle this AIFF";
constexpr const char* kBadCompression =
    "unsupported AIFC compression: only NONE, twos, sowt, raw , in24, in32, fl32 and fl64 can be converted";
constexpr const char* kBadOffset = "SSND offset beyond its chunk: this AIFF is damaged";

uint32_t be32_at(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
int32_t be16_at(const uint8_t* b) { return (int32_t{b[0]} << 8) | b[1]; }

// One chunk of the form: where its body starts and how long it says it is.
struct Chunk {
  int32_t tag = 0;
  int64_t body = 0;
  int64_t size = 0;
  int64_t next() const { return body + size + (size & 1); }
};

// Walks the form's chunks one after another. Each step moves at least a
// chunk header forward, so a damaged size can only run the walk into the end
// of the file.
struct ChunkWalk {
  ByteSource& input;
  int64_t length;
  int64_t at = kFormHeaderBytes;

  bool next(Chunk& chunk) {
    if (at + kChunkHeaderBytes > length || !input.seek(at)) return false;
    uint8_t header[kChunkHeaderBytes];
    if (input.read(header, sizeof header) != sizeof header) return false;
    chunk = Chunk{static_cast<int32_t>(be32_at(header)), at + kChunkHeaderBytes, be32_at(header + 4)};
    at = chunk.next();
    return true;
  }
};

// Reads `count` bytes of the chunk's body from `from` on; false when the
// chunk or the file ends first.
bool read_body(ByteSource& input, int64_t length, const Chunk& chunk, int64_t from, uint8_t* into, int32_t count) {
  if (from + count > chunk.size || chunk.body + from + count > length) return false;
  return input.seek(chunk.body + from) && input.read(into, static_cast<size_t>(count)) == static_cast<size_t>(count);
}

int32_t form_type(ByteSource& input) {
  uint8_t form[kFormHeaderBytes];
  if (!input.seek(0) || input.read(form, sizeof form) != sizeof form) return 0;
  if (static_cast<int32_t>(be32_at(form)) != kFormMark) return 0;
  return static_cast<int32_t>(be32_at(form + 8));
}

// The layout a compression type names, with the width it fixes (0: COMM's).
bool layout_of(int32_t compression, AiffSamples& samples, int32_t& fixed_bits) {
  fixed_bits = 0;
  samples = AiffSamples::SignedBig;
  if (compression == kNone || compression == kTwos) return true;
  if (compression == kSowt) {
    samples = AiffSamples::SignedLittle;
  } else if (compression == kRaw) {
    samples = AiffSamples::Unsigned8;
    fixed_bits = 8;
  } else if (compression == kIn24) {
    fixed_bits = 24;
  } else if (compression == kIn32) {
    fixed_bits = 32;
  } else if (compression == kFl32) {
    samples = AiffSamples::FloatBig;
    fixed_bits = 32;
  } else if (compression == kFl64) {
    samples = AiffSamples::FloatBig;
    fixed_bits = 64;
  } else {
    return false;
  }
  return true;
}

const char* read_comm(ByteSource& input, int64_t length, const Chunk& chunk, AiffPcmFormat& f) {
  uint8_t body[kCommAifcBytes];
  const int32_t wanted = f.aifc ? kCommAifcBytes : kCommAiffBytes;
  if (chunk.size < wanted) return kShortComm;
  if (!read_body(input, length, chunk, 0, body, wanted)) return kCutHeader;
  f.channels = be16_at(body);
  f.comm_frames = be32_at(body + 2);
  f.bits = be16_at(body + 6);
  f.compression = f.aifc ? static_cast<int32_t>(be32_at(body + kCommAiffBytes)) : kNone;
  int32_t fixed_bits = 0;
  if (!layout_of(f.compression, f.samples, fixed_bits)) return kBadCompression;
  if (fixed_bits != 0) f.bits = fixed_bits;
  if (f.channels < 1 || f.channels > kLargestChannels) return kBadChannels;
  if (f.bits < 1 || (f.bits > kLargestSampleBits && !f.is_float())) return kBadBits;
  f.sample_bytes = (f.bits + 7) / 8;
  if (int64_t{f.channels} * f.sample_bytes > kLargestFrameBytes) return kBadChannels;
  const uint8_t* rate = body + kRateAt;
  const double exact = aiff_extended_to_double(rate);
  // Truncation toward zero must land in 1 .. 2^31 - 1 before it is done.
  if (!aiff_extended_fits_double(rate) || !(exact >= 1.0) || !(exact < kLargestRate)) return kBadRate;
  f.rate = static_cast<int32_t>(exact);
  if (!second_fits(f.channels, f.delivered_bits(), f.rate)) return kBadRate;
  return nullptr;
}

// SSND: the data begins `offset` bytes into the chunk's samples and runs to
// the chunk's end or the file's, whichever comes first.
const char* read_ssnd(ByteSource& input, int64_t length, const Chunk& chunk, int64_t& start, int64_t& bytes) {
  uint8_t info[kSsndInfoBytes];
  if (chunk.size < kSsndInfoBytes || !read_body(input, length, chunk, 0, info, kSsndInfoBytes)) return kCutHeader;
  const int64_t offset = be32_at(info);
  if (offset > chunk.size - kSsndInfoBytes) return kBadOffset;
  start = chunk.body + kSsndInfoBytes + offset;
  bytes = std::max<int64_t>(0, std::min(chunk.size - kSsndInfoBytes - offset, length - start));
  return nullptr;
}

// The sustain loop's play mode and its two marker ids, from INST.
struct SustainLoop {
  int32_t mode = 0;
  int32_t begin_id = 0;
  int32_t end_id = 0;
};

bool read_inst(ByteSource& input, int64_t length, const Chunk& chunk, SustainLoop& loop) {
  uint8_t body[kInstBytes];
  if (!read_body(input, length, chunk, 0, body, kInstBytes)) return false;
  loop = SustainLoop{be16_at(body + kSustainLoopAt), be16_at(body + kSustainLoopAt + 2),
                     be16_at(body + kSustainLoopAt + 4)};
  return true;
}

// Finds the positions of the loop's two markers in MARK. Each marker is its
// id, position and a counted name padded to an even length; a marker that
// runs past the chunk ends the search.
bool find_markers(ByteSource& input, int64_t length, const Chunk& chunk, const SustainLoop& loop, AiffLoop& found) {
  uint8_t count_bytes[2];
  if (!read_body(input, length, chunk, 0, count_bytes, 2)) return false;
  const int32_t count = be16_at(count_bytes);
  int64_t at = 2;
  bool have_begin = false;
  bool have_end = false;
  for (int32_t m = 0; m < count; ++m) {
    uint8_t marker[kMarkerFixedBytes + 1];
    if (!read_body(input, length, chunk, at, marker, sizeof marker)) return false;
    const int32_t id = be16_at(marker);
    const uint32_t position = be32_at(marker + 2);
    const int64_t name_bytes = 1 + int64_t{marker[kMarkerFixedBytes]};
    at += kMarkerFixedBytes + name_bytes + (name_bytes & 1);
    if (id == loop.begin_id && !have_begin) {
      found.begin = position;
      have_begin = true;
    }
    if (id == loop.end_id && !have_end) {
      found.end = position;
      have_end = true;
    }
  }
  return have_begin && have_end;
}

// A sustain loop goes with the sound only when both its markers are found
// and it lies inside the sound; any other loop is passed over.
AiffLoop loop_of(ByteSource& input, int64_t length, const Chunk* inst, const Chunk* mark, int64_t frames) {
  AiffLoop loop;
  SustainLoop sustain;
  if (inst == nullptr || mark == nullptr || !read_inst(input, length, *inst, sustain)) return {};
  if (sustain.mode != kLoopForward && sustain.mode != kLoopForwardBackward) return {};
  if (!find_markers(input, length, *mark, sustain, loop)) return {};
  if (!(loop.begin < loop.end) || loop.end > frames) return {};
  loop.present = true;
  loop.alternating = sustain.mode == kLoopForwardBackward;
  return loop;
}

void reverse_each(uint8_t* bytes, int64_t count, int32_t width) {
  for (int64_t i = 0; i + width <= count; i += width) std::reverse(bytes + i, bytes + i + width);
}

}  // namespace

bool pcm_aiff_file(ByteSource& input) {
  const int32_t type = form_type(input);
  bool pcm = false;
  if (type == kAiffType || type == kAifcType) {
    ChunkWalk walk{input, input.size()};
    bool ssnd = false;
    bool apcm = false;
    Chunk chunk;
    while (walk.next(chunk)) {
      ssnd = ssnd || chunk.tag == kSsndMark;
      apcm = apcm || chunk.tag == kApcmMark;
    }
    pcm = ssnd && !apcm;
  }
  input.clear_error();
  input.seek(0);
  return pcm;
}

const char* read_aiff_pcm(ByteSource& input, AiffPcmFormat& format) {
  const int64_t length = input.size();
  const int32_t type = form_type(input);
  if (type == 0) return kNoForm;
  if (type != kAiffType && type != kAifcType) return kNoAiffType;
  format = AiffPcmFormat{};
  format.aifc = type == kAifcType;
  ChunkWalk walk{input, length};
  Chunk chunk;
  Chunk comm;
  Chunk ssnd;
  Chunk inst;
  Chunk mark;
  // The first of each kind counts.
  while (walk.next(chunk)) {
    Chunk* slot = chunk.tag == kCommMark ? &comm
                  : chunk.tag == kSsndMark ? &ssnd
                  : chunk.tag == kInstMark ? &inst
                  : chunk.tag == kMarkMark ? &mark
                                           : nullptr;
    if (slot != nullptr && slot->tag == 0) *slot = chunk;
  }
  if (comm.tag == 0) return kNoComm;
  if (const char* failure = read_comm(input, length, comm, format)) return failure;
  if (ssnd.tag == 0) return kNoSsnd;
  int64_t bytes = 0;
  if (const char* failure = read_ssnd(input, length, ssnd, format.data_start, bytes)) return failure;
  bytes = std::min(bytes, kLargestDataBytes);
  format.data_bytes = bytes - bytes % format.frame_bytes();
  format.loop = loop_of(input, length, inst.tag != 0 ? &inst : nullptr, mark.tag != 0 ? &mark : nullptr,
                        format.frames());
  input.clear_error();
  return nullptr;
}

void aiff_samples_to_wave(uint8_t* bytes, int64_t count, const AiffPcmFormat& format) {
  if (format.samples == AiffSamples::Unsigned8) return;
  if (format.sample_bytes == 1 && format.samples != AiffSamples::FloatBig) {
    for (int64_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + 128);
    return;
  }
  if (format.samples == AiffSamples::SignedLittle) return;
  if (format.sample_bytes == 2) {
    for (int64_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
    return;
  }
  reverse_each(bytes, count, format.sample_bytes);
}

const char* aiff_form_words(const AiffPcmFormat& format, char* into) {
  if (!format.aifc) return "AIFF";
  const auto c = static_cast<uint32_t>(format.compression);
  std::snprintf(into, 16, "AIFC (%c%c%c%c)", static_cast<char>(c >> 24), static_cast<char>(c >> 16),
                static_cast<char>(c >> 8), static_cast<char>(c));
  return into;
}

}  // namespace kestrel
