#include "cinepak/cinepak_decoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace kestrel {

namespace {

// Frame flags: when set, each strip keeps the codebooks its position had in
// the previous frame; when clear, each strip after the first starts from the
// codebooks the strip above it ended with.
constexpr uint8_t kFrameOwnCodebooks = 0x01;

// A strip: id, 24-bit size (this header included), top, left, bottom, right.
constexpr int32_t kStripHeader = 12;
constexpr int32_t kStripTopAt = 4;
constexpr int32_t kStripLeftAt = 6;
constexpr int32_t kStripBottomAt = 8;
constexpr int32_t kStripRightAt = 10;
// A chunk inside a strip: id, 24-bit size (this header included).
constexpr int32_t kChunkHeader = 4;

// Codebook chunks: bit 0 marks a selective update (a flag word before each 32
// entries says which are sent), bit 2 greyscale entries (4 luma bytes, no
// chroma); 0x20..0x27 without bit 1 are V4, with bit 1 V1.
constexpr uint8_t kV4Codebook = 0x20;
constexpr uint8_t kV1Codebook = 0x22;
constexpr uint8_t kCodebookSelective = 0x01;
constexpr uint8_t kCodebookGrey = 0x04;
constexpr uint8_t kCodebookKinds = 0x27;
constexpr int32_t kColourEntryBytes = 6;  // Y0 Y1 Y2 Y3 U V
constexpr int32_t kGreyEntryBytes = 4;    // Y0 Y1 Y2 Y3

// Vector chunks: with a V1/V4 flag per block, with an update flag before it
// (inter frames; a block not updated keeps its pixels), or V1 indexes alone.
constexpr uint8_t kVectorsFlagged = 0x30;
constexpr uint8_t kVectorsInter = 0x31;
constexpr uint8_t kVectorsV1Only = 0x32;

constexpr int32_t kBlock = 4;  // a vector paints a 4x4 block
constexpr int32_t kFlagWordBytes = 4;
constexpr uint32_t kFirstFlag = 0x80000000u;

int32_t be16(const uint8_t* at) { return at[0] << 8 | at[1]; }
int32_t be24(const uint8_t* at) { return at[0] << 16 | at[1] << 8 | at[2]; }
uint32_t be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | uint32_t{at[3]};
}

uint8_t clamp_byte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }
int32_t signed_byte(uint8_t byte) { return (byte ^ 0x80) - 0x80; }

// The four colours of a codebook entry, R G B each (B G R when `bgr`), in the
// format's integer rule: R = Y + 2V, G = Y - U/2 - V, B = Y + 2U, clamped.
void entry_colours(const uint8_t* entry, bool grey, bool bgr, uint8_t colours[12]) {
  const int32_t u = grey ? 0 : signed_byte(entry[4]);
  const int32_t v = grey ? 0 : signed_byte(entry[5]);
  const int32_t red_at = bgr ? 2 : 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t y = entry[i];
    colours[3 * i + red_at] = clamp_byte(y + 2 * v);
    colours[3 * i + 1] = clamp_byte(y - u / 2 - v);
    colours[3 * i + 2 - red_at] = clamp_byte(y + 2 * u);
  }
}

// A V1 entry paints each of its colours over a 2x2 square of the block.
void store_v1(uint8_t to[CinepakCodebooks::kV1EntryBytes], const uint8_t colours[12]) {
  for (int32_t half = 0; half < 2; ++half) {
    for (int32_t side = 0; side < 2; ++side) {
      const uint8_t* colour = colours + 3 * (2 * half + side);
      uint8_t* pixel = to + 12 * half + 6 * side;
      std::memcpy(pixel, colour, 3);
      std::memcpy(pixel + 3, colour, 3);
    }
  }
}

void mark_sent(uint64_t* sent, int32_t index) { sent[index >> 6] |= uint64_t{1} << (index & 63); }

// The flag bits of a chunk, read a 32-bit word at a time, top bit first.
struct FlagBits {
  uint32_t bits = 0;  // the bits of the word read not yet taken, the next one on top
  int32_t left = 0;   // how many

  // False when the next word is not in the chunk.
  bool next(const uint8_t*& at, const uint8_t* end, bool& flag) {
    if (left == 0) {
      if (end - at < kFlagWordBytes) return false;
      bits = be32(at);
      at += kFlagWordBytes;
      left = 32;
    }
    flag = (bits & kFirstFlag) != 0;
    bits <<= 1;
    --left;
    return true;
  }

  // Takes the clear flags that come next in the word read, at most `most`;
  // returns how many. (Blocks an inter frame keeps come in long runs.)
  int32_t take_clear(int32_t most) {
    const int32_t clear = bits == 0 ? left : std::min(left, std::countl_zero(bits));
    const int32_t taken = std::min(clear, most);
    bits = taken >= 32 ? 0 : bits << taken;
    left -= taken;
    return taken;
  }
};

// Reads a codebook chunk into `books`; false when an entry its flags send is
// cut short. A full update sends the entries from the first on, as many as the
// chunk holds; the rest keep what they had.
bool decode_codebook(CinepakCodebooks& books, uint8_t id, bool bgr, const uint8_t* at, const uint8_t* end) {
  const bool grey = (id & kCodebookGrey) != 0;
  const bool selective = (id & kCodebookSelective) != 0;
  const bool v1 = (id & kCodebookKinds & ~(kCodebookSelective | kCodebookGrey)) == kV1Codebook;
  const int32_t entry_bytes = grey ? kGreyEntryBytes : kColourEntryBytes;
  FlagBits flags;
  for (int32_t index = 0; index < kCinepakCodebookEntries; ++index) {
    if (selective) {
      bool sent = false;
      if (!flags.next(at, end, sent)) return true;
      if (!sent) continue;
      if (end - at < entry_bytes) return false;
    } else if (end - at < entry_bytes) {
      return true;
    }
    uint8_t colours[12];
    entry_colours(at, grey, bgr, colours);
    at += entry_bytes;
    if (v1) {
      store_v1(books.v1[index], colours);
      mark_sent(books.v1_sent, index);
    } else {
      std::memcpy(books.v4[index], colours, sizeof colours);
      mark_sent(books.v4_sent, index);
    }
  }
  return true;
}

// The blocks of one strip: left and right, top and bottom, in pixels.
struct StripBox {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Paints vectors into the picture; blocks that reach past its right or
// bottom edge are painted as far as the picture goes. Blocks a frame does not
// update are copied from the previous picture when that is another one.
struct Painter {
  uint8_t* top;                  // the target's top row
  const uint8_t* previous_top;   // the previous picture's top row; null: the target is the previous picture
  ptrdiff_t step;                // from a row to the one below it
  int32_t width;
  int32_t height;

  static size_t offset(int32_t x) { return static_cast<size_t>(x) * kCinepakBytesPerPixel; }
  uint8_t* at(int32_t x, int32_t y) const { return top + y * step + static_cast<ptrdiff_t>(offset(x)); }

  void v1(int32_t x, int32_t y, const uint8_t* entry) const {
    if (x + kBlock <= width && y + kBlock <= height) {
      uint8_t* to = at(x, y);
      std::memcpy(to, entry, 12);
      std::memcpy(to + step, entry, 12);
      std::memcpy(to + 2 * step, entry + 12, 12);
      std::memcpy(to + 3 * step, entry + 12, 12);
      return;
    }
    uint8_t rows[kBlock][12];
    std::memcpy(rows[0], entry, 12);
    std::memcpy(rows[1], entry, 12);
    std::memcpy(rows[2], entry + 12, 12);
    std::memcpy(rows[3], entry + 12, 12);
    clipped(x, y, rows);
  }

  void v4(int32_t x, int32_t y, const uint8_t* e0, const uint8_t* e1, const uint8_t* e2, const uint8_t* e3) const {
    uint8_t rows[kBlock][12];
    std::memcpy(rows[0], e0, 6);
    std::memcpy(rows[0] + 6, e1, 6);
    std::memcpy(rows[1], e0 + 6, 6);
    std::memcpy(rows[1] + 6, e1 + 6, 6);
    std::memcpy(rows[2], e2, 6);
    std::memcpy(rows[2] + 6, e3, 6);
    std::memcpy(rows[3], e2 + 6, 6);
    std::memcpy(rows[3] + 6, e3 + 6, 6);
    if (x + kBlock <= width && y + kBlock <= height) {
      uint8_t* to = at(x, y);
      for (int32_t r = 0; r < kBlock; ++r) std::memcpy(to + r * step, rows[r], 12);
      return;
    }
    clipped(x, y, rows);
  }

  // Blocks [from_x, to_x) of a block row that the frame leaves as they were:
  // their rows copied in runs, far cheaper than block by block.
  void keep(int32_t from_x, int32_t to_x, int32_t y) const {
    to_x = std::min(to_x, width);
    if (previous_top == nullptr || from_x >= to_x || y >= height) return;
    const ptrdiff_t from_top = y * step + static_cast<ptrdiff_t>(offset(from_x));
    const size_t bytes = offset(to_x - from_x);
    const int32_t lines = std::min(kBlock, height - y);
    for (int32_t r = 0; r < lines; ++r)
      std::memcpy(top + from_top + r * step, previous_top + from_top + r * step, bytes);
  }

  void clipped(int32_t x, int32_t y, const uint8_t rows[kBlock][12]) const {
    if (x >= width || y >= height) return;
    const int32_t columns = std::min(kBlock, width - x);
    const int32_t lines = std::min(kBlock, height - y);
    uint8_t* to = at(x, y);
    for (int32_t r = 0; r < lines; ++r) std::memcpy(to + r * step, rows[r], offset(columns));
  }
};

// Which codebook entries a vector chunk used.
struct Used {
  uint64_t v1[CinepakCodebooks::kSentWords] = {};
  uint64_t v4[CinepakCodebooks::kSentWords] = {};

  bool all_sent(const CinepakCodebooks& books) const {
    for (int32_t i = 0; i < CinepakCodebooks::kSentWords; ++i)
      if ((v1[i] & ~books.v1_sent[i]) != 0 || (v4[i] & ~books.v4_sent[i]) != 0) return false;
    return true;
  }
};

// Paints the blocks of a strip from a vector chunk; false when the chunk ends
// before the strip's last block or uses entries never sent.
bool decode_vectors(const CinepakCodebooks& books, uint8_t id, const StripBox& box, const Painter& paint,
                    const uint8_t* at, const uint8_t* end) {
  const bool inter = id == kVectorsInter;
  const bool v1_only = id == kVectorsV1Only;
  FlagBits flags;
  Used used;
  bool whole = true;
  for (int32_t y = box.top; whole && y < box.bottom; y += kBlock) {
    int32_t kept_from = -1;  // the first of the blocks kept so far in a run
    int32_t x = box.left;
    for (; x < box.right; x += kBlock) {
      if (inter) {
        const int32_t kept = flags.take_clear((box.right - x + kBlock - 1) / kBlock);
        if (kept > 0) {
          if (kept_from < 0) kept_from = x;
          x += (kept - 1) * kBlock;
          continue;
        }
        bool update = true;
        if (!flags.next(at, end, update)) {
          whole = false;
          break;
        }
        if (!update) {
          if (kept_from < 0) kept_from = x;
          continue;
        }
      }
      if (kept_from >= 0) {
        paint.keep(kept_from, x, y);
        kept_from = -1;
      }
      bool v4 = false;
      if (!v1_only && !flags.next(at, end, v4)) {
        whole = false;
        break;
      }
      if (v4) {
        if (end - at < 4) {
          whole = false;
          break;
        }
        for (int32_t i = 0; i < 4; ++i) mark_sent(used.v4, at[i]);
        paint.v4(x, y, books.v4[at[0]], books.v4[at[1]], books.v4[at[2]], books.v4[at[3]]);
        at += 4;
      } else {
        if (at >= end) {
          whole = false;
          break;
        }
        mark_sent(used.v1, at[0]);
        paint.v1(x, y, books.v1[at[0]]);
        at += 1;
      }
    }
    if (kept_from >= 0) paint.keep(kept_from, x, y);
  }
  return whole && used.all_sent(books);
}

// Decodes the chunks of one strip; false when any was damaged or the strip
// has no vectors. Chunks after the vectors are not part of the picture.
bool decode_strip(CinepakCodebooks& books, bool bgr, const StripBox& box, const Painter& paint, const uint8_t* at,
                  const uint8_t* end) {
  bool whole = true;
  while (end - at >= kChunkHeader) {
    const uint8_t id = at[0];
    const int32_t size = be24(at + 1);
    if (size < kChunkHeader) return false;
    const uint8_t* chunk_end = at + size;
    if (size > end - at) {
      chunk_end = end;
      whole = false;
    }
    const uint8_t* data = at + kChunkHeader;
    if ((id & ~kCodebookKinds) == 0 && (id & kV4Codebook) != 0) {
      whole = decode_codebook(books, id, bgr, data, chunk_end) && whole;
    } else if (id == kVectorsFlagged || id == kVectorsInter || id == kVectorsV1Only) {
      return decode_vectors(books, id, box, paint, data, chunk_end) && whole;
    }
    at = chunk_end;
  }
  return false;
}

}  // namespace

CinepakDecoder::CinepakDecoder(int32_t width, int32_t height, CinepakPictureLayout picture_layout)
    : picture_width(std::max(width, 1)),
      picture_height(std::max(height, 1)),
      layout(picture_layout),
      picture(),
      codebooks() {
  const int32_t line = picture_width * kCinepakBytesPerPixel;
  if (layout.row_bytes < line) layout.row_bytes = line;
  picture.resize(static_cast<size_t>(layout.row_bytes) * static_cast<size_t>(picture_height));
  // Strip positions get their codebooks when a frame first has them; never
  // more than this, so that growing never moves them or fails.
  codebooks.reserve(kCinepakMaxStrips);
}

bool CinepakDecoder::decode(const uint8_t* frame, int32_t length, CinepakFrameForm form) {
  return decode_into(frame, length, form, picture.data(), picture.data());
}

// Decodes over `target`, copying the blocks the frame leaves from `previous`
// unless that is the target. `covered` tells whether the frame's strips went
// whole over every row and column of the picture (then every pixel was
// painted or copied).
bool CinepakDecoder::decode_over(const uint8_t* frame, int32_t length, CinepakFrameForm form, uint8_t* target,
                                 const uint8_t* previous, bool& covered) {
  covered = false;
  if (length < form.shortest()) return false;
  const uint8_t* at = frame + form.shortest();
  const uint8_t* end = frame + length;
  const bool own_codebooks = (frame[0] & kFrameOwnCodebooks) != 0;
  int32_t strips = be16(frame + kCinepakFrameHeader - 2);
  bool whole = true;
  if (strips > kCinepakMaxStrips) {
    strips = kCinepakMaxStrips;
    whole = false;
  }
  // Strips may reach into the last partial block row and column.
  const int32_t padded_width = (picture_width + kBlock - 1) / kBlock * kBlock;
  const int32_t padded_height = (picture_height + kBlock - 1) / kBlock * kBlock;
  const ptrdiff_t row_bytes = layout.row_bytes;
  const ptrdiff_t top_row = layout.bottom_up ? row_bytes * (picture_height - 1) : 0;
  const Painter paint{target + top_row, previous == target ? nullptr : previous + top_row,
                      layout.bottom_up ? -row_bytes : row_bytes, picture_width, picture_height};
  int32_t previous_bottom = 0;
  int32_t rows_covered = 0;  // rows 0 up to this one painted by whole strips of the picture's width
  for (int32_t i = 0; i < strips; ++i) {
    if (end - at < kStripHeader) return false;
    const int32_t size = be24(at + 1);
    if (size < kStripHeader) return false;
    StripBox box{be16(at + kStripLeftAt), be16(at + kStripTopAt), be16(at + kStripRightAt), be16(at + kStripBottomAt)};
    // A strip whose top is 0 follows the one above, and its bottom field is its height.
    if (box.top == 0) {
      box.top = previous_bottom;
      box.bottom += previous_bottom;
    }
    if (box.left >= box.right || box.top >= box.bottom || box.right > padded_width || box.bottom > padded_height)
      whole = false;
    const uint8_t* strip_end = at + size;
    if (size > end - at) {
      strip_end = end;
      whole = false;
    }
    if (codebooks.size() <= static_cast<size_t>(i)) codebooks.emplace_back();
    CinepakCodebooks& books = codebooks[static_cast<size_t>(i)];
    if (i > 0 && !own_codebooks) books = codebooks[static_cast<size_t>(i) - 1];
    whole = decode_strip(books, layout.bgr, box, paint, at + kStripHeader, strip_end) && whole;
    if (box.left == 0 && box.right >= picture_width && box.top <= rows_covered)
      rows_covered = std::max(rows_covered, box.bottom);
    previous_bottom = box.bottom;
    at = strip_end;
  }
  covered = whole && rows_covered >= picture_height;
  return whole;
}

bool CinepakDecoder::decode_into(const uint8_t* frame, int32_t length, CinepakFrameForm form, uint8_t* target,
                                 const uint8_t* previous) {
  bool covered = false;
  const bool whole = decode_over(frame, length, form, target, previous, covered);
  if (covered || target == previous) return whole;
  // Some pixels were neither painted nor copied (a damaged frame, or strips
  // that leave part of the picture): the previous picture is copied whole and
  // the frame decoded again over it. The codebooks are the same the second
  // time, since a frame's codebook chunks only set entries to values of
  // their own.
  std::memcpy(target, previous, picture.size());
  return decode_over(frame, length, form, target, target, covered);
}

}  // namespace kestrel
