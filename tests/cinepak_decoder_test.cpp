// The Cinepak decoder against ffmpeg's decoding: movies made by ffmpeg's
// encoder in many shapes, the bundled sample, and hand-built frames of the
// forms that encoder never writes, each wrapped in a FILM and decoded by both.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cinepak/cinepak_decoder.h"
#include "film/film_file.h"
#include "io/byte_source.h"
#include "io/console.h"
#include "support/cinepak_frames.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;

struct Decoded {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Bytes> pictures;
  std::vector<bool> whole;
};

// Every frame of a FILM movie, read with FilmFile and decoded in turn.
Decoded decode_movie(const std::string& path) {
  ByteSource source = ByteSource::open(path.c_str());
  EXPECT_TRUE(source.is_open()) << path;
  Console console = Console::quiet();
  FilmFile film(source, console);
  uint8_t magic[4] = {};
  EXPECT_EQ(source.read(magic, 4), 4u);
  film.read_header(magic[0] << 24 | magic[1] << 16 | magic[2] << 8 | magic[3]);
  Decoded out;
  out.width = film.width;
  out.height = film.height;
  CinepakDecoder decoder(film.width, film.height);
  CinepakFrameForm form;
  std::vector<uint8_t> frame;
  for (int32_t i = 0; i < film.video_count; ++i) {
    const SampleEntry& row = film.video_samples[static_cast<size_t>(i)];
    frame.resize(static_cast<size_t>(row.length));
    film.read_at(row.offset, frame.data(), row.length);
    if (i == 0) form = CinepakFrameForm::of_first_frame(frame.data(), row.length);
    out.whole.push_back(decoder.decode(frame.data(), row.length, form));
    out.pictures.emplace_back(decoder.rgb(), decoder.rgb() + film.width * film.height * 3);
  }
  return out;
}

// The first pixel where two pictures differ, as text.
std::string first_difference(const Bytes& ours, const Bytes& theirs, int32_t width) {
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (ours[i] != theirs[i]) {
      const size_t pixel = i / 3;
      return "x " + std::to_string(pixel % static_cast<size_t>(width)) + " y " +
             std::to_string(pixel / static_cast<size_t>(width)) + ": " + std::to_string(ours[i]) + " against " +
             std::to_string(theirs[i]);
    }
  return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
}

void expect_same_as_ffmpeg(const std::string& path, const test::TempDir& dir, bool all_whole = true) {
  const Decoded ours = decode_movie(path);
  const test::FfmpegPictures ffmpeg = test::ffmpeg_rgb_pictures(path, ours.width, ours.height, dir.dir());
  ASSERT_EQ(ffmpeg.run.status, 0) << ffmpeg.run.err;
  EXPECT_EQ(ffmpeg.left_over, 0u) << path;
  const std::vector<Bytes>& theirs = ffmpeg.pictures;
  ASSERT_EQ(ours.pictures.size(), theirs.size()) << path;
  for (size_t i = 0; i < theirs.size(); ++i) {
    if (all_whole) {
      EXPECT_TRUE(ours.whole[i]) << path << " frame " << i;
    }
    ASSERT_TRUE(ours.pictures[i] == theirs[i])
        << path << " frame " << i << " " << first_difference(ours.pictures[i], theirs[i], ours.width);
  }
}

bool have_ffmpeg() { return test::have_program("ffmpeg"); }

TEST(CinepakDecoder, SampleMovieEqualsFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  expect_same_as_ffmpeg(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk", dir);
}

// Movies of ffmpeg's encoder in many shapes, each put in a FILM in one of the
// frame forms, the picture size in the FILM header perhaps smaller than the
// encoded one (the encoder takes multiples of 4 only), as movies of other
// sizes have it.
TEST(CinepakDecoder, EncodedMoviesEqualFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    std::string source;
    std::vector<std::string> options;
    int32_t width;  // in the FILM header
    int32_t height;
    test::CinepakForm form;
  } cases[] = {
      // Up to 32 strips, key and inter frames, a partial last column and row.
      {"testsrc=size=92x128:rate=10:duration=1.2", {"-max_strips", "32", "-min_strips", "32", "-g", "6"}, 90, 126,
       test::CinepakForm::Saturn},
      // Greyscale codebooks.
      {"testsrc2=size=64x48:rate=10:duration=1", {"-pix_fmt", "gray", "-g", "5"}, 64, 48,
       test::CinepakForm::Standard},
      {"testsrc2=size=48x40:rate=10:duration=1", {"-pix_fmt", "gray", "-max_strips", "4", "-g", "100"}, 45, 37,
       test::CinepakForm::SaturnLong},
      // One strip, inter frames all along, empty codebooks left out.
      {"mandelbrot=size=36x20:rate=10", {"-t", "1.5", "-max_strips", "1", "-skip_empty_cb", "1", "-g", "100"}, 33,
       17, test::CinepakForm::Saturn},
      // The strip count changing from frame to frame.
      {"testsrc2=size=96x64:rate=10:duration=2",
       {"-max_strips", "8", "-min_strips", "2", "-strip_number_adaptivity", "3", "-g", "100"}, 96, 64,
       test::CinepakForm::SaturnLong},
      {"testsrc=size=8x8:rate=10:duration=0.5", {"-g", "2"}, 5, 7, test::CinepakForm::Standard},
      {"testsrc=size=4x4:rate=10:duration=0.5", {}, 1, 1, test::CinepakForm::Saturn},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const test::EncodedFrames encoded = test::ffmpeg_cinepak_frames(c.source, c.options, dir.dir());
    ASSERT_EQ(encoded.run.status, 0) << encoded.run.err;
    ASSERT_FALSE(encoded.frames.empty());
    std::vector<Bytes> frames;
    for (const Bytes& frame : encoded.frames) frames.push_back(test::frame_of_form(frame, c.form));
    const std::string movie = dir.path("encoded.cpk");
    test::write_file(movie, test::cinepak_film(frames, c.width, c.height));
    expect_same_as_ffmpeg(movie, dir);
  }
}

using test::CinepakBlock;
using test::CinepakChunk;
using test::CinepakFrame;
using test::CinepakStrip;

// A repeatable run of numbers for entries and indexes.
struct Numbers {
  uint32_t state;
  uint8_t next() {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  }
  uint8_t below(uint32_t bound) { return static_cast<uint8_t>(next() % bound); }
};

// Colour entries with chroma over its whole range (extremes, odd negatives),
// so that rounding and clamping show.
Bytes colour_entries(int32_t count, uint32_t seed) {
  Numbers n{seed};
  test::CinepakBits bits;
  for (int32_t i = 0; i < count; ++i)
    bits.colour(n.next(), n.next(), n.next(), n.next(), static_cast<int8_t>(n.next()), static_cast<int8_t>(n.next()));
  return bits.bytes;
}

Bytes grey_entries(int32_t count, uint32_t seed) {
  Numbers n{seed};
  test::CinepakBits bits;
  for (int32_t i = 0; i < count; ++i) bits.grey(n.next(), n.next(), n.next(), n.next());
  return bits.bytes;
}

// A selective update sending the given entries.
Bytes selective(const std::vector<uint8_t>& indexes, bool grey, uint32_t seed) {
  std::vector<Bytes> entries(256);
  for (size_t i = 0; i < indexes.size(); ++i)
    entries[indexes[i]] = grey ? grey_entries(1, seed + static_cast<uint32_t>(i))
                               : colour_entries(1, seed + static_cast<uint32_t>(i));
  return test::cinepak_selective(entries);
}

// `count` blocks choosing among the given entries: V1 and V4 blocks, and
// kept ones when `skips`.
std::vector<CinepakBlock> blocks(int32_t count, uint32_t seed, const std::vector<uint8_t>& v1,
                                 const std::vector<uint8_t>& v4, bool skips) {
  Numbers n{seed};
  std::vector<CinepakBlock> out;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t kind = n.below(skips ? 3 : 2);
    if (kind == 1 && v4.empty()) kind = 0;
    if (kind == 0 && v1.empty()) kind = 1;
    if (kind == 2) {
      out.push_back(test::skip_block());
    } else if (kind == 0) {
      out.push_back(test::v1_block(v1[n.below(static_cast<uint32_t>(v1.size()))]));
    } else {
      const auto pick = [&] { return v4[n.below(static_cast<uint32_t>(v4.size()))]; };
      const uint8_t a = pick(), b = pick(), c = pick(), d = pick();
      out.push_back(test::v4_block(a, b, c, d));
    }
  }
  return out;
}

std::vector<uint8_t> first(int32_t count) {
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

std::vector<uint8_t> plus(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

CinepakChunk chunk(uint8_t id, Bytes data) { return CinepakChunk{id, std::move(data), -1}; }
CinepakChunk vectors(uint8_t id, const std::vector<CinepakBlock>& blocks) {
  return chunk(id, test::cinepak_vectors(id, blocks));
}

CinepakStrip strip(uint8_t id, uint16_t top, uint16_t bottom, std::vector<CinepakChunk> chunks, uint16_t left = 0,
                   uint16_t right = 24) {
  return CinepakStrip{id, top, left, bottom, right, std::move(chunks), -1};
}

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
// their own rows; codebooks passed from strip to strip or kept by each strip
// from frame to frame; a chunk of unknown id, and chunks after the vectors,
// which are not part of the picture; strips narrower than the picture. 24x20
// pixels coded, 22x18 shown.
HandBuilt every_chunk_kind() {
  using namespace test;
  HandBuilt movie{"every chunk kind", 22, 18, {}, {}};
  const auto v4_sent = first(40);
  const auto v1_sent = first(30);
  movie.frames.push_back(CinepakFrame{0, 24, 20,
      {strip(kKeyStrip, 0, 8, {chunk(kV4Colour, colour_entries(40, 1)), chunk(kV1Colour, colour_entries(30, 2)),
                               vectors(kVectorsFlagged, blocks(12, 3, v1_sent, v4_sent, false))}),
       strip(kKeyStrip, 0, 12, {chunk(kV1ColourSelective, selective({1, 5, 31, 200}, false, 4)),
                                vectors(kVectorsV1, blocks(18, 5, plus(v1_sent, {31, 200}), {}, false))})},
      -1});
  movie.frames.push_back(CinepakFrame{kOwnCodebooks, 24, 20,
      {strip(kInterStrip, 0, 8, {chunk(kV4GreySelective, selective({0, 3, 39, 100}, true, 6)),
                                 vectors(kVectorsInter, blocks(12, 7, v1_sent, plus(v4_sent, {100}), true))}),
       strip(kInterStrip, 8, 20, {chunk(kV1Grey, grey_entries(10, 8)),
                                  vectors(kVectorsInter, blocks(18, 9, plus(first(10), {31, 200}), v4_sent, true))})},
      -1});
  const auto v4_spread = plus(plus(v4_sent, {100}), {45, 64, 130, 255});
  movie.frames.push_back(CinepakFrame{0, 24, 20,
      {strip(kInterStrip, 0, 8, {chunk(kV4ColourSelective, selective({7, 45, 64, 130, 255}, false, 10)),
                                 vectors(kVectorsInter, blocks(12, 11, v1_sent, v4_spread, true))}),
       strip(kInterStrip, 0, 12, {vectors(kVectorsInter, blocks(18, 12, v1_sent, v4_spread, true))})},
      -1});
  movie.frames.push_back(CinepakFrame{0, 24, 20,
      {strip(kKeyStrip, 0, 20, {chunk(0x40, Bytes{1, 2, 3}), chunk(kV4Grey, grey_entries(256, 13)),
                                chunk(kV1Colour, colour_entries(256, 14)),
                                vectors(kVectorsFlagged, blocks(30, 15, first(256), first(256), false)),
                                chunk(kV4Colour, colour_entries(10, 16))})},
      -1});
  movie.frames.push_back(CinepakFrame{0, 24, 20,
      {strip(kInterStrip, 0, 20, {vectors(kVectorsInter, blocks(30, 17, first(10), first(10), true))})}, -1});
  movie.frames.push_back(CinepakFrame{0, 24, 20,
      {strip(kInterStrip, 0, 8, {vectors(kVectorsInter, blocks(4, 18, first(10), first(10), true))}, 8, 24),
       strip(kKeyStrip, 0, 12, {vectors(kVectorsFlagged, blocks(12, 19, first(10), first(10), false))}, 0, 16)},
      -1});
  movie.whole.assign(movie.frames.size(), true);
  return movie;
}

// Entries used before any was sent show black, and so do entries beyond
// those sent; such frames are damaged, the rest of them decoded.
HandBuilt entries_never_sent() {
  using namespace test;
  HandBuilt movie{"entries never sent", 24, 20, {}, {}};
  movie.frames.push_back(CinepakFrame{kOwnCodebooks, 24, 20,
      {strip(kKeyStrip, 0, 8, {chunk(kV4Colour, colour_entries(10, 21)), chunk(kV1Colour, colour_entries(10, 22)),
                               vectors(kVectorsFlagged, blocks(12, 23, first(10), first(10), false))}),
       strip(kKeyStrip, 0, 12, {vectors(kVectorsV1, blocks(18, 24, first(5), {}, false))})},
      -1});
  movie.frames.push_back(CinepakFrame{kOwnCodebooks, 24, 20,
      {strip(kInterStrip, 0, 8, {vectors(kVectorsInter, blocks(12, 25, {3, 100}, first(10), true))}),
       strip(kInterStrip, 0, 12, {chunk(kV1Colour, colour_entries(5, 26)),
                                  vectors(kVectorsV1, blocks(18, 27, first(5), {}, false))})},
      -1});
  movie.frames.push_back(CinepakFrame{0, 24, 20,
      {strip(kInterStrip, 0, 8, {vectors(kVectorsInter, blocks(12, 28, first(10), first(10), true))}),
       strip(kInterStrip, 0, 12, {vectors(kVectorsV1, blocks(18, 29, first(10), {}, false))})},
      -1});
  movie.whole = {false, false, true};
  return movie;
}

TEST(CinepakDecoder, HandBuiltFramesEqualFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  for (const HandBuilt& movie : {every_chunk_kind(), entries_never_sent()}) {
    for (const test::CinepakForm form :
         {test::CinepakForm::Saturn, test::CinepakForm::SaturnLong, test::CinepakForm::Standard}) {
      SCOPED_TRACE(movie.name + " in form " + std::to_string(static_cast<int>(form)));
      std::vector<Bytes> frames;
      for (const CinepakFrame& frame : movie.frames) frames.push_back(test::frame_of_form(frame.build(), form));
      const std::string path = dir.path("hand_built.cpk");
      test::write_file(path, test::cinepak_film(frames, movie.width, movie.height));
      expect_same_as_ffmpeg(path, dir, false);
      EXPECT_EQ(decode_movie(path).whole, movie.whole);
    }
  }
}

}  // namespace
}  // namespace kestrel
