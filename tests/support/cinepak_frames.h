// Cinepak frames for tests: built by hand, chunk by chunk (the forms ffmpeg's
// encoder never writes, and damaged ones), or made by ffmpeg's encoder; put in
// a FILM movie in any frame form; and decoded by ffmpeg into rgb24 pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/film_writer.h"
#include "support/process.h"

namespace kestrel::test {

// Chunk ids: codebooks (bit 0 selective, bit 1 V1, bit 2 greyscale) and vectors.
inline constexpr uint8_t kV4Colour = 0x20;
inline constexpr uint8_t kV4ColourSelective = 0x21;
inline constexpr uint8_t kV1Colour = 0x22;
inline constexpr uint8_t kV1ColourSelective = 0x23;
inline constexpr uint8_t kV4Grey = 0x24;
inline constexpr uint8_t kV4GreySelective = 0x25;
inline constexpr uint8_t kV1Grey = 0x26;
inline constexpr uint8_t kV1GreySelective = 0x27;
inline constexpr uint8_t kVectorsFlagged = 0x30;  // a V4 flag per block
inline constexpr uint8_t kVectorsInter = 0x31;    // an update flag, then a V4 flag, per block
inline constexpr uint8_t kVectorsV1 = 0x32;       // V1 indexes alone
inline constexpr uint8_t kKeyStrip = 0x10;
inline constexpr uint8_t kInterStrip = 0x11;
inline constexpr uint8_t kOwnCodebooks = 0x01;  // frame flag: strips keep their own codebooks

struct CinepakChunk {
  uint8_t id = 0;
  Bytes data;
  int32_t size = -1;  // the size field; -1: header and data
};

struct CinepakStrip {
  uint8_t id = kKeyStrip;
  uint16_t top = 0;  // 0: below the strip above, `bottom` then being the strip's height
  uint16_t left = 0;
  uint16_t bottom = 0;
  uint16_t right = 0;
  std::vector<CinepakChunk> chunks;
  int32_t size = -1;  // the size field; -1: header and chunks
};

struct CinepakFrame {
  uint8_t flags = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<CinepakStrip> strips;
  int32_t strip_count = -1;  // the strip count field; -1: the strips given

  // The frame in standard form (its length in its size field).
  Bytes build() const;
};

// Codebook and vector chunk data, written as the bits and bytes they hold.
struct CinepakBits {
  Bytes bytes;
  CinepakBits& flags(uint32_t word);
  CinepakBits& colour(uint8_t y0, uint8_t y1, uint8_t y2, uint8_t y3, int8_t u, int8_t v);
  CinepakBits& grey(uint8_t y0, uint8_t y1, uint8_t y2, uint8_t y3);
  CinepakBits& index(uint8_t i);
  CinepakBits& indexes(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
};

// One block of a vector chunk: kept (inter chunks only), one V1 index, or
// four V4 indexes.
struct CinepakBlock {
  enum Kind { Skip, V1, V4 } kind = V1;
  uint8_t index[4] = {};
};
inline CinepakBlock skip_block() { return {CinepakBlock::Skip, {}}; }
inline CinepakBlock v1_block(uint8_t i) { return {CinepakBlock::V1, {i}}; }
inline CinepakBlock v4_block(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {CinepakBlock::V4, {a, b, c, d}}; }

// The data of a vector chunk of the given id holding the blocks, each flag
// word placed where a decoder comes to need it.
Bytes cinepak_vectors(uint8_t id, const std::vector<CinepakBlock>& blocks);

// The data of a selective codebook update: entry `i` (4 or 6 bytes) is sent
// when entries[i] is not empty; flag words up to the last entry sent.
Bytes cinepak_selective(const std::vector<Bytes>& entries);

// A standard frame in the given form: Saturn frames get two extra bytes (or
// FE 00 00 06 00 00) behind the frame header and keep a size field that is
// not their length.
Bytes frame_of_form(const Bytes& standard_frame, CinepakForm form);

// A FILM movie of the frames (each in the form it has), 10 a second, the
// first a key frame.
Bytes cinepak_film(const std::vector<Bytes>& frames, int32_t width, int32_t height);

// ffmpeg's rgb24 pictures of the movie's video, one per frame stored (no
// frame-rate conversion).
struct FfmpegPictures {
  ProcessResult run;
  std::vector<Bytes> pictures;
  size_t left_over = 0;  // bytes of a last, partial picture
};
FfmpegPictures ffmpeg_rgb_pictures(const std::string& movie, int32_t width, int32_t height,
                                   const std::string& scratch_dir);

// Frames of ffmpeg's Cinepak encoder (standard form) from a lavfi source,
// through an AVI; `options` go before the output ("-max_strips 8", "-g 5",
// "-pix_fmt gray", ...).
struct EncodedFrames {
  ProcessResult run;
  std::vector<Bytes> frames;
};
EncodedFrames ffmpeg_cinepak_frames(const std::string& lavfi_source, const std::vector<std::string>& options,
                                    const std::string& scratch_dir);

// Pieces of hand-built frames, repeatable from their seed: colour entries
// with chroma over its whole range (extremes, odd negatives, so that rounding
// and clamping show), greyscale entries, a selective update sending the given
// entries, `count` blocks choosing among the given entries (V1 and V4 blocks,
// and kept ones when `skips`), the entries 0..count-1.
Bytes colour_entries(int32_t count, uint32_t seed);
Bytes grey_entries(int32_t count, uint32_t seed);
Bytes selective_update(const std::vector<uint8_t>& indexes, bool grey, uint32_t seed);
std::vector<CinepakBlock> random_blocks(int32_t count, uint32_t seed, const std::vector<uint8_t>& v1,
                                        const std::vector<uint8_t>& v4, bool skips);
std::vector<uint8_t> first_entries(int32_t count);
std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
CinepakChunk cinepak_chunk(uint8_t id, Bytes data);
CinepakChunk vector_chunk(uint8_t id, const std::vector<CinepakBlock>& blocks);
CinepakStrip cinepak_strip(uint8_t id, uint16_t top, uint16_t bottom, std::vector<CinepakChunk> chunks,
                           uint16_t left = 0, uint16_t right = 24);

// A hand-built movie: its frames (standard form), the picture size of the
// FILM header and which frames decode whole.
struct HandBuilt {
  std::string name;
  int32_t width;
  int32_t height;
  std::vector<CinepakFrame> frames;
  std::vector<bool> whole;
};

// Codebooks of every kind, full and selective, colour and greyscale; the
// three vector chunks; strips placed below the one above (top 0) and at
// their own rows, and narrower than the picture; codebooks passed from strip
// to strip or kept by each strip from frame to frame; a chunk of unknown id,
// and chunks after the vectors, which are not part of the picture. 24x20
// pixels coded, 22x18 shown. Every frame whole.
HandBuilt every_chunk_kind();
// Entries used before any was sent show black, and so do entries beyond
// those sent; such frames are damaged, the rest of them decoded.
HandBuilt entries_never_sent();

}  // namespace kestrel::test
