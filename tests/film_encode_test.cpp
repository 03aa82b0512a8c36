// kestrel EDITED.avi OUT.cpk with uncompressed pictures: every layout an
// editor exports is encoded into a FILM that ffmpeg reads without a warning,
// whose frames kestrel's decoder and ffmpeg's decode to the same pixels and
// to a picture near the source; the options; and the refusals, which leave
// no output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cinepak/cinepak_decoder.h"
#include "film/film_file.h"
#include "io/byte_source.h"
#include "io/console.h"
#include "support/cinepak_frames.h"
#include "support/files.h"
#include "support/process.h"
#include "support/raw_avi.h"

namespace kestrel {
namespace {

using test::Bytes;

// testsrc2 at 10 frames a second for one second gives the 10 pictures the tests count on.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr const char* kSource = "testsrc2=s=64x48:r=10";

bool have_ffmpeg() { return test::have_program("ffmpeg"); }

// An AVI of uncompressed pictures made by ffmpeg (`pix_fmt` picks the
// layout), with a second of 16-bit stereo sound when `sound`.
std::string make_avi(const test::TempDir& dir, const std::string& name, const std::string& pix_fmt, bool sound = true,
                     const std::string& source = kSource, const std::string& seconds = "1",
                     const std::string& codec = "rawvideo") {
  const std::string path = dir.path(name);
  // Each lavfi input is a generated picture or sound source, so the test needs no media files.
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source};
  if (sound) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-ac", "2"});
  argv.insert(argv.end(), {"-t", seconds, "-c:v", codec, "-pix_fmt", pix_fmt});
  if (sound) argv.insert(argv.end(), {"-c:a", "pcm_s16le"});
  argv.insert(argv.end(), {"-y", path});
  const test::ProcessResult run = test::run_program(argv);
  // A failed ffmpeg run is reported, but the path is still returned, and the later steps then fail
  // on a missing file.
  EXPECT_EQ(run.status, 0) << run.err;
  return path;
}

// The AVI's strf (BITMAPINFOHEADER) field at `at`, rewritten.
void patch_bitmap_field(const std::string& path, size_t at, int32_t value) {
  // Only the first strf chunk is patched; a file without one is written back unchanged.
  Bytes avi = test::read_file(path);
  for (size_t i = 0; i + 4 < avi.size(); ++i) {
    if (test::tag_at(avi, i) != "strf") continue;
    const auto v = static_cast<uint32_t>(value);
    // The value is written little-endian at at bytes past the chunk's 4-byte tag and 4-byte size,
    // which is where the BITMAPINFOHEADER starts.
    for (size_t b = 0; b < 4; ++b) avi[i + 8 + at + b] = static_cast<uint8_t>(v >> (8 * b));
    break;
  }
  test::write_file(path, avi);
}
// Offsets within BITMAPINFOHEADER: biWidth is at 4 and biHeight at 8.
constexpr size_t kBiWidth = 4;
constexpr size_t kBiHeight = 8;

// Every picture of a FILM, decoded by kestrel's decoder.
std::vector<Bytes> kestrel_pictures(const std::string& path, std::vector<bool>& keys) {
  ByteSource source = ByteSource::open(path.c_str());
  Console console = Console::quiet();
  FilmFile film(source, console);
  uint8_t magic[4] = {};
  EXPECT_EQ(source.read(magic, 4), 4u);
  // The first four bytes make up the big-endian tag that read_header expects.
  film.read_header(magic[0] << 24 | magic[1] << 16 | magic[2] << 8 | magic[3]);
  CinepakDecoder decoder(film.width, film.height);
  std::vector<Bytes> pictures;
  std::vector<uint8_t> frame;
  CinepakFrameForm form;
  for (int32_t i = 0; i < film.video_count; ++i) {
    const SampleEntry& row = film.video_samples[static_cast<size_t>(i)];
    frame.resize(static_cast<size_t>(row.length));
    film.read_at(row.offset, frame.data(), row.length);
    // The form is taken from frame 0 and used to decode every later frame.
    if (i == 0) form = CinepakFrameForm::of_first_frame(frame.data(), row.length);
    EXPECT_TRUE(decoder.decode(frame.data(), row.length, form)) << i;
    pictures.emplace_back(decoder.rgb(), decoder.rgb() + film.width * film.height * 3);
    // A row is a key frame when the top bit of its info is clear; frame 0 must be one.
    keys.push_back((static_cast<uint32_t>(row.info) & 0x80000000u) == 0);
    // The frame's first byte must match the table: 0 for a key frame, 1 otherwise.
    EXPECT_EQ(frame[0], keys.back() ? 0 : 1) << "the flag byte of frame " << i;
  }
  return pictures;
}

double psnr(const Bytes& a, const Bytes& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  // Identical pictures have sum 0, so the 1e-9 floor keeps the log finite and gives a very large
  // PSNR.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / std::max(sum, 1e-9));
}

TEST(FilmEncode, EveryLayoutDecodesAlikeInKestrelAndFfmpegAndNearTheSource) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const test::TempDir dir;
  // The source pictures, as ffmpeg makes them.
  const std::string reference = dir.path("source.rgb");
  ASSERT_EQ(test::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", kSource, "-t", "1", "-f", "rawvideo", "-pix_fmt",
                               "rgb24", "-y", reference})
                .status,
            0);
  const Bytes source = test::read_file(reference);
  // One rgb24 picture is 64 x 48 x 3 = 9216 bytes; frame i starts at i times that in the
  // reference.
  const size_t picture = kWidth * kHeight * 3;
  struct Case {
    const char* pix_fmt;
    bool bottom_up;  // rows stored bottom first, as most editors write them
    double least_psnr;
  };
  for (const Case& c : {Case{"bgr24", false, 33.0}, Case{"bgr24", true, 33.0}, Case{"bgra", false, 33.0},
                        Case{"uyvy422", false, 28.0}, Case{"yuyv422", false, 28.0}, Case{"yuv420p", false, 30.0}}) {
    SCOPED_TRACE(std::string(c.pix_fmt) + (c.bottom_up ? " bottom up" : ""));
    // The bottom-up case flips bgr24.avi, which the first case made, so it must come after that
    // case in the list.
    const std::string avi = c.bottom_up ? dir.path("flipped.avi") : make_avi(dir, std::string(c.pix_fmt) + ".avi", c.pix_fmt);
    if (c.bottom_up) {
      // ffmpeg stores RGB rows top first (a negative height): the same
      // pictures flipped, with a positive height, are stored bottom first.
      const test::ProcessResult flip = test::run_program({"ffmpeg", "-v", "error", "-i", dir.path("bgr24.avi"), "-vf", "vflip",
                                                          "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "copy", "-y", avi});
      ASSERT_EQ(flip.status, 0) << flip.err;
      // Setting biHeight to +48 marks the flipped rows as stored bottom first, so reading them
      // undoes the flip.
      patch_bitmap_field(avi, kBiHeight, kHeight);
    }
    const std::string out = dir.path(std::string(c.pix_fmt) + (c.bottom_up ? "_up" : "") + ".cpk");
    const test::ProcessResult run = test::run_kestrel({avi, out});
    ASSERT_EQ(run.status, 0) << run.out;
    // kestrel's output names the input as RIFF AVI and, for this input, has no Saturn: line.
    EXPECT_NE(run.out.find("RIFF AVI"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Saturn:"), std::string::npos) << run.out;
    std::vector<bool> keys;
    const std::vector<Bytes> ours = kestrel_pictures(out, keys);
    ASSERT_EQ(ours.size(), 10u);
    EXPECT_TRUE(keys[0]);
    const test::FfmpegPictures theirs = test::ffmpeg_rgb_pictures(out, kWidth, kHeight, dir.dir());
    ASSERT_EQ(theirs.run.status, 0) << theirs.run.err;
    ASSERT_EQ(theirs.pictures.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      // Both decoders must agree byte for byte, not just come near each other.
      EXPECT_EQ(ours[i], theirs.pictures[i]) << "frame " << i;
      const Bytes original(source.begin() + static_cast<std::ptrdiff_t>(i * picture),
                           source.begin() + static_cast<std::ptrdiff_t>((i + 1) * picture));
      EXPECT_GT(psnr(ours[i], original), c.least_psnr) << "frame " << i;
    }
    // ffmpeg reads the whole FILM, pictures and sound, without a complaint.
    const test::ProcessResult check = test::run_program({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
  }
}

// An AVI written here (BI_RGB 24, rows bottom first), without ffmpeg.
TEST(FilmEncode, WrittenAviNearItsPictures) {
  const test::TempDir dir;
  constexpr int32_t kFrames = 12;
  // 12 frames of a BI_RGB 24 AVI, built in memory and written to the temporary folder.
  test::write_file(dir.path("edited.avi"), test::uncompressed_avi(kWidth, kHeight, kFrames, 12));
  const test::ProcessResult run = test::run_kestrel({dir.path("edited.avi"), dir.path("out.cpk")});
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<bool> keys;
  const std::vector<Bytes> pictures = kestrel_pictures(dir.path("out.cpk"), keys);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  for (int32_t f = 0; f < kFrames; ++f)
    EXPECT_GT(psnr(pictures[static_cast<size_t>(f)], test::uncompressed_avi_picture(kWidth, kHeight, kFrames, f)), 30.0) << f;
}

// The rate holds the whole file, sound included; --keyint sets the key
// frames; --blocks v1 keeps to V1 vectors; a new sound and a delay work as
// for a copy.
TEST(FilmEncode, OptionsAndDub) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const test::TempDir dir;
  // 160x112 at 20 frames a second for 3 seconds gives the 60 pictures checked below.
  const std::string avi = make_avi(dir, "in.avi", "bgr24", true, "testsrc2=s=160x112:r=20", "3");
  struct Case {
    std::vector<std::string> words;
    int32_t rate_kb;
    int32_t key_every;  // frames
  };
  const std::string sound = dir.path("new.wav");
  ASSERT_EQ(test::run_program({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=sample_rate=22050", "-t", "3", "-y", sound})
                .status,
            0);
  for (const Case& c : {Case{{"--rate", "120", avi, dir.path("a.cpk")}, 120, 40},
                        Case{{"--keyint=0.5", "--blocks", "v1", avi, dir.path("b.cpk")}, 290, 10},
                        Case{{"--rate=150", "0.5", avi, sound, dir.path("c.cpk")}, 150, 40}}) {
    SCOPED_TRACE(c.words.back());
    const test::ProcessResult run = test::run_kestrel(c.words);
    ASSERT_EQ(run.status, 0) << run.out;
    const auto bytes = static_cast<double>(std::filesystem::file_size(c.words.back()));
    // The upper bound gives 3 seconds of budget half a second of slack; the lower bound needs at
    // least 30% of the budget to be used.
    EXPECT_LT(bytes, c.rate_kb * 1024.0 * 3.5) << "the rate holds the whole file";
    EXPECT_GT(bytes, c.rate_kb * 1024.0 * 3.0 * 0.3) << "and uses it";
    std::vector<bool> keys;
    const std::vector<Bytes> pictures = kestrel_pictures(c.words.back(), keys);
    ASSERT_EQ(pictures.size(), 60u);
    int32_t since_key = 0;
    // since_key counts frames since the last key frame; --keyint=0.5 at 20 frames a second must
    // keep it under 10.
    for (const bool key : keys) {
      since_key = key ? 0 : since_key + 1;
      EXPECT_LT(since_key, c.key_every);
    }
    const test::ProcessResult check = test::run_program({"ffmpeg", "-v", "error", "-i", c.words.back(), "-f", "null", "-"});
    EXPECT_EQ(check.err, "");
  }
}

// One line each, status 1, and no output left behind.
TEST(FilmEncode, Refusals) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const test::TempDir dir;
  const std::string good = make_avi(dir, "good.avi", "bgr24", false);
  const Bytes good_bytes = test::read_file(good);
  const auto variant = [&](const std::string& name, size_t field, int32_t value) {
    const std::string path = dir.path(name);
    test::write_file(path, good_bytes);
    patch_bitmap_field(path, field, value);
    return path;
  };
  const std::string cut = dir.path("cut.avi");
  // Half of a good AVI, so the file ends partway through.
  test::write_file(cut, Bytes(good_bytes.begin(), good_bytes.begin() + static_cast<std::ptrdiff_t>(good_bytes.size() / 2)));
  struct Case {
    std::vector<std::string> words;
    const char* says;
  };
  const std::string out = dir.path("out.cpk");
  const Case cases[] = {
      {{variant("odd.avi", kBiWidth, 60), out}, "multiples of 8"},
      {{variant("tiny.avi", kBiWidth, 1), out}, "multiples of 8"},
      {{variant("huge.avi", kBiWidth, 4096), out}, "320x240"},
      {{variant("short_frames.avi", kBiWidth, 72), out}, "shorter than its picture"},
      {{variant("rgb16.avi", 14, 16), out}, "a FILM takes Cinepak"},
      {{make_avi(dir, "fast.avi", "bgr24", false, "testsrc2=s=64x48:r=50", "0.2"), out}, "more than the Saturn's 30"},
      {{make_avi(dir, "mjpeg.avi", "yuvj420p", false, kSource, "0.2", "mjpeg"), out}, "uncompressed"},
      {{"--rate", "10", make_avi(dir, "loud.avi", "bgr24", true, kSource, "0.5"), out}, "raise --rate"},
      {{cut, out}, ""},
      {{"--rate", "0", good, out}, "--rate"},
      {{"--blocks", "v2", good, out}, "--blocks"},
  };
  for (const Case& c : cases) {
    // The input path is always second to last, just before the output path.
    SCOPED_TRACE(c.words[c.words.size() - 2]);
    const test::ProcessResult run = test::run_kestrel(c.words);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    EXPECT_FALSE(std::filesystem::exists(out));
    // Checks that no .cpk file of any name is left in the folder, not just the requested output.
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir()))
      EXPECT_EQ(entry.path().string().find(".cpk"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace kestrel
