// The Cinepak encoder: its frames decode, in kestrel's decoder and in
// ffmpeg's, to the picture the encoder says they show; they keep the
// Saturn's form (flag bytes, at most two strips, whole codebooks on key
// frames, the vector kinds asked for); the rate control keeps every second
// under its bound; and the bytes are the same on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cinepak/cinepak_decoder.h"
#include "cinepak/cinepak_stream.h"
#include "cinepak/raw_pictures.h"
#include "cinepak/vector_quantiser.h"
#include "support/cinepak_frames.h"
#include "support/files.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;

// A scene the encoder must work at: a smooth gradient, a textured square
// moving over it, flat coloured bars and, from picture `cut` on, a different
// picture (noise over other colours).
std::vector<Bytes> make_pictures(int32_t width, int32_t height, int32_t count, int32_t cut) {
  std::vector<Bytes> pictures;
  // Seeded once per call, so each call with the same arguments gives the same pictures. The state
  // carries on across pictures, so each noise picture differs from the one before.
  uint32_t noise = 12345;
  const auto next_noise = [&noise] {
    // Unsigned arithmetic wraps modulo 2^32, so the update is defined for every state.
    noise = noise * 1103515245u + 12345u;
    // Keeps six bits, 0..63, so the noise colours stay within 40..103 red, 160..223 green and
    // 137..200 blue and never wrap in the byte casts.
    return static_cast<int32_t>((noise >> 16) & 0x3F);
  };
  for (int32_t n = 0; n < count; ++n) {
    // Packed R G B, three bytes per pixel, rows from the top; 64x48 gives 9216 bytes.
    Bytes picture(static_cast<size_t>(width * height * 3));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = &picture[static_cast<size_t>((y * width + x) * 3)];
        int32_t r = 0, g = 0, b = 0;
        if (n < cut) {
          // Red climbs with x and green with y, each short of 255 at the far edge (x = 63 of 64
          // gives 63*255/64 = 251).
          r = x * 255 / width, g = y * 255 / height, b = 128;
          // Coordinates relative to the square, which moves 3 pixels right and 1 down per picture,
          // so inter frames have motion to code.
          const int32_t sx = x - n * 3, sy = y - n;
          // The square spans sx 8..39 and sy 8..31 (32x24 pixels) as a checkerboard of 2x2 cells:
          // sx = sy = 8 gives (4+4)%2 = 0, so 30; sx = 10, sy = 8 gives 1, so 230.
          if (sx >= 8 && sx < 40 && sy >= 8 && sy < 32) r = g = b = ((sx / 2 + sy / 2) % 2) ? 230 : 30;
          // Painted last, over the square, on the bottom 11 rows (y 37..47 at height 48); it never
          // changes from picture to picture.
          if (y > height - 12) r = 250, g = 200, b = 20;
        } else {
          // The comma operator orders the three calls, so red, green and blue always draw noise in
          // that order.
          r = 40 + next_noise(), g = 160 + next_noise(), b = 200 - next_noise();
        }
        p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
      }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// frames[i] and shown[i] both belong to pictures[i].
struct Encoded {
  std::vector<Bytes> frames;
  std::vector<Bytes> shown;  // the encoder's own picture after each frame
};

// A new stream per call, so each encoding starts from nothing and two calls on the same pictures
// can be compared byte for byte.
Encoded encode(const std::vector<Bytes>& pictures, const CinepakStreamSettings& settings) {
  CinepakStream stream(settings);
  Encoded out;
  // The encoder's picture is read as the input's packed 3-byte layout.
  const size_t size = static_cast<size_t>(settings.encoder.width * settings.encoder.height * 3);
  for (const Bytes& picture : pictures) {
    // The returned vector belongs to the stream; its bytes are copied out before the next encode
    // call.
    const std::vector<uint8_t>& frame = stream.encode(picture.data());
    out.frames.emplace_back(frame.begin(), frame.end());
    out.shown.emplace_back(stream.encoder.picture(), stream.encoder.picture() + size);
  }
  return out;
}

// Ten frames a second against 30000 bytes a second with a key interval of 6; the first test's
// since_key check expects a key frame at least every 6 frames.
CinepakStreamSettings settings_of(int32_t width, int32_t height, CinepakBlocks blocks, int32_t threads = 1) {
  CinepakStreamSettings settings;
  settings.encoder.width = width;
  settings.encoder.height = height;
  settings.encoder.blocks = blocks;
  settings.encoder.threads = threads;
  settings.rate.frames_per_second = 10.0;
  settings.rate.video_bytes_per_second = 30000;
  settings.rate.key_interval = 6;
  return settings;
}

// Big-endian 16 bits: bytes 0x01 0x2C give 300. There is no bounds check, so every offset passed
// in must lie inside the frame.
int32_t be16(const Bytes& b, size_t at) { return b[at] << 8 | b[at + 1]; }

// What a frame holds, walked chunk by chunk as a decoder does.
struct FrameShape {
  int32_t strips = 0;
  // Every chunk id, in order, over all strips.
  std::vector<int32_t> chunk_ids;
  // Summed over the vector chunks of all strips.
  int32_t v1_blocks = 0, v4_blocks = 0, skipped = 0;
};

// Walks this layout: a 10-byte frame header whose bytes 8..9 count the strips, then each strip as
// a 12-byte header followed by chunks, each chunk an id and a length that counts its own 4 header
// bytes.
FrameShape shape_of(const Bytes& frame, int32_t width) {
  FrameShape shape;
  shape.strips = be16(frame, 8);
  size_t at = 10;
  for (int32_t s = 0; s < shape.strips; ++s) {
    // The strip's length includes its header, so this is where the next strip starts.
    const auto strip_end = at + static_cast<size_t>(be16(frame, at + 2));
    const int32_t rows = be16(frame, at + 8);
    // One flag or index per 4x4 block; 24 rows at width 64 give 6*16 = 96 blocks.
    const int32_t blocks = (rows / 4) * (width / 4);
    for (size_t chunk = at + 12; chunk < strip_end;) {
      const int32_t id = be16(frame, chunk);
      const auto end = chunk + static_cast<size_t>(be16(frame, chunk + 2));
      shape.chunk_ids.push_back(id);
      // Only the two vector chunks are parsed; codebook chunks are only recorded.
      if (id == 0x3000 || id == 0x3100) {
        size_t data = chunk + 4;
        uint32_t word = 0;
        int32_t left = 0;
        // Flag bits come most significant first from 32-bit big-endian words that sit in the same
        // byte stream as the indices. A word is fetched at the current position only once the last
        // one is spent, so flags and indices interleave.
        const auto bit = [&] {
          if (left == 0) {
            word = static_cast<uint32_t>(frame[data] << 24 | frame[data + 1] << 16 | frame[data + 2] << 8 | frame[data + 3]);
            data += 4, left = 32;
          }
          return (word >> --left) & 1u;
        };
        for (int32_t b = 0; b < blocks; ++b) {
          // In a 0x3100 chunk each block first has a skip bit, and 0 means skipped with no index.
          // Short-circuiting keeps a 0x3000 chunk from reading this bit.
          if (id == 0x3100 && !bit()) {
            ++shape.skipped;
          } else if (bit()) {
            // A 1 bit marks a block with four index bytes.
            ++shape.v4_blocks, data += 4;
          } else {
            // A 0 bit marks a block with one index byte.
            ++shape.v1_blocks, data += 1;
          }
        }
        // Landing exactly on the chunk's end shows that the flags and indices, counted block by
        // block, use every byte.
        EXPECT_EQ(data, end) << "the vectors fill their chunk";
      }
      chunk = end;
    }
    EXPECT_EQ(at + static_cast<size_t>(be16(frame, at + 2)), strip_end);
    at = strip_end;
  }
  // The header plus the strips must add up to the frame's size with nothing left over.
  EXPECT_EQ(at, frame.size()) << "the strips fill the frame";
  return shape;
}

TEST(CinepakEncoder, FramesShowTheEncodersPictureInKestrelsDecoderAndFfmpegs) {
  constexpr int32_t kWidth = 64, kHeight = 48;
  const std::vector<Bytes> pictures = make_pictures(kWidth, kHeight, 14, 9);
  const bool ffmpeg = test::have_program("ffmpeg");
  if (!ffmpeg) std::printf("ffmpeg is not installed: kestrel's decoder alone is compared\n");
  for (const CinepakBlocks blocks : {CinepakBlocks::Mixed, CinepakBlocks::V4, CinepakBlocks::V1}) {
    // Any failure in this pass prints the mode as its integer value.
    SCOPED_TRACE(static_cast<int>(blocks));
    const Encoded encoded = encode(pictures, settings_of(kWidth, kHeight, blocks));
    // A fresh decoder per mode, fed every frame in order, because the comparison of an inter frame
    // needs the picture the earlier frames left.
    CinepakDecoder decoder(kWidth, kHeight);
    int32_t v1 = 0, v4 = 0, skipped = 0, selective = 0, since_key = 0;
    for (size_t i = 0; i < encoded.frames.size(); ++i) {
      const Bytes& frame = encoded.frames[i];
      ASSERT_TRUE(decoder.decode(frame.data(), static_cast<int32_t>(frame.size()), CinepakFrameForm::standard())) << i;
      // Byte-for-byte equality with the encoder's own picture, not closeness to the source.
      EXPECT_TRUE(std::equal(encoded.shown[i].begin(), encoded.shown[i].end(), decoder.rgb())) << "frame " << i;
      const FrameShape shape = shape_of(frame, kWidth);
      EXPECT_EQ(shape.strips, 2);
      // Bytes 1..3 hold the frame's whole length as 24 bits big-endian.
      EXPECT_EQ((frame[1] << 16 | frame[2] << 8 | frame[3]), static_cast<int32_t>(frame.size()));
      const bool key = frame[0] == 0;
      EXPECT_TRUE(frame[0] == 0 || frame[0] == 1);
      // Key frames: the first, the cut, and every 6th at least.
      since_key = key ? 0 : since_key + 1;
      // since_key counts the inter frames since the last key frame. Staying under 6 allows at most
      // five in a row: with a key at 0, frame 6 at the latest is a key again.
      EXPECT_LT(since_key, 6) << i;
      // Frame 9 is the first noise picture.
      if (i == 0 || i == 9) { EXPECT_TRUE(key) << i; }
      // On a key frame each strip holds exactly three chunks, with no entry-by-entry codebook
      // update and no 0x3100 chunk, so no block can be skipped.
      if (key) {
        // Both codebooks whole in each strip, then the vectors.
        EXPECT_EQ(shape.chunk_ids, (std::vector<int32_t>{0x2000, 0x2200, 0x3000, 0x2000, 0x2200, 0x3000}));
        EXPECT_EQ(shape.skipped, 0);
      }
      for (const int32_t id : shape.chunk_ids) selective += (id == 0x2100 || id == 0x2300) ? 1 : 0;
      v1 += shape.v1_blocks, v4 += shape.v4_blocks, skipped += shape.skipped;
    }
    // These totals cover all 14 frames of the mode.
    EXPECT_GT(skipped, 0) << "still parts are skipped";
    EXPECT_GT(selective, 0) << "inter frames update codebooks entry by entry";
    // The block mode must show in the vectors: V4 uses no one-index blocks, V1 no four-index
    // blocks, and Mixed uses both.
    if (blocks == CinepakBlocks::V4) { EXPECT_EQ(v1, 0); }
    if (blocks == CinepakBlocks::V1) { EXPECT_EQ(v4, 0); }
    if (blocks == CinepakBlocks::Mixed) { EXPECT_TRUE(v1 > 0 && v4 > 0); }
    if (!ffmpeg) continue;
    const test::TempDir dir;
    const std::string movie = dir.path("encoded.cpk");
    // Wraps the frames into a film file that ffmpeg reads as a movie.
    test::write_file(movie, test::cinepak_film(encoded.frames, kWidth, kHeight));
    const test::FfmpegPictures theirs = test::ffmpeg_rgb_pictures(movie, kWidth, kHeight, dir.dir());
    ASSERT_EQ(theirs.run.status, 0) << theirs.run.err;
    // rror matches both Error and error in ffmpeg's messages.
    EXPECT_EQ(theirs.run.err.find("rror"), std::string::npos) << theirs.run.err;
    ASSERT_EQ(theirs.pictures.size(), encoded.shown.size());
    for (size_t i = 0; i < theirs.pictures.size(); ++i) EXPECT_EQ(theirs.pictures[i], encoded.shown[i]) << "frame " << i;
  }
}

// Only the frame bytes are compared, not the encoders' pictures.
TEST(CinepakEncoder, SameBytesOnOneThreadAndTwo) {
  const std::vector<Bytes> pictures = make_pictures(96, 64, 8, 5);
  const Encoded one = encode(pictures, settings_of(96, 64, CinepakBlocks::Mixed, 1));
  const Encoded two = encode(pictures, settings_of(96, 64, CinepakBlocks::Mixed, 2));
  EXPECT_EQ(one.frames, two.frames);
}

TEST(CinepakEncoder, NoSecondOverItsBoundAndQualityFollowsTheRate) {
  constexpr int32_t kWidth = 96, kHeight = 64;
  // 30 pictures at 10 frames a second make three seconds, with the cut at picture 20.
  const std::vector<Bytes> pictures = make_pictures(kWidth, kHeight, 30, 20);
  double previous_error = 0.0;
  for (const int64_t rate : {8000, 20000, 60000}) {
    CinepakStreamSettings settings = settings_of(kWidth, kHeight, CinepakBlocks::Mixed);
    settings.rate.video_bytes_per_second = rate;
    const Encoded encoded = encode(pictures, settings);
    // Checks every run of 10 consecutive frames, one second at 10 frames a second, sliding by one
    // frame: 21 windows for 30 frames.
    for (size_t first = 0; first + 10 <= encoded.frames.size(); ++first) {
      int64_t second = 0;
      for (size_t i = first; i < first + 10; ++i) second += static_cast<int64_t>(encoded.frames[i].size());
      EXPECT_LE(second, rate) << "the second from frame " << first << " at " << rate;
    }
    double error = 0.0;
    for (size_t i = 0; i < pictures.size(); ++i)
      for (size_t p = 0; p < pictures[i].size(); ++p) {
        const double d = pictures[i][p] - encoded.shown[i][p];
        error += d * d;
      }
    // The first rate has no rate before it (previous_error is still 0), so only the 20000 and
    // 60000 passes must each leave strictly less error than the rate before.
    if (previous_error > 0.0) { EXPECT_LT(error, previous_error) << rate; }
    previous_error = error;
  }
}

// The space's distance is the squared error of the pixels two entries paint
// (where no colour is clipped and U is even, so that halving it is exact).
TEST(CinepakVectors, DistanceIsThePaintedError) {
  const uint8_t cases[][6] = {
      {100, 110, 120, 130, 10, 20}, {90, 115, 100, 140, 0, 26},   {60, 60, 60, 60, 0, 0},
      {70, 60, 50, 40, 250, 5},     {128, 128, 140, 150, 8, 250}, {120, 100, 120, 100, 246, 240},
  };
  for (const auto& a : cases)
    for (const auto& b : cases) {
      uint8_t colours_a[12], colours_b[12];
      cinepak_entry_colours(a, colours_a);
      cinepak_entry_colours(b, colours_b);
      double painted = 0.0;
      // Squared difference over the 12 painted bytes, four pixels of R G B. The bytes promote to
      // int, so negative differences square correctly.
      for (int32_t i = 0; i < 12; ++i) painted += (colours_a[i] - colours_b[i]) * (colours_a[i] - colours_b[i]);
      const double distance = cinepak_distance(cinepak_vector_of_entry(a), cinepak_vector_of_entry(b));
      // A relative 1e-3 allows for float rounding, and the added 0.01 lets a pair at distance 0,
      // an entry against itself, pass.
      EXPECT_NEAR(distance, painted, 1e-3 * painted + 1e-2);
      // And the entry of an entry's vector is itself.
      uint8_t back[6];
      cinepak_entry_of_vector(cinepak_vector_of_entry(a), back);
      EXPECT_TRUE(std::equal(a, a + 6, back));
    }
}

// An entry refined on its pixels paints them no worse than the entry of
// their mean vector, reports the error the decoder's colours leave, and sits
// where no luminance step lowers it; on saturated colours, which the decoder
// clips, it paints them strictly better.
TEST(CinepakVectors, RefinedEntryPaintsItsPixelsBest) {
  // The fixed seed gives the same squares on every run; the top byte of the state is used.
  uint32_t seed = 11;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  // pixels[i] lists pixel i's R G B from every square, so p % 3 picks the channel and each triple
  // is compared with the one colour the entry paints for pixel i.
  const auto painted_error = [](const uint8_t* entry, const std::vector<uint8_t>* pixels) {
    uint8_t colours[12];
    cinepak_entry_colours(entry, colours);
    int64_t sum = 0;
    for (int32_t i = 0; i < 4; ++i)
      for (size_t p = 0; p < pixels[i].size(); ++p) {
        const int32_t d = pixels[i][p] - colours[3 * i + static_cast<int32_t>(p % 3)];
        sum += d * d;
      }
    return sum;
  };
  const uint8_t saturated[][3] = {{255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {250, 250, 250}, {0, 255, 0}};
  int32_t better = 0;
  for (int32_t n = 0; n < 40; ++n) {
    // Odd passes use saturated colours and even passes random bytes, 20 of each.
    const bool clipped = n % 2 == 1;
    // A few 2x2 squares, each pixel's R G B under luminance 0..3.
    std::vector<uint8_t> pixels[4];
    CinepakVector mean{};
    const int32_t squares = 1 + n % 5;
    for (int32_t q = 0; q < squares; ++q) {
      uint8_t square[12];
      for (int32_t i = 0; i < 4; ++i)
        for (int32_t c = 0; c < 3; ++c) square[3 * i + c] = clipped ? saturated[(n + q + i) % 5][c] : next();
      for (int32_t i = 0; i < 4; ++i) pixels[i].insert(pixels[i].end(), square + 3 * i, square + 3 * i + 3);
      const CinepakVector v = cinepak_vector_of_pixels(square, 6);
      // Each square's vector is weighted 1/squares, so three squares each add a third.
      for (int32_t d = 0; d < 6; ++d) mean.w[d] += v.w[d] / static_cast<float>(squares);
    }
    uint8_t start[6], entry[6];
    cinepak_entry_of_vector(mean, start);
    std::copy_n(start, 6, entry);
    const uint8_t* lists[4] = {pixels[0].data(), pixels[1].data(), pixels[2].data(), pixels[3].data()};
    // Each list holds one triple per square, so every count is the number of squares.
    const int32_t counts[4] = {squares, squares, squares, squares};
    // Refines entry in place and returns its error, which must equal both the error painted here
    // and cinepak_entry_error's.
    const int64_t error = cinepak_refine_entry(entry, lists, counts);
    EXPECT_EQ(error, painted_error(entry, pixels)) << n;
    EXPECT_EQ(error, cinepak_entry_error(entry, lists, counts)) << n;
    EXPECT_LE(error, painted_error(start, pixels)) << n;
    if (clipped && error < painted_error(start, pixels)) ++better;
    // Moving any one luminance byte by 1 either way must not lower the painted error.
    for (int32_t i = 0; i < 4; ++i)
      for (const int32_t step : {-1, 1}) {
        uint8_t trial[6];
        std::copy_n(entry, 6, trial);
        // Steps outside 0..255 are skipped, so a byte at 0 or 255 is only tried inward.
        if (trial[i] + step < 0 || trial[i] + step > 255) continue;
        trial[i] = static_cast<uint8_t>(trial[i] + step);
        EXPECT_GE(painted_error(trial, pixels), error) << n << " luminance " << i;
      }
  }
  // At least one of the 20 saturated passes must improve strictly on its start.
  EXPECT_GT(better, 0);
}

// The search that walks out from the vector's key finds what trying every
// entry finds.
TEST(CinepakVectors, SearchFindsTheNearestEntry) {
  CinepakCodebook book;
  uint32_t seed = 7;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  book.size = 200;
  for (int32_t k = 0; k < book.size; ++k)
    for (int32_t d = 0; d < 6; ++d) book.entries[k][d] = next();
  // All entries are set before refresh, and every search comes after it.
  book.refresh();
  for (int32_t n = 0; n < 2000; ++n) {
    uint8_t pixels[12];
    for (uint8_t& p : pixels) p = next();
    const CinepakVector v = cinepak_vector_of_pixels(pixels, 6);
    float found = 0.0f;
    // Returns the index and writes that entry's distance into found.
    const int32_t index = book.nearest(v, found);
    float best = cinepak_distance(v, cinepak_vector_of_entry(book.entries[0]));
    for (int32_t k = 1; k < book.size; ++k) best = std::min(best, cinepak_distance(v, cinepak_vector_of_entry(book.entries[k])));
    // Exact float equality: the search must report the very value the direct distance gives.
    EXPECT_EQ(found, best) << n;
    // Under a tie any entry at the best distance passes; only the distance is checked.
    EXPECT_EQ(cinepak_distance(v, cinepak_vector_of_entry(book.entries[index])), best) << n;
  }
}

// Uncompressed pictures of every layout an editor exports give ffmpeg's R G B:
// exactly for the RGB layouts (rows either way up), within a step or two for
// YUV, whose rounding and chroma placement ffmpeg's scaler does its own way.
TEST(RawPictures, GiveFfmpegsColours) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int32_t kWidth = 48, kHeight = 32;
  const test::TempDir dir;
  const char* formats[] = {"rgb24", "bgr24", "bgra", "uyvy422", "yuyv422", "yuv420p"};
  // One ffmpeg run over one generated 48x32 input, with one raw output per format appended below.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                   "gradients=s=48x32:c0=0x2060e0:c1=0xf0c020:n=2:seed=3", "-y"};
  for (const char* format : formats) {
    for (const char* word : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", format}) argv.emplace_back(word);
    argv.push_back(dir.path(std::string(format) + ".raw"));
  }
  const test::ProcessResult run = test::run_program(argv);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto picture_of = [&](const std::string& format) { return test::read_file(dir.path(format + ".raw")); };
  // rgb24 is the reference; the other layouts are converted back and compared with it.
  const Bytes reference = picture_of("rgb24");
  // 48*32*3 = 4608 bytes, one frame of packed R G B.
  ASSERT_EQ(reference.size(), static_cast<size_t>(kWidth * kHeight * 3));
  struct Case {
    const char* format;
    RawPictureLayout layout;
    bool bottom_up;
    int32_t most_difference;
  };
  // RGB cases must match exactly, and the YUV cases allow each byte to differ by up to 12.
  const Case cases[] = {
      {"bgr24", RawPictureLayout::Bgr24, false, 0}, {"bgr24", RawPictureLayout::Bgr24, true, 0},
      {"bgra", RawPictureLayout::Bgrx32, true, 0},  {"uyvy422", RawPictureLayout::Uyvy, false, 12},
      {"yuyv422", RawPictureLayout::Yuy2, false, 12}, {"yuv420p", RawPictureLayout::I420, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.bottom_up ? " bottom up" : ""));
    Bytes raw = picture_of(c.format);
    ASSERT_EQ(static_cast<int64_t>(raw.size()), raw_picture_bytes(c.layout, kWidth, kHeight));
    // Makes the rows bottom-up by swapping row y with row height-1-y over the top half; a bgra row
    // is 48*4 = 192 bytes. Only packed layouts use this.
    if (c.bottom_up) {
      const size_t row = raw.size() / kHeight;
      for (size_t y = 0; y < kHeight / 2; ++y)
        std::swap_ranges(raw.begin() + static_cast<std::ptrdiff_t>(y * row), raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                         raw.end() - static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    Bytes rgb(reference.size());
    raw_picture_to_rgb(c.layout, kWidth, kHeight, c.bottom_up, raw.data(), rgb.data());
    int32_t most = 0;
    int64_t total = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
      most = std::max(most, std::abs(rgb[i] - reference[i]));
      total += std::abs(rgb[i] - reference[i]);
    }
    EXPECT_LE(most, c.most_difference);
    // The mean difference may be at most a quarter of the limit: for YUV 4608*12/4 = 13824 in
    // total, a mean of 3; for RGB, 0.
    EXPECT_LE(total, static_cast<int64_t>(rgb.size()) * c.most_difference / 4) << "on average";
  }
  // YV12 is I420 with its chroma planes the other way round.
  Bytes i420 = picture_of("yuv420p"), yv12 = i420;
  // Luma is 48*32 = 1536 bytes, and each chroma plane is a quarter of that, 384 (24x16).
  const size_t luma = kWidth * kHeight, chroma = luma / 4;
  std::copy_n(i420.begin() + static_cast<std::ptrdiff_t>(luma), chroma, yv12.begin() + static_cast<std::ptrdiff_t>(luma + chroma));
  std::copy_n(i420.begin() + static_cast<std::ptrdiff_t>(luma + chroma), chroma, yv12.begin() + static_cast<std::ptrdiff_t>(luma));
  Bytes from_i420(reference.size()), from_yv12(reference.size());
  raw_picture_to_rgb(RawPictureLayout::I420, kWidth, kHeight, false, i420.data(), from_i420.data());
  raw_picture_to_rgb(RawPictureLayout::Yv12, kWidth, kHeight, false, yv12.data(), from_yv12.data());
  EXPECT_EQ(from_i420, from_yv12);
}

}  // namespace
}  // namespace kestrel
