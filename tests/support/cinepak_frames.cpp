/*
 * Builds Cinepak test frames byte by byte and gets others from ffmpeg. CinepakFrame::build
 * assembles a frame from its strips and chunks, filling in each size field left at -1 from what
 * follows it. CinepakBits, cinepak_vectors and cinepak_selective write chunk data, and the seeded
 * helpers fill codebooks and blocks so that each run gives the same bytes. frame_of_form and
 * cinepak_film turn standard frames into other forms and into a FILM movie. The two ffmpeg
 * functions run ffmpeg in a scratch directory, either encoding Cinepak through an AVI or decoding
 * a movie into rgb24 pictures.
 */
#include "support/cinepak_frames.h"

#include <algorithm>
#include <stdexcept>

#include "support/avi_reader.h"

namespace kestrel::test {

namespace {

// Flags byte, 24-bit size, width, height and strip count: 1 + 3 + 2 + 2 + 2 bytes.
constexpr size_t kFrameHeader = 10;
// Id byte, 24-bit size, then top, left, bottom and right as 16-bit fields: 1 + 3 + 8 bytes.
constexpr size_t kStripHeader = 12;
// Id byte and 24-bit size.
constexpr size_t kChunkHeader = 4;
constexpr int32_t kTicksPerFrame = 60;  // of the FILM's 600 a second

// Writes the low 24 bits big-endian, so 0x012345 becomes 01 23 45; higher bits are dropped.
void put_be24(ByteWriter& w, size_t value) {
  w.u8(static_cast<uint32_t>(value >> 16) & 0xFF).be16(static_cast<uint32_t>(value) & 0xFFFF);
}

// A repeatable run of numbers for entries and indexes.
struct Numbers {
  // A linear congruential step; next() returns bits 16..23 of the new state, so equal seeds give
  // equal runs.
  uint32_t state;
  uint8_t next() {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  }
  // Takes the remainder of one 0..255 draw, so results stay below both `bound` and 256.
  uint8_t below(uint32_t bound) { return static_cast<uint8_t>(next() % bound); }
};

}  // namespace

// Builds the innermost data first, because each strip's size field needs its chunks' total length
// and the frame's needs the strips' total.
Bytes CinepakFrame::build() const {
  ByteWriter body;
  for (const CinepakStrip& strip : strips) {
    ByteWriter chunks;
    for (const CinepakChunk& chunk : strip.chunks) {
      chunks.u8(chunk.id);
      // An explicit size goes into the field unchanged while the data keeps its real length, which
      // lets tests write fields that do not match their contents.
      put_be24(chunks, chunk.size >= 0 ? static_cast<size_t>(chunk.size) : kChunkHeader + chunk.data.size());
      chunks.raw(chunk.data);
    }
    body.u8(strip.id);
    put_be24(body, strip.size >= 0 ? static_cast<size_t>(strip.size) : kStripHeader + chunks.size());
    // Fields are written in the order top, left, bottom, right, while cinepak_strip takes bottom
    // before left.
    body.be16(strip.top).be16(strip.left).be16(strip.bottom).be16(strip.right).raw(chunks.bytes);
  }
  ByteWriter frame;
  frame.u8(flags);
  // The frame's size field always counts the real length; only the strip count can be overridden.
  put_be24(frame, kFrameHeader + body.size());
  frame.be16(width).be16(height);
  frame.be16(static_cast<uint32_t>(strip_count >= 0 ? strip_count : static_cast<int32_t>(strips.size())));
  frame.raw(body.bytes);
  return frame.bytes;
}

// Appends the word big-endian, most significant byte first.
CinepakBits& CinepakBits::flags(uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  return *this;
}

CinepakBits& CinepakBits::colour(uint8_t y0, uint8_t y1, uint8_t y2, uint8_t y3, int8_t u, int8_t v) {
  bytes.insert(bytes.end(), {y0, y1, y2, y3, static_cast<uint8_t>(u), static_cast<uint8_t>(v)});
  return *this;
}

CinepakBits& CinepakBits::grey(uint8_t y0, uint8_t y1, uint8_t y2, uint8_t y3) {
  bytes.insert(bytes.end(), {y0, y1, y2, y3});
  return *this;
}

CinepakBits& CinepakBits::index(uint8_t i) {
  bytes.push_back(i);
  return *this;
}

CinepakBits& CinepakBits::indexes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  bytes.insert(bytes.end(), {a, b, c, d});
  return *this;
}

// Each flag word is reserved, as four zero bytes, at the moment its first bit is needed, so it
// sits directly before the indexes of the blocks it governs. Example: an inter chunk holding Skip,
// V1(5) and V4(1,2,3,4) sets the bits 0, 1 0, 1 1 and gives 58 00 00 00 05 01 02 03 04.
Bytes cinepak_vectors(uint8_t id, const std::vector<CinepakBlock>& blocks) {
  Bytes out;
  size_t word_at = 0;
  // Starting at 32 makes the first bit reserve a word; an empty block list gives empty data, and a
  // V1-only chunk never reserves one.
  int32_t used = 32;  // bits of the current flag word taken
  auto bit = [&](bool set) {
    if (used == 32) {
      word_at = out.size();
      out.insert(out.end(), 4, 0);
      used = 0;
    }
    // Bits fill each word from the most significant bit of its first byte.
    if (set) out[word_at + static_cast<size_t>(used / 8)] |= static_cast<uint8_t>(0x80 >> (used % 8));
    ++used;
  };
  for (const CinepakBlock& block : blocks) {
    // Only inter chunks carry an update flag, and a kept block has nothing after it.
    if (id == kVectorsInter) bit(block.kind != CinepakBlock::Skip);
    if (block.kind == CinepakBlock::Skip) continue;
    if (id != kVectorsV1) bit(block.kind == CinepakBlock::V4);
    // The index count follows the block's kind, not the chunk id, so a V4 block in a V1-only chunk
    // still writes four indexes.
    const size_t count = block.kind == CinepakBlock::V4 ? 4 : 1;
    out.insert(out.end(), block.index, block.index + count);
  }
  return out;
}

// Flag words cover groups of 32 entries, up to the last entry that is not empty. For entries 1, 5,
// 31 and 200 this gives seven words: 0x44000001, five zero words, then 0x00800000, each followed
// by the entries it flags.
Bytes cinepak_selective(const std::vector<Bytes>& entries) {
  size_t last = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].empty()) last = i + 1;
  Bytes out;
  for (size_t first = 0; first < last; first += 32) {
    uint32_t word = 0;
    Bytes sent;
    for (size_t i = first; i < first + 32 && i < entries.size(); ++i) {
      if (entries[i].empty()) continue;
      word |= 0x80000000u >> (i - first);
      sent.insert(sent.end(), entries[i].begin(), entries[i].end());
    }
    // A group with nothing sent still writes its zero word, since a decoder reads one word per
    // group.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(word >> shift));
    out.insert(out.end(), sent.begin(), sent.end());
  }
  return out;
}

Bytes frame_of_form(const Bytes& standard_frame, CinepakForm form) {
  if (standard_frame.size() < kFrameHeader) throw std::invalid_argument("not a Cinepak frame");
  if (form == CinepakForm::Standard) return standard_frame;
  // The header is copied unchanged, so its size field still counts the standard length, and two
  // zero bytes are inserted after the header before frame_in_form receives the frame.
  Bytes saturn(standard_frame.size() + 2, 0);
  std::copy(standard_frame.begin(), standard_frame.begin() + kFrameHeader, saturn.begin());
  std::copy(standard_frame.begin() + kFrameHeader, standard_frame.end(), saturn.begin() + kFrameHeader + 2);
  return frame_in_form(saturn, form);
}

Bytes cinepak_film(const std::vector<Bytes>& frames, int32_t width, int32_t height) {
  FilmRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  // Each frame lasts 60 ticks, and only the first is passed as a key frame.
  for (size_t i = 0; i < frames.size(); ++i) recipe.video(frames[i], kTicksPerFrame, i == 0);
  return recipe.build();
}

FfmpegPictures ffmpeg_rgb_pictures(const std::string& movie, int32_t width, int32_t height,
                                   const std::string& scratch_dir) {
  const std::string raw = scratch_dir + "/ffmpeg_pictures.rgb";
  FfmpegPictures out;
  // -fps_mode passthrough keeps one picture per stored frame, and -y overwrites any output left by
  // an earlier run in the same scratch directory.
  out.run = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", movie, "-map", "0:v:0", "-fps_mode",
                         "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
  // On failure, the run result is returned with no pictures.
  if (out.run.status != 0) return out;
  const Bytes all = read_file(raw);
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  size_t at = 0;
  // Slices the file into pictures of width*height*3 bytes; at 24x20, a 3000-byte file gives two
  // 1440-byte pictures with 120 bytes left over.
  for (; at + size <= all.size(); at += size)
    out.pictures.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                              all.begin() + static_cast<std::ptrdiff_t>(at + size));
  out.left_over = all.size() - at;
  return out;
}

EncodedFrames ffmpeg_cinepak_frames(const std::string& lavfi_source, const std::vector<std::string>& options,
                                    const std::string& scratch_dir) {
  const std::string avi = scratch_dir + "/ffmpeg_cinepak.avi";
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi_source};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-c:v", "cinepak", "-f", "avi", avi});
  EncodedFrames out;
  out.run = run_program(argv, 120);
  // A failed ffmpeg run returns its result, but an AVI that does not parse throws.
  if (out.run.status != 0) return out;
  const AviFile file = read_avi(read_file(avi));
  if (!file.error.empty()) throw std::runtime_error("ffmpeg's AVI does not parse: " + file.error);
  // Only direct children of movi tagged 00dc are kept, each one a frame of stream 0.
  for (const Chunk& chunk : file.movi.children)
    if (chunk.code == "00dc") out.frames.push_back(chunk.data);
  return out;
}

Bytes colour_entries(int32_t count, uint32_t seed) {
  Numbers n{seed};
  CinepakBits bits;
  for (int32_t i = 0; i < count; ++i)
    bits.colour(n.next(), n.next(), n.next(), n.next(), static_cast<int8_t>(n.next()), static_cast<int8_t>(n.next()));
  return bits.bytes;
}

Bytes grey_entries(int32_t count, uint32_t seed) {
  Numbers n{seed};
  CinepakBits bits;
  for (int32_t i = 0; i < count; ++i) bits.grey(n.next(), n.next(), n.next(), n.next());
  return bits.bytes;
}

Bytes selective_update(const std::vector<uint8_t>& indexes, bool grey, uint32_t seed) {
  // Entries are indexed by value, so every uint8_t index is in range; when an index repeats, its
  // later entry replaces the earlier one.
  std::vector<Bytes> entries(256);
  for (size_t i = 0; i < indexes.size(); ++i)
    entries[indexes[i]] =
        grey ? grey_entries(1, seed + static_cast<uint32_t>(i)) : colour_entries(1, seed + static_cast<uint32_t>(i));
  return cinepak_selective(entries);
}

std::vector<CinepakBlock> random_blocks(int32_t count, uint32_t seed, const std::vector<uint8_t>& v1,
                                        const std::vector<uint8_t>& v4, bool skips) {
  Numbers n{seed};
  std::vector<CinepakBlock> out;
  for (int32_t i = 0; i < count; ++i) {
    // Kind 0 is V1, 1 is V4 and 2 is a skip, which can only be drawn when `skips` is set.
    uint8_t kind = n.below(skips ? 3 : 2);
    // Falls back to the other kind when its entry list is empty.
    if (kind == 1 && v4.empty()) kind = 0;
    if (kind == 0 && v1.empty()) kind = 1;
    if (kind == 2) {
      out.push_back(skip_block());
    } else if (kind == 0) {
      out.push_back(v1_block(v1[n.below(static_cast<uint32_t>(v1.size()))]));
    } else {
      const auto pick = [&] { return v4[n.below(static_cast<uint32_t>(v4.size()))]; };
      const uint8_t a = pick(), b = pick(), c = pick(), d = pick();
      out.push_back(v4_block(a, b, c, d));
    }
  }
  return out;
}

std::vector<uint8_t> first_entries(int32_t count) {
  std::vector<uint8_t> out;
  // Values wrap past 255 because of the uint8_t cast.
  for (int32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The -1 size makes build() compute the field.
CinepakChunk cinepak_chunk(uint8_t id, Bytes data) { return CinepakChunk{id, std::move(data), -1}; }
CinepakChunk vector_chunk(uint8_t id, const std::vector<CinepakBlock>& blocks) {
  return cinepak_chunk(id, cinepak_vectors(id, blocks));
}

CinepakStrip cinepak_strip(uint8_t id, uint16_t top, uint16_t bottom, std::vector<CinepakChunk> chunks, uint16_t left,
                           uint16_t right) {
  return CinepakStrip{id, top, left, bottom, right, std::move(chunks), -1};
}

HandBuilt every_chunk_kind() {
  // The FILM header gives 22x18, while every frame codes 24x20: blocks are 4x4, so a full-width
  // strip of 8 rows holds 12 blocks and one of 12 rows holds 18.
  HandBuilt movie{"every chunk kind", 22, 18, {}, {}};
  const auto v4_sent = first_entries(40);
  const auto v1_sent = first_entries(30);
  // With flags 0, the second strip, stacked below the first, reaches V1 entries 31 and 200 through
  // its own selective update and the rest through the codebook passed from the first strip.
  movie.frames.push_back(CinepakFrame{
      0,
      24,
      20,
      {cinepak_strip(kKeyStrip, 0, 8,
                     {cinepak_chunk(kV4Colour, colour_entries(40, 1)), cinepak_chunk(kV1Colour, colour_entries(30, 2)),
                      vector_chunk(kVectorsFlagged, random_blocks(12, 3, v1_sent, v4_sent, false))}),
       cinepak_strip(kKeyStrip, 0, 12,
                     {cinepak_chunk(kV1ColourSelective, selective_update({1, 5, 31, 200}, false, 4)),
                      vector_chunk(kVectorsV1, random_blocks(18, 5, joined(v1_sent, {31, 200}), {}, false))})},
      -1});
  // With kOwnCodebooks, the second strip sits at rows 8..20 by its own top. It replaces V1 entries
  // 0..9 with grey ones and still uses 31 and 200, which only frame 1's second strip sent.
  movie.frames.push_back(CinepakFrame{
      kOwnCodebooks,
      24,
      20,
      {cinepak_strip(kInterStrip, 0, 8,
                     {cinepak_chunk(kV4GreySelective, selective_update({0, 3, 39, 100}, true, 6)),
                      vector_chunk(kVectorsInter, random_blocks(12, 7, v1_sent, joined(v4_sent, {100}), true))}),
       cinepak_strip(
           kInterStrip, 8, 20,
           {cinepak_chunk(kV1Grey, grey_entries(10, 8)),
            vector_chunk(kVectorsInter, random_blocks(18, 9, joined(first_entries(10), {31, 200}), v4_sent, true))})},
      -1});
  // Covers V4 entries 0..39 and 100 sent before, plus 45, 64, 130 and 255 from this frame's
  // selective update.
  const auto v4_spread = joined(joined(v4_sent, {100}), {45, 64, 130, 255});
  movie.frames.push_back(CinepakFrame{
      0,
      24,
      20,
      {cinepak_strip(kInterStrip, 0, 8,
                     {cinepak_chunk(kV4ColourSelective, selective_update({7, 45, 64, 130, 255}, false, 10)),
                      vector_chunk(kVectorsInter, random_blocks(12, 11, v1_sent, v4_spread, true))}),
       cinepak_strip(kInterStrip, 0, 12,
                     {vector_chunk(kVectorsInter, random_blocks(18, 12, v1_sent, v4_spread, true))})},
      -1});
  // One 20-row strip of 30 blocks. An unknown 0x40 chunk comes first and a V4 colour chunk comes
  // after the vectors, while the full 256-entry codebooks let blocks pick any index.
  movie.frames.push_back(CinepakFrame{
      0,
      24,
      20,
      {cinepak_strip(
          kKeyStrip, 0, 20,
          {cinepak_chunk(0x40, Bytes{1, 2, 3}), cinepak_chunk(kV4Grey, grey_entries(256, 13)),
           cinepak_chunk(kV1Colour, colour_entries(256, 14)),
           vector_chunk(kVectorsFlagged, random_blocks(30, 15, first_entries(256), first_entries(256), false)),
           cinepak_chunk(kV4Colour, colour_entries(10, 16))})},
      -1});
  movie.frames.push_back(CinepakFrame{
      0,
      24,
      20,
      {cinepak_strip(kInterStrip, 0, 20,
                     {vector_chunk(kVectorsInter, random_blocks(30, 17, first_entries(10), first_entries(10), true))})},
      -1});
  // The strips are narrower than the picture: the first covers columns 8..24 and the second
  // columns 0..16.
  movie.frames.push_back(CinepakFrame{
      0,
      24,
      20,
      {cinepak_strip(kInterStrip, 0, 8,
                     {vector_chunk(kVectorsInter, random_blocks(4, 18, first_entries(10), first_entries(10), true))}, 8,
                     24),
       cinepak_strip(
           kKeyStrip, 0, 12,
           {vector_chunk(kVectorsFlagged, random_blocks(12, 19, first_entries(10), first_entries(10), false))}, 0, 16)},
      -1});
  movie.whole.assign(movie.frames.size(), true);
  return movie;
}

HandBuilt entries_never_sent() {
  HandBuilt movie{"entries never sent", 24, 20, {}, {}};
  // Own codebooks: the second strip is sent no entries yet uses V1 entries 0..4.
  movie.frames.push_back(CinepakFrame{
      kOwnCodebooks,
      24,
      20,
      {cinepak_strip(
           kKeyStrip, 0, 8,
           {cinepak_chunk(kV4Colour, colour_entries(10, 21)), cinepak_chunk(kV1Colour, colour_entries(10, 22)),
            vector_chunk(kVectorsFlagged, random_blocks(12, 23, first_entries(10), first_entries(10), false))}),
       cinepak_strip(kKeyStrip, 0, 12, {vector_chunk(kVectorsV1, random_blocks(18, 24, first_entries(5), {}, false))})},
      -1});
  // The first strip kept only 10 V1 entries from frame 1 but uses entry 100 as well as 3.
  movie.frames.push_back(CinepakFrame{
      kOwnCodebooks,
      24,
      20,
      {cinepak_strip(kInterStrip, 0, 8,
                     {vector_chunk(kVectorsInter, random_blocks(12, 25, {3, 100}, first_entries(10), true))}),
       cinepak_strip(kInterStrip, 0, 12,
                     {cinepak_chunk(kV1Colour, colour_entries(5, 26)),
                      vector_chunk(kVectorsV1, random_blocks(18, 27, first_entries(5), {}, false))})},
      -1});
  // Flags 0 pass the first strip's codebooks on, and every index used is below 10.
  movie.frames.push_back(CinepakFrame{
      0,
      24,
      20,
      {cinepak_strip(kInterStrip, 0, 8,
                     {vector_chunk(kVectorsInter, random_blocks(12, 28, first_entries(10), first_entries(10), true))}),
       cinepak_strip(kInterStrip, 0, 12,
                     {vector_chunk(kVectorsV1, random_blocks(18, 29, first_entries(10), {}, false))})},
      -1});
  // Only the last frame decodes whole.
  movie.whole = {false, false, true};
  return movie;
}

}  // namespace kestrel::test
