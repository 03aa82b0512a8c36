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

}  // namespace
}  // namespace kestrel
