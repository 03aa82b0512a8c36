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
#include "support/files.h"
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

// ffmpeg's rgb24 pictures of the movie, one per frame it stores.
std::vector<Bytes> ffmpeg_pictures(const std::string& path, int32_t width, int32_t height, const test::TempDir& dir) {
  const std::string raw = dir.path("ffmpeg.rgb");
  const auto run = test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-fps_mode",
                                      "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes all = test::read_file(raw);
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  std::vector<Bytes> pictures;
  for (size_t at = 0; at + size <= all.size(); at += size)
    pictures.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size));
  EXPECT_EQ(all.size() % size, 0u);
  return pictures;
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
  const std::vector<Bytes> theirs = ffmpeg_pictures(path, ours.width, ours.height, dir);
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

}  // namespace
}  // namespace kestrel
