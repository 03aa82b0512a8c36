/*
 * Assembles AIFF and AIFC files from an AiffRecipe. Each tag in the recipe's order becomes one
 * chunk built by its own body function, sized from the body unless a size override is set, and
 * padded to even length. All the chunks are wrapped in a FORM chunk. It also encodes rates as
 * 80-bit extended numbers and runs ffmpeg to decode a file into raw samples for comparison.
 */
#include "support/aiff_writer.h"

#include <cmath>

#include "support/players.h"
#include "support/process.h"

namespace kestrel::test {

namespace {

// Exponent bias of the 80-bit extended format.
constexpr int32_t kExtendedBias = 16383;

void chunk(ByteWriter& w, const char* tag, const Bytes& body, int64_t size = -1) {
  // A size override changes only the size field, not the body written, so a chunk's declared size
  // can disagree with its bytes.
  w.tag(tag).be32(static_cast<uint32_t>(size >= 0 ? size : static_cast<int64_t>(body.size()))).raw(body);
  // The pad byte is not counted in the size field.
  if (body.size() % 2 != 0) w.u8(0);
}

Bytes comm_body(const AiffRecipe& s) {
  const int32_t frame = s.channels * ((s.bits + 7) / 8);
  // By default the count is the whole frames in `samples`: 16-bit stereo has 4-byte frames, so 10
  // bytes give 2 frames; a zero frame size gives 0.
  const int64_t frames = s.frames >= 0 ? s.frames : (frame > 0 ? static_cast<int64_t>(s.samples.size()) / frame : 0);
  ByteWriter w;
  w.be16(static_cast<uint32_t>(s.channels)).be32(static_cast<uint32_t>(frames)).be16(static_cast<uint32_t>(s.bits));
  w.raw(s.rate_bytes ? *s.rate_bytes : aiff_extended(s.rate));
  if (s.aifc) w.tag(s.compression.c_str()).u8(0).u8(0);  // an empty name, padded
  return w.bytes;
}

Bytes ssnd_body(const AiffRecipe& s) {
  ByteWriter w;
  // Writes the offset, a block size of 0, then `offset` zero bytes ahead of the samples.
  w.be32(s.ssnd_offset).be32(0).zeros(s.ssnd_offset).raw(s.samples);
  return w.bytes;
}

Bytes mark_body(const AiffRecipe& s) {
  ByteWriter w;
  w.be16(static_cast<uint32_t>(s.markers.size()));
  for (const AiffMarker& m : s.markers) {
    w.be16(m.id).be32(m.position).u8(static_cast<uint32_t>(m.name.size()));
    for (const char c : m.name) w.u8(static_cast<uint8_t>(c));
    // The count byte plus the name must come to an even length, so an even-length name gets one
    // pad byte.
    if (m.name.size() % 2 == 0) w.u8(0);  // the counted name is padded to even
  }
  return w.bytes;
}

Bytes inst_body(const AiffSustain& loop) {
  ByteWriter w;
  w.u8(60).u8(0).u8(0).u8(127).u8(1).u8(127).be16(0);  // notes, velocities, gain
  w.be16(loop.mode).be16(loop.begin_id).be16(loop.end_id);
  w.be16(0).be16(0).be16(0);  // release loop: none
  return w.bytes;
}

}  // namespace

Bytes aiff_extended(double value) {
  ByteWriter w;
  // Zero, negative values and NaN all give ten zero bytes.
  if (!(value > 0)) return w.zeros(10).bytes;
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);  // value = mantissa x 2^exponent, 0.5 <= mantissa < 1
  // Scaling the mantissa by 2^64 sets its top bit, the explicit integer bit of the extended
  // format. For 22050, frexp gives 0.6729 × 2^15, so the stored exponent is 16383 + 15 - 1 =
  // 16397.
  const auto bits = static_cast<uint64_t>(std::ldexp(mantissa, 64));
  w.be16(static_cast<uint32_t>(kExtendedBias + exponent - 1));
  w.be32(static_cast<uint32_t>(bits >> 32)).be32(static_cast<uint32_t>(bits));
  return w.bytes;
}

Bytes AiffRecipe::build() const {
  ByteWriter body;
  body.tag(aifc ? "AIFC" : "AIFF");
  for (const std::string& tag : order) {
    if (tag == "COMM") {
      chunk(body, "COMM", comm_body(*this), comm_size);
    } else if (tag == "SSND") {
      chunk(body, "SSND", ssnd_body(*this), ssnd_size);
    } else if (tag == "MARK") {
      chunk(body, "MARK", mark_body(*this));
    } else if (tag == "INST") {
      chunk(body, "INST", inst_body(sustain.value_or(AiffSustain{})));
    } else {
      // Any other tag gets a body of other_bytes bytes, each 0x55.
      Bytes other(other_bytes, 0x55);
      chunk(body, tag.c_str(), other);
    }
  }
  ByteWriter file;
  // The FORM size counts the form type and every chunk, including pad bytes.
  file.tag("FORM").be32(static_cast<uint32_t>(body.size())).raw(body.bytes);
  return file.bytes;
}

Bytes ffmpeg_samples(const std::string& file, const std::string& format, const std::string& scratch) {
  const ProcessResult run = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-map", "0:a:0", "-c:a",
                                         "pcm_" + format, "-f", format, scratch},
                                        kPlayerTimeoutSeconds);
  // A non-zero exit status gives an empty result instead of reading the scratch file.
  return run.status == 0 ? read_file(scratch) : Bytes{};
}

}  // namespace kestrel::test
