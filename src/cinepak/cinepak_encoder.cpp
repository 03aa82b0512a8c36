#include "cinepak/cinepak_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cinepak/frame_form.h"
#include "cinepak/vector_quantiser.h"
#include "io/helper_thread.h"

namespace kestrel {

namespace {

constexpr uint8_t kKeyFrameFlags = 0x00;    // each strip starts from the one above's codebooks
constexpr uint8_t kInterFrameFlags = 0x01;  // each strip keeps its own codebooks from the last frame
constexpr int32_t kStripHeaderBytes = 12;
constexpr int32_t kChunkHeaderBytes = 4;
constexpr uint16_t kKeyStrip = 0x1000;
constexpr uint16_t kInterStrip = 0x1100;
constexpr uint16_t kV4Codebook = 0x2000;
constexpr uint16_t kV4CodebookUpdate = 0x2100;  // a flag word for every 32 entries, then the entries flagged
constexpr uint16_t kV1Codebook = 0x2200;
constexpr uint16_t kV1CodebookUpdate = 0x2300;
constexpr uint16_t kKeyVectors = 0x3000;    // a bit per block: V4 (1) or V1 (0)
constexpr uint16_t kInterVectors = 0x3100;  // a bit per block: coded (1) or skipped, then V4 or V1
constexpr int32_t kFlagBits = 32;
constexpr int32_t kBlock = 4;             // blocks are 4x4 pixels
constexpr int32_t kBlockBytes = 48;       // R G B of a block's 16 pixels, rows of 4
constexpr int32_t kBlockRowBytes = 12;
constexpr int32_t kSubBlocks = 4;         // the 2x2 pixel squares of a block, as V4 paints them
constexpr int32_t kEntryBits = 8 * kCinepakVectorSize;
// A V1 entry paints each of its four luminances over four pixels: its error
// is four times its distance.
constexpr float kV1ErrorScale = 4.0f;
// Rounds of k-means. Where blocks mix V1 and V4, a first, shorter training
// picks each block's kind of vector and a second trains each codebook on the
// blocks that chose it.
constexpr int32_t kFreshRounds = 4;
constexpr int32_t kFirstFreshRounds = 2;
constexpr int32_t kFirstRefineRounds = 1;
constexpr int32_t kRefineRounds = 2;
constexpr int32_t kRateSearchSteps = 24;
constexpr double kRateSearchGrowth = 1.5;
constexpr int32_t kSceneSquare = 8;
// A cut: the 8x8 squares' means moved by more than this on average (R, G and
// B summed; 3 x 255 at most).
constexpr int64_t kSceneCutDifference = 60;

enum class Mode : uint8_t { Skip, V1, V4 };
// The error of a mode a block does not try.
constexpr int32_t kNotCandidate = std::numeric_limits<int32_t>::max();

// Bits a block costs in each mode, beyond its share of the codebooks.
struct BlockBits {
  int32_t skip, v1, v4;
};
constexpr BlockBits kKeyBits = {0, 8 + 1, 32 + 1};
constexpr BlockBits kInterBits = {1, 8 + 2, 32 + 2};

// A codebook's changes on one frame, as the chunk that carries them.
struct CodebookUpdate {
  bool whole = true;                          // entries 0..count-1 in order (none: an empty chunk)
  int32_t count = 0;                          // entries sent whole
  bool changed[kCinepakBookEntries] = {};  // or entry by entry
  int32_t bytes() const {
    if (whole) return kChunkHeaderBytes + count * kCinepakVectorSize;
    int32_t last = -1, sent = 0;
    for (int32_t k = 0; k < kCinepakBookEntries; ++k)
      if (changed[k]) last = k, ++sent;
    const int32_t words = (last + kFlagBits) / kFlagBits;
    return kChunkHeaderBytes + words * 4 + sent * kCinepakVectorSize;
  }
};

// Flag bits placed as the decoder reads them: a 32-bit word, most significant
// bit first, is taken from the data stream whenever the last one is used up.
struct FlagWriter {
  std::vector<uint8_t>& out;
  size_t word_at = 0;
  uint32_t word = 0;
  int32_t left = 0;
  bool open = false;

  void put(bool bit) {
    if (left == 0) {
      flush();
      word_at = out.size();
      out.insert(out.end(), 4, 0);
      word = 0;
      left = kFlagBits;
      open = true;
    }
    --left;
    if (bit) word |= 1u << left;
  }
  void flush() {
    if (!open) return;
    for (int32_t i = 0; i < 4; ++i) out[word_at + static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (24 - 8 * i));
    open = false;
  }
};

void put_be16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void patch_be16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

void patch_be24(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 16);
  patch_be16(out, at + 1, value);
}

// Opens a chunk (16-bit id, 16-bit size counting its header); returns where it begins.
size_t open_chunk(std::vector<uint8_t>& out, uint16_t id) {
  const size_t at = out.size();
  put_be16(out, id);
  put_be16(out, 0);
  return at;
}

void close_chunk(std::vector<uint8_t>& out, size_t at) { patch_be16(out, at + 2, static_cast<uint32_t>(out.size() - at)); }

int32_t block_error(const uint8_t* a, const uint8_t* b) {
  int32_t sum = 0;
  for (int32_t i = 0; i < kBlockBytes; ++i) {
    const int32_t d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

// The block's 48 bytes painted with four V4 entries or one V1 entry.
void paint_v4(const CinepakCodebook& book, const uint8_t* index, uint8_t* block) {
  for (int32_t s = 0; s < kSubBlocks; ++s) {
    const uint8_t* colours = book.colours[index[s]];
    for (int32_t i = 0; i < 4; ++i) {
      uint8_t* p = block + ((s >> 1) * 2 + (i >> 1)) * kBlockRowBytes + ((s & 1) * 2 + (i & 1)) * 3;
      p[0] = colours[3 * i], p[1] = colours[3 * i + 1], p[2] = colours[3 * i + 2];
    }
  }
}

void paint_v1(const CinepakCodebook& book, uint8_t index, uint8_t* block) {
  const uint8_t* colours = book.colours[index];
  for (int32_t row = 0; row < kBlock; ++row)
    for (int32_t column = 0; column < kBlock; ++column) {
      const int32_t q = (row >> 1) * 2 + (column >> 1);
      uint8_t* p = block + row * kBlockRowBytes + column * 3;
      p[0] = colours[3 * q], p[1] = colours[3 * q + 1], p[2] = colours[3 * q + 2];
    }
}

// One strip: its codebooks as the decoder holds them, and the work of one frame.
struct Strip {
  int32_t top = 0;  // first row in the picture
  int32_t rows = 0;
  int32_t columns = 0;  // in blocks
  int32_t blocks = 0;
  CinepakCodebook v4;
  CinepakCodebook v1;
  CinepakCodebook trained;
  CinepakCodebook v4_before, v1_before;  // as the decoder has them before this frame
  CinepakTrainer trainer;
  std::vector<uint8_t> source;     // blocks of the picture, 48 bytes each
  std::vector<uint8_t> shown;      // blocks as the decoder shows them
  std::vector<CinepakVector> v4_vectors;  // four per block
  std::vector<CinepakVector> v1_vectors;
  std::vector<CinepakVector> training;
  std::vector<int32_t> training_block;
  std::vector<float> gains;
  std::vector<int32_t> error_skip, error_v1, error_v4;
  std::vector<uint8_t> index_v1, index_v4;
  std::vector<Mode> mode;
  CodebookUpdate update_v4, update_v1;
  std::vector<int32_t> member_start;   // where each entry's luminance's pixels begin in member_pixels
  std::vector<int32_t> member_fill;
  std::vector<uint8_t> member_pixels;  // R G B
  int32_t codebook_bytes = 0;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct CinepakEncoder::State {
  CinepakEncoderSettings settings;
  std::vector<Strip> strips;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> picture;
  std::unique_ptr<HelperThread> helper;
  double error = 0.0;
  double used_lambda = 0.0;
  bool started = false;
  std::vector<int32_t> means;  // of the last picture's 8x8 squares

  void measure(const uint8_t* rgb, std::vector<int32_t>& out) const;

  void analyse(Strip& strip, const uint8_t* rgb, const CinepakFrameRequest& request) const;
  void train(Strip& strip, const CinepakFrameRequest& request, bool v4, bool by_mode) const;
  void find_entries(Strip& strip, bool v4, int32_t block) const;
  void keep_codebooks(Strip& strip) const;
  void refine_entries(Strip& strip, bool v4, bool key) const;
  void choose(Strip& strip, bool key, double lambda) const;
  int64_t frame_bytes(bool key) const;
  void write(Strip& strip, bool key);
};

namespace {

int32_t strip_rows(int32_t height, int32_t strips, int32_t index) {
  // Whole blocks, the upper strip taking the odd one.
  const int32_t block_rows = height / kBlock;
  const int32_t upper = (block_rows + strips - 1) / strips;
  if (strips == 1) return height;
  return (index == 0 ? upper : block_rows - upper) * kBlock;
}

}  // namespace

CinepakEncoder::CinepakEncoder(const CinepakEncoderSettings& settings) : state(std::make_unique<State>()) {
  State& s = *state;
  s.settings = settings;
  const int32_t strips = std::clamp(settings.strips, 1, std::max(1, settings.height / kBlock));
  s.strips.resize(static_cast<size_t>(std::min(strips, kCinepakSaturnStrips)));
  int32_t top = 0;
  for (size_t i = 0; i < s.strips.size(); ++i) {
    Strip& strip = s.strips[i];
    strip.top = top;
    strip.rows = strip_rows(settings.height, static_cast<int32_t>(s.strips.size()), static_cast<int32_t>(i));
    strip.columns = settings.width / kBlock;
    strip.blocks = strip.columns * (strip.rows / kBlock);
    top += strip.rows;
    const auto blocks = static_cast<size_t>(strip.blocks);
    strip.source.resize(blocks * kBlockBytes);
    strip.shown.assign(blocks * kBlockBytes, 0);
    strip.v4_vectors.resize(blocks * kSubBlocks);
    strip.v1_vectors.resize(blocks);
    strip.error_skip.resize(blocks);
    strip.error_v1.resize(blocks);
    strip.error_v4.resize(blocks);
    strip.index_v1.resize(blocks);
    strip.index_v4.resize(blocks * kSubBlocks);
    strip.mode.resize(blocks);
  }
  s.picture.assign(static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height) * 3, 0);
  if (settings.threads > 1 && s.strips.size() > 1) s.helper = std::make_unique<HelperThread>();
}

CinepakEncoder::~CinepakEncoder() = default;

// The sum of R, G and B over each 8x8 square: coarse enough that motion and
// fades move it little, and a cut moves it much.
void CinepakEncoder::State::measure(const uint8_t* rgb, std::vector<int32_t>& out) const {
  const int32_t columns = settings.width / kSceneSquare;
  const int32_t rows = settings.height / kSceneSquare;
  out.assign(static_cast<size_t>(columns * rows), 0);
  for (int32_t y = 0; y < rows * kSceneSquare; ++y) {
    const uint8_t* line = rgb + static_cast<size_t>(y) * static_cast<size_t>(settings.width) * 3;
    int32_t* sums = &out[static_cast<size_t>(y / kSceneSquare * columns)];
    for (int32_t x = 0; x < columns * kSceneSquare; ++x) sums[x / kSceneSquare] += line[3 * x] + line[3 * x + 1] + line[3 * x + 2];
  }
}

bool CinepakEncoder::scene_cut(const uint8_t* rgb) const {
  const State& s = *state;
  if (s.means.empty()) return true;
  std::vector<int32_t> now;
  s.measure(rgb, now);
  int64_t difference = 0;
  for (size_t i = 0; i < now.size(); ++i) difference += std::abs(now[i] - s.means[i]);
  // The mean difference of a square's pixels, R, G and B summed.
  const int64_t pixels = static_cast<int64_t>(now.size()) * kSceneSquare * kSceneSquare;
  return difference > kSceneCutDifference * pixels;
}

const uint8_t* CinepakEncoder::picture() const { return state->picture.data(); }
double CinepakEncoder::last_error() const { return state->error; }
double CinepakEncoder::last_lambda() const { return state->used_lambda; }

void CinepakEncoder::State::analyse(Strip& strip, const uint8_t* rgb, const CinepakFrameRequest& request) const {
  const auto stride = static_cast<size_t>(settings.width) * 3;
  for (int32_t b = 0; b < strip.blocks; ++b) {
    const auto bx = static_cast<size_t>(b % strip.columns * kBlock);
    const auto by = static_cast<size_t>(strip.top + b / strip.columns * kBlock);
    uint8_t* block = &strip.source[static_cast<size_t>(b) * kBlockBytes];
    for (size_t row = 0; row < kBlock; ++row)
      std::copy_n(rgb + (by + row) * stride + bx * 3, kBlockRowBytes, block + row * kBlockRowBytes);
    CinepakVector v1{};
    for (int32_t s = 0; s < kSubBlocks; ++s) {
      const CinepakVector v = cinepak_vector_of_pixels(block + (s >> 1) * 2 * kBlockRowBytes + (s & 1) * 6, kBlockRowBytes);
      strip.v4_vectors[static_cast<size_t>(b * kSubBlocks + s)] = v;
      v1.w[s] = 0.25f * (v.w[0] + v.w[1] + v.w[2] + v.w[3]);
      v1.w[4] += 0.25f * v.w[4];
      v1.w[5] += 0.25f * v.w[5];
    }
    strip.v1_vectors[static_cast<size_t>(b)] = v1;
    strip.error_skip[static_cast<size_t>(b)] =
        request.key ? std::numeric_limits<int32_t>::max() : block_error(block, &strip.shown[static_cast<size_t>(b) * kBlockBytes]);
  }
}

// Trains one of the strip's codebooks on the blocks that may use it, decides
// which entries the frame sends, and finds each such block's entries and error.
void CinepakEncoder::State::train(Strip& strip, const CinepakFrameRequest& request, bool v4, bool by_mode) const {
  const auto bits = request.key ? kKeyBits : kInterBits;
  const double lambda = request.lambda;
  // A block is worth coding when skipping it costs more than the cheapest
  // coding could; a block goes to V4's training when V1 does not already
  // beat any V4 painting.
  strip.training.clear();
  strip.training_block.clear();
  strip.trainer.caps.clear();
  for (int32_t b = 0; b < strip.blocks; ++b) {
    const auto at = static_cast<size_t>(b);
    if (by_mode) {
      if (strip.mode[at] != (v4 ? Mode::V4 : Mode::V1)) continue;
    } else {
      if (strip.error_skip[at] < lambda * (bits.v1 - bits.skip)) continue;
      if (v4 && settings.blocks == CinepakBlocks::Mixed && strip.error_v1[at] < lambda * (bits.v4 - bits.v1)) continue;
    }
    strip.training_block.push_back(b);
    // On inter frames a vector is worth an entry only while coding its block
    // beats keeping it.
    const float cap = request.key ? std::numeric_limits<float>::max()
                                  : static_cast<float>((strip.error_skip[at] - lambda * ((v4 ? bits.v4 : bits.v1) - bits.skip)) / 4.0);
    if (v4) {
      for (int32_t s = 0; s < kSubBlocks; ++s) {
        strip.training.push_back(strip.v4_vectors[at * kSubBlocks + static_cast<size_t>(s)]);
        strip.trainer.caps.push_back(cap);
      }
    } else {
      strip.training.push_back(strip.v1_vectors[at]);
      strip.trainer.caps.push_back(cap);
    }
  }
  CinepakCodebook& book = v4 ? strip.v4 : strip.v1;
  CodebookUpdate& update = v4 ? strip.update_v4 : strip.update_v1;
  update = {};
  // A key frame's codebooks keep to the bytes the frame may give them.
  int32_t entries = kCinepakBookEntries;
  int64_t codebook_bytes = request.codebook_bytes;
  if (request.key && request.max_bytes > 0) {
    // What is left of the bound beside the least the vectors take: a V1
    // index and a flag for every block.
    int64_t least = kCinepakFrameHeader;
    for (const Strip& other : strips) least += kStripHeaderBytes + 4 * kChunkHeaderBytes + other.blocks + (other.blocks + 7) / 8 + 4;
    codebook_bytes = codebook_bytes > 0 ? std::min(codebook_bytes, request.max_bytes - least) : request.max_bytes - least;
  }
  if (codebook_bytes > 0 || request.codebook_bytes > 0) {
    const int64_t books = static_cast<int64_t>(strips.size()) * (settings.blocks == CinepakBlocks::Mixed ? 2 : 1);
    entries = static_cast<int32_t>(std::clamp<int64_t>(codebook_bytes / (books * kCinepakVectorSize), 1, entries));
  }
  const bool fresh = (request.scene_cut && !by_mode) || book.size == 0;
  const bool first_of_two = !by_mode && settings.blocks == CinepakBlocks::Mixed;
  if (request.key && !fresh && book.size > entries) book.size = entries, book.refresh();
  if (request.key && fresh) {
    strip.trainer.train_fresh(strip.training, entries, first_of_two ? kFirstFreshRounds : kFreshRounds, book);
    update.whole = true;
    update.count = book.size;
  } else if (!strip.training.empty()) {
    // A codebook grows to what the frame allows: the new entries start
    // unwanted, and go where the vectors are served worst.
    const int32_t known = book.size;
    const int32_t room = request.key ? entries : kCinepakBookEntries;
    if (known > 0 && known < room) {
      for (int32_t k = known; k < room; ++k) std::copy_n(book.entries[0], kCinepakVectorSize, book.entries[k]);
      book.size = room;
      book.refresh();
    }
    strip.trainer.refine(strip.training, first_of_two ? kFirstRefineRounds : kRefineRounds, book, strip.trained, strip.gains);
    if (request.key) {
      book = strip.trained;
      update.whole = true;
      update.count = book.size;
    } else {
      // An entry is sent when what it saves is worth its bits.
      const float scale = v4 ? 1.0f : kV1ErrorScale;
      const double price = lambda * (kEntryBits + 1);
      int32_t last = -1, sent = 0;
      update.whole = false;
      int32_t size = known;
      for (int32_t k = 0; k < book.size; ++k) {
        if (strip.gains[static_cast<size_t>(k)] * scale <= price) continue;
        // The decoder has no entry past those sent: new ones come in order.
        if (k > size) break;
        if (k == size) ++size;
        update.changed[k] = true;
        std::copy_n(strip.trained.entries[k], kCinepakVectorSize, book.entries[k]);
        last = k;
        ++sent;
      }
      // Sending the first entries whole is cheaper when most of them change.
      const int32_t whole_bytes = kChunkHeaderBytes + (last + 1) * kCinepakVectorSize;
      if (whole_bytes <= update.bytes()) {
        update = {};
        update.whole = true;
        update.count = last + 1;
      }
      book.size = size;
      book.refresh();
    }
  } else if (request.key) {
    update.whole = true;
    update.count = book.size;
  }

  if (!by_mode)
    for (const int32_t b : strip.training_block) find_entries(strip, v4, b);
}

// A block's nearest entries in one of its strip's codebooks and the error they leave.
void CinepakEncoder::State::find_entries(Strip& strip, bool v4, int32_t b) const {
  const CinepakCodebook& book = v4 ? strip.v4 : strip.v1;
  if (book.size == 0) return;
  const auto at = static_cast<size_t>(b);
  const uint8_t* source = &strip.source[at * kBlockBytes];
  uint8_t painted[kBlockBytes];
  float distance = 0.0f;
  if (v4) {
    uint8_t* index = &strip.index_v4[at * kSubBlocks];
    for (size_t s = 0; s < kSubBlocks; ++s) index[s] = static_cast<uint8_t>(book.nearest(strip.v4_vectors[at * kSubBlocks + s], distance));
    paint_v4(book, index, painted);
    strip.error_v4[at] = block_error(source, painted);
  } else {
    strip.index_v1[at] = static_cast<uint8_t>(book.nearest(strip.v1_vectors[at], distance));
    paint_v1(book, strip.index_v1[at], painted);
    strip.error_v1[at] = block_error(source, painted);
  }
}

// The entries the frame sends, each moved to the integers that paint best,
// as the decoder paints them (clipping included), the pixels of the blocks
// that use it; every block's error is then measured again with the entries
// it has.
void CinepakEncoder::State::refine_entries(Strip& strip, bool v4, bool key) const {
  CinepakCodebook& book = v4 ? strip.v4 : strip.v1;
  const CodebookUpdate& update = v4 ? strip.update_v4 : strip.update_v1;
  if (book.size == 0) return;
  const Mode kind = v4 ? Mode::V4 : Mode::V1;
  // Which entry and which of its luminances paints each pixel of a block.
  const auto slot_of = [&](size_t b, int32_t row, int32_t column) {
    const int32_t quadrant = (row >> 1) * 2 + (column >> 1);
    if (!v4) return static_cast<size_t>(strip.index_v1[b]) * kSubBlocks + static_cast<size_t>(quadrant);
    const int32_t within = (row & 1) * 2 + (column & 1);
    return static_cast<size_t>(strip.index_v4[b * kSubBlocks + static_cast<size_t>(quadrant)]) * kSubBlocks +
           static_cast<size_t>(within);
  };
  const auto slots = static_cast<size_t>(kCinepakBookEntries * kSubBlocks);
  strip.member_start.assign(slots + 1, 0);
  for (size_t b = 0; b < static_cast<size_t>(strip.blocks); ++b) {
    if (strip.mode[b] != kind) continue;
    for (int32_t row = 0; row < kBlock; ++row)
      for (int32_t column = 0; column < kBlock; ++column) ++strip.member_start[slot_of(b, row, column) + 1];
  }
  for (size_t k = 0; k < slots; ++k) strip.member_start[k + 1] += strip.member_start[k];
  strip.member_pixels.resize(static_cast<size_t>(strip.member_start[slots]) * 3);
  strip.member_fill.assign(strip.member_start.begin(), strip.member_start.end() - 1);
  for (size_t b = 0; b < static_cast<size_t>(strip.blocks); ++b) {
    if (strip.mode[b] != kind) continue;
    const uint8_t* source = &strip.source[b * kBlockBytes];
    for (int32_t row = 0; row < kBlock; ++row)
      for (int32_t column = 0; column < kBlock; ++column) {
        const auto at = static_cast<size_t>(strip.member_fill[slot_of(b, row, column)]++) * 3;
        std::copy_n(source + row * kBlockRowBytes + column * 3, 3, &strip.member_pixels[at]);
      }
  }
  for (int32_t k = 0; k < book.size; ++k) {
    const bool sent = key || (update.whole ? k < update.count : update.changed[k]);
    if (!sent) continue;
    const uint8_t* pixels[kSubBlocks];
    int32_t counts[kSubBlocks];
    int32_t members = 0;
    for (int32_t i = 0; i < kSubBlocks; ++i) {
      const auto slot = static_cast<size_t>(k * kSubBlocks + i);
      pixels[i] = strip.member_pixels.data() + static_cast<size_t>(strip.member_start[slot]) * 3;
      counts[i] = strip.member_start[slot + 1] - strip.member_start[slot];
      members += counts[i];
    }
    if (members > 0) cinepak_refine_entry(book.entries[k], pixels, counts);
  }
  book.refresh();
  std::vector<int32_t>& errors = v4 ? strip.error_v4 : strip.error_v1;
  uint8_t painted[kBlockBytes];
  for (size_t b = 0; b < static_cast<size_t>(strip.blocks); ++b) {
    if (errors[b] == kNotCandidate) continue;
    if (v4) paint_v4(book, &strip.index_v4[b * kSubBlocks], painted);
    else paint_v1(book, strip.index_v1[b], painted);
    errors[b] = block_error(&strip.source[b * kBlockBytes], painted);
  }
}

// An inter frame too large for its bound even with every block it may skip
// skipped sends no codebook entries: the blocks it codes use the entries the
// decoder has.
void CinepakEncoder::State::keep_codebooks(Strip& strip) const {
  strip.v4 = strip.v4_before;
  strip.v1 = strip.v1_before;
  strip.update_v4 = {};
  strip.update_v1 = {};
  for (int32_t b = 0; b < strip.blocks; ++b) {
    if (strip.error_v1[static_cast<size_t>(b)] != kNotCandidate) find_entries(strip, false, b);
    if (strip.error_v4[static_cast<size_t>(b)] != kNotCandidate) find_entries(strip, true, b);
  }
}

void CinepakEncoder::State::choose(Strip& strip, bool key, double lambda) const {
  const auto bits = key ? kKeyBits : kInterBits;
  for (size_t b = 0; b < static_cast<size_t>(strip.blocks); ++b) {
    double best = key ? std::numeric_limits<double>::max() : strip.error_skip[b] + lambda * bits.skip;
    Mode mode = Mode::Skip;
    if (settings.blocks != CinepakBlocks::V4) {
      const double cost = strip.error_v1[b] + lambda * bits.v1;
      if (cost < best) best = cost, mode = Mode::V1;
    }
    if (settings.blocks != CinepakBlocks::V1) {
      const double cost = strip.error_v4[b] + lambda * bits.v4;
      if (cost < best) best = cost, mode = Mode::V4;
    }
    strip.mode[b] = mode;
  }
}

int64_t CinepakEncoder::State::frame_bytes(bool key) const {
  int64_t total = kCinepakFrameHeader;
  for (const Strip& strip : strips) {
    int64_t flag_bits = 0, data = 0;
    for (const Mode mode : strip.mode) {
      flag_bits += key ? 1 : (mode == Mode::Skip ? 1 : 2);
      data += mode == Mode::V4 ? 4 : (mode == Mode::V1 ? 1 : 0);
    }
    total += kStripHeaderBytes + strip.update_v4.bytes() + strip.update_v1.bytes() + kChunkHeaderBytes +
             (flag_bits + kFlagBits - 1) / kFlagBits * 4 + data;
  }
  return total;
}

namespace {

void write_codebook(std::vector<uint8_t>& out, const CinepakCodebook& book, const CodebookUpdate& update,
                    uint16_t whole_id, uint16_t update_id) {
  const size_t chunk = open_chunk(out, update.whole ? whole_id : update_id);
  if (update.whole) {
    for (int32_t k = 0; k < update.count; ++k) out.insert(out.end(), book.entries[k], book.entries[k] + kCinepakVectorSize);
  } else {
    int32_t last = -1;
    for (int32_t k = 0; k < kCinepakBookEntries; ++k)
      if (update.changed[k]) last = k;
    FlagWriter flags{out};
    for (int32_t k = 0; k <= last; ++k) {
      flags.put(update.changed[k]);
      if (update.changed[k]) out.insert(out.end(), book.entries[k], book.entries[k] + kCinepakVectorSize);
    }
    flags.flush();
  }
  close_chunk(out, chunk);
}

}  // namespace

void CinepakEncoder::State::write(Strip& strip, bool key) {
  std::vector<uint8_t>& out = strip.bytes;
  out.clear();
  put_be16(out, key ? kKeyStrip : kInterStrip);
  put_be16(out, 0);
  // The strip's place, as decoders take it: its top is the bottom of the one
  // above, and its "bottom" is its height.
  put_be16(out, 0);
  put_be16(out, 0);
  put_be16(out, static_cast<uint32_t>(strip.rows));
  put_be16(out, static_cast<uint32_t>(settings.width));
  write_codebook(out, strip.v4, strip.update_v4, kV4Codebook, kV4CodebookUpdate);
  write_codebook(out, strip.v1, strip.update_v1, kV1Codebook, kV1CodebookUpdate);
  const size_t chunk = open_chunk(out, key ? kKeyVectors : kInterVectors);
  FlagWriter flags{out};
  const auto stride = static_cast<size_t>(settings.width) * 3;
  for (size_t b = 0; b < static_cast<size_t>(strip.blocks); ++b) {
    const Mode mode = strip.mode[b];
    if (!key) flags.put(mode != Mode::Skip);
    if (mode == Mode::Skip) continue;
    flags.put(mode == Mode::V4);
    uint8_t* shown = &strip.shown[b * kBlockBytes];
    if (mode == Mode::V4) {
      const uint8_t* index = &strip.index_v4[b * kSubBlocks];
      out.insert(out.end(), index, index + kSubBlocks);
      paint_v4(strip.v4, index, shown);
    } else {
      out.push_back(strip.index_v1[b]);
      paint_v1(strip.v1, strip.index_v1[b], shown);
    }
  }
  flags.flush();
  close_chunk(out, chunk);
  patch_be16(out, 2, static_cast<uint32_t>(out.size()));
  // The decoder's picture.
  for (int32_t b = 0; b < strip.blocks; ++b) {
    const auto bx = static_cast<size_t>(b % strip.columns * kBlock);
    const auto by = static_cast<size_t>(strip.top + b / strip.columns * kBlock);
    const uint8_t* shown = &strip.shown[static_cast<size_t>(b) * kBlockBytes];
    for (size_t row = 0; row < kBlock; ++row)
      std::copy_n(shown + row * kBlockRowBytes, kBlockRowBytes, &picture[(by + row) * stride + bx * 3]);
  }
}

const std::vector<uint8_t>& CinepakEncoder::encode(const uint8_t* rgb, const CinepakFrameRequest& request) {
  State& s = *state;
  CinepakFrameRequest asked = request;
  if (!s.started) asked.key = asked.scene_cut = true;
  s.started = true;
  const bool key = asked.key;
  const bool use_v1 = s.settings.blocks != CinepakBlocks::V4;
  const bool use_v4 = s.settings.blocks != CinepakBlocks::V1;
  const auto prepare = [&](Strip& strip) {
    s.analyse(strip, rgb, asked);
    std::fill(strip.error_v1.begin(), strip.error_v1.end(), kNotCandidate);
    std::fill(strip.error_v4.begin(), strip.error_v4.end(), kNotCandidate);
    if (!key) strip.v4_before = strip.v4, strip.v1_before = strip.v1;
    if (use_v1) s.train(strip, asked, false, false);
    if (use_v4) s.train(strip, asked, true, false);
    if (use_v1 && use_v4) {
      // Each codebook trained again on the blocks that chose it, from where
      // the decoder has it, and every block's entries found again in both.
      s.choose(strip, key, asked.lambda);
      if (!key) strip.v4 = strip.v4_before, strip.v1 = strip.v1_before;
      s.train(strip, asked, false, true);
      s.train(strip, asked, true, true);
      for (int32_t b = 0; b < strip.blocks; ++b) {
        if (strip.error_v1[static_cast<size_t>(b)] != kNotCandidate) s.find_entries(strip, false, b);
        if (strip.error_v4[static_cast<size_t>(b)] != kNotCandidate) s.find_entries(strip, true, b);
      }
    }
    if (!use_v1) strip.update_v1 = {};
    if (!use_v4) strip.update_v4 = {};
    // The entries fitted to the blocks that would use them at the price asked.
    s.choose(strip, key, asked.lambda);
    if (use_v1) s.refine_entries(strip, false, key);
    if (use_v4) s.refine_entries(strip, true, key);
  };
  if (s.helper) {
    s.helper->start([&] { prepare(s.strips[0]); });
    for (size_t i = 1; i < s.strips.size(); ++i) prepare(s.strips[i]);
    s.helper->wait();
  } else {
    for (Strip& strip : s.strips) prepare(strip);
  }

  // The price nearest the one asked (within its range) that gives the size
  // asked, then, when the frame is still too large, the least price that
  // makes it fit.
  const auto bytes_at = [&](double price) {
    for (Strip& strip : s.strips) s.choose(strip, key, price);
    return s.frame_bytes(key);
  };
  double lambda = asked.lambda;
  if (asked.target_bytes > 0) {
    double low = std::max(asked.least_lambda, asked.lambda / asked.lambda_range);
    double high = std::max(low, asked.lambda * asked.lambda_range);
    if (bytes_at(low) <= asked.target_bytes) {
      lambda = low;
    } else if (bytes_at(high) >= asked.target_bytes) {
      lambda = high;
    } else {
      for (int32_t step = 0; step < kRateSearchSteps / 2; ++step) {
        const double middle = std::sqrt(low * high);
        if (bytes_at(middle) > asked.target_bytes) low = middle;
        else high = middle;
      }
      lambda = high;
    }
  }
  // The least price from `from` up that fits the bound; false when none
  // does (the price is then the highest tried: the smallest frame).
  const auto fit = [&](double from, double& price) {
    double low = from, high = from;
    for (int32_t step = 0; step < kRateSearchSteps && bytes_at(high) > asked.max_bytes; ++step)
      high *= kRateSearchGrowth * kRateSearchGrowth;
    price = high;
    if (bytes_at(high) > asked.max_bytes) return false;
    for (int32_t step = 0; step < kRateSearchSteps / 2; ++step) {
      const double middle = std::sqrt(low * high);
      if (bytes_at(middle) <= asked.max_bytes) high = middle;
      else low = middle;
    }
    price = high;
    return true;
  };
  if (asked.max_bytes > 0 && bytes_at(lambda) > asked.max_bytes) {
    const double from = lambda;
    if (!fit(from, lambda) && !key) {
      for (Strip& strip : s.strips) s.keep_codebooks(strip);
      fit(from, lambda);
    }
  }
  bytes_at(lambda);
  s.used_lambda = lambda;
  s.measure(rgb, s.means);

  s.frame.clear();
  s.frame.push_back(key ? kKeyFrameFlags : kInterFrameFlags);
  s.frame.insert(s.frame.end(), 3, 0);
  put_be16(s.frame, static_cast<uint32_t>(s.settings.width));
  put_be16(s.frame, static_cast<uint32_t>(s.settings.height));
  put_be16(s.frame, static_cast<uint32_t>(s.strips.size()));
  double error = 0.0;
  for (Strip& strip : s.strips) {
    s.write(strip, key);
    s.frame.insert(s.frame.end(), strip.bytes.begin(), strip.bytes.end());
    for (size_t b = 0; b < static_cast<size_t>(strip.blocks); ++b)
      error += block_error(&strip.source[b * kBlockBytes], &strip.shown[b * kBlockBytes]);
  }
  s.error = error;
  patch_be24(s.frame, 1, static_cast<uint32_t>(s.frame.size()));
  return s.frame;
}

}  // namespace kestrel
