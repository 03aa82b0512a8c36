// The Cinepak decoder against ffmpeg's decoding: movies made by ffmpeg's
// encoder in many shapes, the bundled sample, and hand-built frames of the
// forms that encoder never writes, each wrapped in a FILM and decoded by both.
#include "cinepak/cinepak_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

// The pixels of a picture laid out as an AVI stores it (B G R, bottom row
// first, rows of `row_bytes`), as R G B rows top first.
Bytes rgb_of_avi(const uint8_t* avi, int32_t width, int32_t height, int32_t row_bytes) {
  Bytes rgb;
  for (int32_t y = height - 1; y >= 0; --y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* pixel = avi + static_cast<size_t>(y) * static_cast<size_t>(row_bytes) + static_cast<size_t>(x) * 3;
      rgb.insert(rgb.end(), {pixel[2], pixel[1], pixel[0]});
    }
  return rgb;
}

int32_t avi_row_bytes(int32_t width) { return (width * 3 + 3) / 4 * 4; }

// A decoder that paints each frame as an AVI stores it into the next of three
// pictures in turn, from the one before (the way -rgb decodes), beside the
// plain one: each of its pictures must be the plain one's.
struct AviTwin {
  AviTwin(int32_t width, int32_t height)
      : decoder(width, height, CinepakPictureLayout::avi(avi_row_bytes(width))),
        pictures(3, Bytes(decoder.picture_bytes(), 0)) {}

  // Decodes the next frame into a picture that held other bytes.
  bool decode(const uint8_t* frame, int32_t length, CinepakFrameForm form) {
    const Bytes& previous = pictures[next % 3];
    Bytes& target = pictures[++next % 3];
    std::fill(target.begin(), target.end(), uint8_t{0xA5});
    // The padding of a row's end stays as the pictures have it.
    for (size_t end = static_cast<size_t>(decoder.width()) * 3; end < target.size();
         end += static_cast<size_t>(decoder.layout.row_bytes))
      std::fill(target.begin() + static_cast<long>(end),
                target.begin() + static_cast<long>(end) + decoder.layout.row_bytes - decoder.width() * 3, 0);
    const Bytes before = previous;
    const bool whole = decoder.decode_into(frame, length, form, target.data(), previous.data());
    EXPECT_EQ(previous, before) << "the previous picture changed";
    return whole;
  }
  Bytes rgb() const { return rgb_of_avi(pictures[next % 3].data(), decoder.width(), decoder.height(), decoder.layout.row_bytes); }
  const Bytes& avi() const { return pictures[next % 3]; }

  CinepakDecoder decoder;
  std::vector<Bytes> pictures;
  size_t next = 0;
};

// Every frame of a FILM movie, read with FilmFile and decoded in turn (and
// by the AVI twin, which must agree).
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
  AviTwin twin(film.width, film.height);
  CinepakFrameForm form;
  std::vector<uint8_t> frame;
  for (int32_t i = 0; i < film.video_count; ++i) {
    const SampleEntry& row = film.video_samples[static_cast<size_t>(i)];
    frame.resize(static_cast<size_t>(row.length));
    film.read_at(row.offset, frame.data(), row.length);
    if (i == 0) form = CinepakFrameForm::of_first_frame(frame.data(), row.length);
    out.whole.push_back(decoder.decode(frame.data(), row.length, form));
    out.pictures.emplace_back(decoder.rgb(), decoder.rgb() + film.width * film.height * 3);
    EXPECT_EQ(twin.decode(frame.data(), row.length, form), out.whole.back()) << path << " frame " << i;
    EXPECT_TRUE(twin.rgb() == out.pictures.back()) << path << " frame " << i;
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
      {"testsrc=size=92x128:rate=10:duration=1.2",
       {"-max_strips", "32", "-min_strips", "32", "-g", "6"},
       90,
       126,
       test::CinepakForm::Saturn},
      // Greyscale codebooks.
      {"testsrc2=size=64x48:rate=10:duration=1", {"-pix_fmt", "gray", "-g", "5"}, 64, 48, test::CinepakForm::Standard},
      {"testsrc2=size=48x40:rate=10:duration=1",
       {"-pix_fmt", "gray", "-max_strips", "4", "-g", "100"},
       45,
       37,
       test::CinepakForm::SaturnLong},
      // One strip, inter frames all along, empty codebooks left out.
      {"mandelbrot=size=36x20:rate=10",
       {"-t", "1.5", "-max_strips", "1", "-skip_empty_cb", "1", "-g", "100"},
       33,
       17,
       test::CinepakForm::Saturn},
      // The strip count changing from frame to frame.
      {"testsrc2=size=96x64:rate=10:duration=2",
       {"-max_strips", "8", "-min_strips", "2", "-strip_number_adaptivity", "3", "-g", "100"},
       96,
       64,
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

using test::CinepakFrame;
using test::HandBuilt;

TEST(CinepakDecoder, HandBuiltFramesEqualFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  for (const HandBuilt& movie : {test::every_chunk_kind(), test::entries_never_sent()}) {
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

namespace kestrel {
namespace {

using test::cinepak_chunk;
using test::cinepak_strip;
using test::CinepakFrame;
using test::colour_entries;
using test::first_entries;
using test::HandBuilt;
using test::random_blocks;
using test::selective_update;
using test::vector_chunk;

// Pictures before and after a frame, to tell which pixels a damaged frame
// changed: each must be either the previous picture's or the whole frame's.
struct Outcome {
  const Bytes& previous;
  const Bytes& full;
  Bytes damaged;
  bool whole;

  bool rows_are(const Bytes& picture, int32_t first, int32_t last, int32_t width) const {
    const size_t row = static_cast<size_t>(width) * 3;
    return std::equal(damaged.begin() + static_cast<long>(row * static_cast<size_t>(first)),
                      damaged.begin() + static_cast<long>(row * static_cast<size_t>(last + 1)),
                      picture.begin() + static_cast<long>(row * static_cast<size_t>(first)));
  }
  bool each_pixel_previous_or_full() const {
    for (size_t i = 0; i < damaged.size(); i += 3) {
      const bool as_previous =
          std::equal(damaged.begin() + static_cast<long>(i), damaged.begin() + static_cast<long>(i + 3),
                     previous.begin() + static_cast<long>(i));
      const bool as_full = std::equal(damaged.begin() + static_cast<long>(i),
                                      damaged.begin() + static_cast<long>(i + 3), full.begin() + static_cast<long>(i));
      if (!as_previous && !as_full) return false;
    }
    return true;
  }
};

// A frame about to be decoded over a picture: the decoder as the frames
// before it left it, and the pictures before and after the frame whole (or
// as damaged as the movie has it).
// With an AVI twin (decoded from the same frames before), each damaged frame
// is also decoded by a copy of it into another picture, which must give the
// plain decoder's picture and answer.
struct FrameTrial {
  FrameTrial(const CinepakDecoder& decoder, const Bytes& whole_frame, CinepakFrameForm frame_form,
             const AviTwin* avi_twin = nullptr)
      : before(decoder), previous(decoder.picture), form(frame_form), twin(avi_twin) {
    CinepakDecoder after = decoder;
    after.decode(whole_frame.data(), static_cast<int32_t>(whole_frame.size()), form);
    full = after.picture;
  }

  // The frame damaged, in a buffer of exactly its length (so that the
  // sanitizers see any read past it).
  Outcome decode(const Bytes& damaged) const {
    CinepakDecoder hurt = before;
    const std::vector<uint8_t> exact(damaged.begin(), damaged.end());
    const bool whole = hurt.decode(exact.data(), static_cast<int32_t>(exact.size()), form);
    if (twin != nullptr) {
      AviTwin hurt_twin = *twin;
      EXPECT_EQ(hurt_twin.decode(exact.data(), static_cast<int32_t>(exact.size()), form), whole);
      EXPECT_TRUE(hurt_twin.rgb() == hurt.picture) << "the AVI twin's picture differs";
    }
    return Outcome{previous, full, hurt.picture, whole};
  }

  CinepakDecoder before;
  Bytes previous;
  Bytes full;
  CinepakFrameForm form;
  const AviTwin* twin;
};

// A key frame of two strips over 24x20 pixels: rows 0-7 and 8-19, each with
// its own codebooks (kept from frame to frame); `blocks_b` blocks in the
// second strip's vectors.
CinepakFrame two_strips(uint32_t seed, int32_t blocks_b = 18) {
  using namespace test;
  return CinepakFrame{
      kOwnCodebooks,
      24,
      20,
      {cinepak_strip(
           kKeyStrip, 0, 8,
           {cinepak_chunk(kV4Colour, colour_entries(16, seed)), cinepak_chunk(kV1Colour, colour_entries(16, seed + 1)),
            vector_chunk(kVectorsFlagged, random_blocks(12, seed + 2, first_entries(16), first_entries(16), false))}),
       cinepak_strip(kKeyStrip, 0, 12,
                     {cinepak_chunk(kV4ColourSelective, selective_update(first_entries(16), false, seed + 3)),
                      cinepak_chunk(kV1Colour, colour_entries(16, seed + 4)),
                      vector_chunk(kVectorsFlagged,
                                   random_blocks(blocks_b, seed + 5, first_entries(16), first_entries(16), false))})},
      -1};
}

// Damage of every kind the decoder meets, each in a frame decoded over a
// picture: what the damage leaves readable is decoded, the rest of the picture
// stays as it was, and the frame is reported damaged.
TEST(CinepakDecoder, DamagedFramesDecodeWhatCanBeDecoded) {
  CinepakDecoder decoder(24, 20);
  AviTwin twin(24, 20);
  const Bytes first_frame = two_strips(100).build();
  ASSERT_TRUE(
      decoder.decode(first_frame.data(), static_cast<int32_t>(first_frame.size()), CinepakFrameForm::standard()));
  ASSERT_TRUE(twin.decode(first_frame.data(), static_cast<int32_t>(first_frame.size()), CinepakFrameForm::standard()));
  const CinepakFrame good = two_strips(200);
  const Bytes whole = good.build();
  ASSERT_TRUE(
      CinepakDecoder(decoder).decode(whole.data(), static_cast<int32_t>(whole.size()), CinepakFrameForm::standard()));
  const size_t strip_b =
      10 + 12 + 4 + 16 * 6 + 4 + 16 * 6 + 4 +
      test::cinepak_vectors(0x30, random_blocks(12, 202, first_entries(16), first_entries(16), false)).size();

  enum Expect { Full, TopPreviousBottomFull, BottomPrevious, Mixed };
  const auto with = [&](auto change) {
    CinepakFrame frame = good;
    change(frame);
    return frame.build();
  };
  const struct {
    const char* what;
    Bytes frame;
    Expect expect;
  } cases[] = {
      {"cut in the second strip's vectors", Bytes(whole.begin(), whole.end() - 5), Mixed},
      {"cut in the second strip's codebook", Bytes(whole.begin(), whole.begin() + static_cast<long>(strip_b + 12 + 30)),
       BottomPrevious},
      {"cut in the second strip's header", Bytes(whole.begin(), whole.begin() + static_cast<long>(strip_b + 5)),
       BottomPrevious},
      {"a vector chunk's size beyond its strip", with([](CinepakFrame& f) { f.strips[1].chunks[2].size = 5000; }),
       Full},
      {"a strip's size beyond the frame", with([](CinepakFrame& f) { f.strips[1].size = 5000; }), Full},
      {"more strips counted than the frame holds", with([](CinepakFrame& f) { f.strip_count = 3; }), Full},
      {"a chunk size shorter than its header", with([](CinepakFrame& f) { f.strips[0].chunks[0].size = 2; }),
       TopPreviousBottomFull},
      {"a strip size shorter than its header", with([](CinepakFrame& f) { f.strips[1].size = 11; }), BottomPrevious},
      {"a strip whose top is below its bottom", with([](CinepakFrame& f) {
         f.strips[0].top = 12;
         f.strips[0].bottom = 8;
       }),
       TopPreviousBottomFull},
      {"a strip without vectors", with([](CinepakFrame& f) { f.strips[0].chunks.pop_back(); }), TopPreviousBottomFull},
      // Its blocks below the picture are read and left out.
      {"a strip beyond the picture's bottom", with([](CinepakFrame& f) {
         f.strips[1] = two_strips(200, 60).strips[1];
         f.strips[1].bottom = 40;
       }),
       Full},
  };
  const FrameTrial trial(decoder, whole, CinepakFrameForm::standard(), &twin);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = trial.decode(c.frame);
    EXPECT_FALSE(out.whole);
    EXPECT_TRUE(out.each_pixel_previous_or_full());
    switch (c.expect) {
      case Full:
        EXPECT_EQ(out.damaged, out.full);
        break;
      case TopPreviousBottomFull:
        EXPECT_TRUE(out.rows_are(out.previous, 0, 7, 24));
        EXPECT_TRUE(out.rows_are(out.full, 8, 19, 24));
        break;
      case BottomPrevious:
        EXPECT_TRUE(out.rows_are(out.full, 0, 7, 24));
        EXPECT_TRUE(out.rows_are(out.previous, 8, 19, 24));
        break;
      case Mixed:
        EXPECT_TRUE(out.rows_are(out.full, 0, 7, 24));
        EXPECT_NE(out.damaged, out.full);
        break;
    }
  }
}

// Frames shorter than their form's header change nothing; a frame of no
// strips keeps the picture and is whole.
TEST(CinepakDecoder, FramesWithoutStripsKeepThePicture) {
  CinepakDecoder decoder(24, 20);
  const Bytes first_frame = test::frame_of_form(two_strips(300).build(), test::CinepakForm::SaturnLong);
  const CinepakFrameForm form =
      CinepakFrameForm::of_first_frame(first_frame.data(), static_cast<int32_t>(first_frame.size()));
  ASSERT_EQ(form.extra_bytes, kSaturnLongExtraBytes);
  ASSERT_TRUE(decoder.decode(first_frame.data(), static_cast<int32_t>(first_frame.size()), form));
  const Bytes picture = decoder.picture;
  for (int32_t length = 0; length < form.shortest(); ++length) {
    const std::vector<uint8_t> cut(first_frame.begin(), first_frame.begin() + length);
    EXPECT_FALSE(decoder.decode(cut.data(), length, form)) << length;
  }
  const Bytes empty = test::frame_of_form(CinepakFrame{0, 24, 20, {}, -1}.build(), test::CinepakForm::SaturnLong);
  EXPECT_TRUE(decoder.decode(empty.data(), static_cast<int32_t>(empty.size()), form));
  EXPECT_EQ(decoder.picture, picture);
}

// A frame holds 32 strips at most: a 33rd is not decoded, and the frame is
// damaged.
TEST(CinepakDecoder, StripsBeyondThe32ndAreLeftOut) {
  using namespace test;
  CinepakFrame frame{0, 8, 136, {}, -1};
  for (uint32_t i = 0; i < 34; ++i)
    frame.strips.push_back(cinepak_strip(kKeyStrip, 0, 4,
                                         {cinepak_chunk(kV1Colour, colour_entries(2, i)),
                                          vector_chunk(kVectorsV1, random_blocks(2, i, first_entries(2), {}, false))},
                                         0, 8));
  CinepakDecoder decoder(8, 136);
  const Bytes bytes = frame.build();
  EXPECT_FALSE(decoder.decode(bytes.data(), static_cast<int32_t>(bytes.size()), CinepakFrameForm::standard()));
  frame.strips.resize(32);
  CinepakDecoder reference(8, 136);
  const Bytes first_32 = frame.build();
  EXPECT_TRUE(reference.decode(first_32.data(), static_cast<int32_t>(first_32.size()), CinepakFrameForm::standard()));
  EXPECT_EQ(decoder.picture, reference.picture);
  EXPECT_EQ(decoder.picture[static_cast<size_t>(8 * 128 * 3)], 0);  // black below the 32nd strip
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// Movies for the sweep: the hand-built ones and the first frames of the
// sample movie, each frame with the decoder as the frames before it left it.
struct SweepMovie {
  std::string name;
  int32_t width;
  int32_t height;
  CinepakFrameForm form;
  std::vector<Bytes> frames;
  size_t stride;  // every how many bytes a damage is tried
};

std::vector<SweepMovie> sweep_movies() {
  std::vector<SweepMovie> movies;
  for (const HandBuilt& movie : {test::every_chunk_kind(), test::entries_never_sent()}) {
    SweepMovie m{movie.name, movie.width, movie.height, {}, {}, 1};
    for (const CinepakFrame& frame : movie.frames)
      m.frames.push_back(test::frame_of_form(frame.build(), test::CinepakForm::Saturn));
    m.form = CinepakFrameForm::of_first_frame(m.frames[0].data(), static_cast<int32_t>(m.frames[0].size()));
    movies.push_back(m);
  }
  const test::FilmRecipe sample =
      test::film_recipe_of(test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"));
  SweepMovie m{"sample", sample.width, sample.height, {}, {}, 7};
  for (const test::FilmRow& row : sample.rows) {
    if (row.info == -1) continue;
    m.frames.emplace_back(sample.data.begin() + row.offset, sample.data.begin() + row.offset + row.length);
    if (m.frames.size() == 2) break;
  }
  m.form = CinepakFrameForm::of_first_frame(m.frames[0].data(), static_cast<int32_t>(m.frames[0].size()));
  movies.push_back(m);
  return movies;
}

// Every frame cut at every length (or every few bytes), over the picture the
// frames before it made: pixels are either the previous picture's or the
// whole frame's, and a frame reported whole is the whole frame's picture.
TEST(CinepakSweep, FramesCutAnywhere) {
  for (const SweepMovie& movie : sweep_movies()) {
    CinepakDecoder decoder(movie.width, movie.height);
    AviTwin twin(movie.width, movie.height);
    for (size_t f = 0; f < movie.frames.size(); ++f) {
      const Bytes& frame = movie.frames[f];
      const FrameTrial trial(decoder, frame, movie.form, &twin);
      for (size_t length = 0; length < frame.size(); length += movie.stride) {
        const Outcome out = trial.decode(Bytes(frame.begin(), frame.begin() + static_cast<long>(length)));
        ASSERT_TRUE(out.each_pixel_previous_or_full()) << movie.name << " frame " << f << " cut at " << length;
        if (out.whole) {
          ASSERT_EQ(out.damaged, out.full) << movie.name << " frame " << f << " cut at " << length;
        }
      }
      decoder.decode(frame.data(), static_cast<int32_t>(frame.size()), movie.form);
      twin.decode(frame.data(), static_cast<int32_t>(frame.size()), movie.form);
    }
  }
}

// Every byte of every frame set to extreme values in turn: the decoder
// stays inside its buffers (the sanitizer build checks) and decodes the same
// damaged frame to the same picture every time.
TEST(CinepakSweep, ExtremeBytes) {
  for (const SweepMovie& movie : sweep_movies()) {
    CinepakDecoder decoder(movie.width, movie.height);
    AviTwin twin(movie.width, movie.height);
    for (size_t f = 0; f < movie.frames.size(); ++f) {
      const Bytes& frame = movie.frames[f];
      const FrameTrial trial(decoder, frame, movie.form, &twin);
      for (size_t at = 0; at < frame.size(); at += movie.stride) {
        for (const int value : {0x00, 0x7F, 0x80, 0xFF}) {
          Bytes damaged = frame;
          damaged[at] = static_cast<uint8_t>(value);
          const Outcome once = trial.decode(damaged);
          const Outcome again = trial.decode(damaged);
          ASSERT_EQ(once.damaged, again.damaged) << movie.name << " frame " << f << " byte " << at;
          ASSERT_EQ(once.whole, again.whole);
        }
      }
      decoder.decode(frame.data(), static_cast<int32_t>(frame.size()), movie.form);
      twin.decode(frame.data(), static_cast<int32_t>(frame.size()), movie.form);
    }
  }
}

}  // namespace
}  // namespace kestrel
