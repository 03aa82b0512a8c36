// Pictures and sound out of a movie: the AVI of decoded pictures (-rgb), its
// OpenDML parts past the part size, PNG pictures (--png), the movie's sound
// as WAVE, and damaged frames reported in one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "avi/avi_writer.h"
#include "cinepak/cinepak_decoder.h"
#include "convert/png_frames.h"
#include "io/strict_io.h"
#include "support/avi_reader.h"
#include "support/cinepak_frames.h"
#include "support/files.h"
#include "support/film_forms.h"
#include "support/film_writer.h"
#include "support/players.h"
#include "support/process.h"
#include "support/wave_writer.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr int kWidth = 160;  // the sample movie's picture
constexpr int kHeight = 112;
constexpr uint32_t kStride = kWidth * 3;
constexpr uint32_t kPictureBytes = kStride * kHeight;

Bytes sample() { return test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"); }

// The sample with its frames held for varying times (the AVI frame period is
// 2 ticks of 1/30 s): the index repeats some frames, and one is shorter than a period.
Bytes varied_sample() {
  test::FilmRecipe recipe = test::film_recipe_of(sample());
  recipe.timescale = 30;
  const int32_t durations[] = {2, 4, 1, 6, 2, 3};
  size_t k = 0;
  for (test::FilmRow& row : recipe.rows)
    if (row.info != -1) row.duration = durations[k++ % std::size(durations)];
  return recipe.build();
}

// The sample's pictures and no sound.
Bytes silent_sample() {
  test::FilmRecipe recipe = test::film_recipe_of(sample());
  std::vector<test::FilmRow> rows;
  for (const test::FilmRow& row : recipe.rows)
    if (row.info != -1) rows.push_back(row);
  recipe.rows = rows;
  recipe.channels = 0;
  recipe.bits = 0;
  recipe.rate = 0;
  return recipe.build();
}

// A FILM of sound alone: the sample's sound rows.
Bytes sound_only_film() {
  test::FilmRecipe recipe = test::film_recipe_of(sample());
  std::vector<test::FilmRow> rows;
  for (const test::FilmRow& row : recipe.rows)
    if (row.info == -1) rows.push_back(row);
  recipe.rows = rows;
  return recipe.build();
}

// The pictures a player shows in each frame period: each decoded picture
// until the next one's time, the last one for the periods left.
std::vector<Bytes> pictures_by_period(const test::Decoded& decoded, size_t periods) {
  std::vector<Bytes> shown;
  for (size_t i = 0; i < decoded.pictures.size(); ++i) {
    const size_t until = i + 1 < decoded.pts.size() ? static_cast<size_t>(decoded.pts[i + 1]) : periods;
    while (shown.size() < until) shown.push_back(decoded.pictures[i]);
  }
  return shown;
}

Bytes external_wave() {
  test::WaveRecipe w;
  w.rate = 22050;
  w.data.resize(22050 * 4 * 4);  // four seconds
  for (size_t i = 0; i < w.data.size(); ++i) w.data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return w.build();
}

// The data of the movie list's chunks of one code, one after the other.
Bytes chunk_data(const test::AviFile& avi, const std::string& code) {
  Bytes all;
  for (const test::Chunk& c : avi.movi.children)
    if (c.code == code) all.insert(all.end(), c.data.begin(), c.data.end());
  return all;
}

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

class PicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    movie = dir.path("movie.cpk");
    test::write_file(movie, varied_sample());
    wave = dir.path("voice.wav");
    test::write_file(wave, external_wave());
  }

  test::TempDir dir;
  std::string movie;
  std::string wave;
};

// Frame N of the -rgb AVI is frame N of the Cinepak AVI decoded; the index,
// the timing, the sound and the options are the Cinepak AVI's.
TEST_F(PicturesTest, RgbAviHasTheCinepakAvisIndexTimingAndSound) {
  const struct {
    std::vector<std::string> options;  // before the movie
    bool external;
  } cases[] = {{{}, false}, {{"-msadpcm"}, false}, {{"+0.5"}, true}, {{"-msadpcm", "-0.7"}, true}};
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& w : c.options) shown += w + " ";
    SCOPED_TRACE(shown + (c.external ? "with external sound" : "own sound"));
    std::vector<std::string> files{movie};
    if (c.external) files.push_back(wave);
    const std::string cinepak_avi = dir.path("cinepak.avi");
    const std::string rgb_avi = dir.path("rgb.avi");
    const test::ProcessResult copy = test::run_kestrel(with(with(c.options, files), {cinepak_avi}));
    ASSERT_EQ(copy.status, 0) << copy.out;
    // -rgb stands before or after -msadpcm.
    std::vector<std::string> rgb_words = c.options;
    rgb_words.insert(rgb_words.begin() + (rgb_words.size() > 1 ? 1 : 0), "-rgb");
    const test::ProcessResult rgb = test::run_kestrel(with(with(rgb_words, files), {rgb_avi}));
    ASSERT_EQ(rgb.status, 0) << rgb.out;
    EXPECT_NE(rgb.out.find("rgb.avi: AVI of uncompressed 24-bit RGB pictures\n"), std::string::npos) << rgb.out;

    const test::AviFile a = test::read_avi(test::read_file(cinepak_avi));
    const test::AviFile b = test::read_avi(test::read_file(rgb_avi));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.main(0), a.main(0));    // microseconds a frame
    EXPECT_EQ(b.main(16), a.main(16));  // frames
    EXPECT_EQ(b.main(24), a.main(24));  // streams
    for (const size_t at : {20u, 24u, 32u}) EXPECT_EQ(b.strh(0).u32(at), a.strh(0).u32(at)) << at;
    EXPECT_EQ(b.strh(0).u32(4), 0u);  // no handler
    EXPECT_EQ(b.strf(0).u16(14), 24);
    EXPECT_EQ(b.strf(0).u32(16), 0u);  // BI_RGB
    EXPECT_EQ(b.strf(0).u32(20), kPictureBytes);
    EXPECT_EQ(b.strh(1).data, a.strh(1).data);
    EXPECT_EQ(b.strf(1).data, a.strf(1).data);

    ASSERT_EQ(b.index.size(), a.index.size());
    for (size_t i = 0; i < a.index.size(); ++i) {
      const bool video = a.index[i].code == "00dc";
      ASSERT_EQ(b.index[i].code, video ? "00db" : a.index[i].code) << i;
      EXPECT_EQ(b.index[i].flags, video ? 0x10u : a.index[i].flags) << i;
      EXPECT_EQ(b.index[i].length, video ? kPictureBytes : a.index[i].length) << i;
      if (i > 0) {
        EXPECT_EQ(b.index[i].offset == b.index[i - 1].offset, a.index[i].offset == a.index[i - 1].offset) << i;
      }
    }
    EXPECT_EQ(chunk_data(b, "01wb"), chunk_data(a, "01wb"));
  }
}

// Both AVIs decode in ffmpeg to the same pictures, repeats included, and the
// -rgb AVI plays to its end in GStreamer.
TEST_F(PicturesTest, RgbAviDecodesToTheCinepakAvisPicturesInPlayers) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string cinepak_avi = dir.path("cinepak.avi");
  const std::string rgb_avi = dir.path("rgb.avi");
  ASSERT_EQ(test::run_kestrel({movie, cinepak_avi}).status, 0);
  ASSERT_EQ(test::run_kestrel({"-rgb", movie, rgb_avi}).status, 0);
  const test::Decoded a = test::decode_movie(cinepak_avi, "s16le", dir.dir(), kWidth, kHeight);
  const test::Decoded b = test::decode_movie(rgb_avi, "s16le", dir.dir(), kWidth, kHeight);
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  ASSERT_EQ(a.pictures.size(), size_t{45});
  EXPECT_GT(a.pts.back(), 45);  // some frames are held longer
  EXPECT_EQ(b.pictures, a.pictures);
  EXPECT_EQ(b.pts, a.pts);
  EXPECT_EQ(b.sound, a.sound);
  const test::ProcessResult all = test::ffmpeg_decode_all(rgb_avi);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");

  if (!test::have_program("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const test::GstRaw play = test::gst_play_raw(rgb_avi, kWidth, kHeight, "S16LE", dir.dir());
  ASSERT_EQ(play.run.status, 0) << play.run.err;
  EXPECT_EQ(test::collapse_repeats(play.pictures), test::collapse_repeats(b.pictures));
  EXPECT_EQ(play.sound, b.sound);
}

// ---- OpenDML ----

struct RiffPart {
  size_t position;  // of "RIFF"
  std::string form;
  std::vector<test::Chunk> chunks;  // the part's top-level chunks
};

// The RIFF parts of a file, each whole (its size covers it exactly).
std::vector<RiffPart> riff_parts(const Bytes& file) {
  std::vector<RiffPart> parts;
  size_t at = 0;
  while (at + 12 <= file.size()) {
    EXPECT_EQ(test::tag_at(file, at), "RIFF") << at;
    const size_t size = test::le32_at(file, at + 4);
    EXPECT_LE(at + 8 + size, file.size());
    // Each part read as a file of its own, whose chunk positions are shifted.
    Bytes part(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    if (parts.empty()) {
      // The first part alone is a whole plain AVI file.
      const test::AviFile avi = test::read_avi(part);
      EXPECT_EQ(avi.error, "");
    }
    RiffPart p{at, test::tag_at(file, at + 8), {}};
    size_t c = at + 12;
    while (c + 8 <= at + 8 + size) {
      test::Chunk chunk;
      chunk.code = test::tag_at(file, c);
      chunk.position = c;
      chunk.size = test::le32_at(file, c + 4);
      if (chunk.code == "LIST") chunk.list_type = test::tag_at(file, c + 8);
      if (chunk.code != "LIST" || chunk.list_type != "movi")
        chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(c + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(c + 8 + chunk.size));
      p.chunks.push_back(chunk);
      c += 8 + chunk.size + chunk.size % 2;
    }
    EXPECT_EQ(c, at + 8 + size) << "part at " << at;
    parts.push_back(p);
    at += 8 + size;
  }
  EXPECT_EQ(at, file.size());
  return parts;
}

// write_avi of the movie with decoded pictures and RIFF parts of at most
// `part_bytes`; the layout as it ends.
AviLayout write_rgb_avi(const std::string& movie_path, const std::string& out_path, int64_t part_bytes,
                        int32_t threads) {
  ByteSource in = ByteSource::open(movie_path.c_str());
  FileHandle out(std::fopen(out_path.c_str(), "wb"));
  Console console = Console::quiet();
  FilmFile film(in, console);
  film.read_header(read_be32(in));
  AudioSource sound(console);
  sound.attach_film(film);
  AviLayout layout;
  layout.decoded_pictures = true;
  layout.part_bytes = part_bytes;
  write_avi(out.get(), film, sound, 0.0, threads, layout);
  return layout;
}

// Checks the standard index chunk at `position`: every entry names a chunk of
// the code with the size given, key frames unmarked; returns its records.
uint32_t check_standard_index(const Bytes& file, uint64_t position, const std::string& index_code,
                              const std::string& chunk_code) {
  EXPECT_EQ(test::tag_at(file, position), index_code);
  const size_t data = position + 8;
  EXPECT_EQ(test::le16_at(file, data), 2);  // longs per entry
  EXPECT_EQ(file[data + 3], 1);             // an index of chunks
  const uint32_t count = test::le32_at(file, data + 4);
  EXPECT_EQ(test::tag_at(file, data + 8), chunk_code);
  const uint64_t base = test::le32_at(file, data + 12) | uint64_t{test::le32_at(file, data + 16)} << 32;
  EXPECT_EQ(test::le32_at(file, position + 4), 24 + 8 * count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = data + 24 + 8 * i;
    const uint64_t chunk_data = base + test::le32_at(file, entry);
    const uint32_t size = test::le32_at(file, entry + 4);
    EXPECT_EQ(size & 0x80000000u, 0u);  // every picture, and sound, is a key frame
    EXPECT_EQ(test::tag_at(file, chunk_data - 8), chunk_code) << i;
    EXPECT_EQ(test::le32_at(file, chunk_data - 4), size) << i;
  }
  return count;
}

// Pictures whose rows are padded (90 pixels: 270 bytes a row, 272 in the
// AVI), with partial blocks at the right and bottom edges, key and inter
// frames, and pictures so large that only two are decoded in turn (rows not
// padded: each painted where it lies within a page in the file): each -rgb
// picture is the plain decoder's turned into bottom-up B G R rows ending in
// zeros, on any number of threads.
TEST_F(PicturesTest, RgbPicturesAreThePlainDecodersTurned) {
  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    std::string source;
    std::vector<std::string> options;
    int32_t width;  // in the FILM header
    int32_t height;
  } cases[] = {
      {"testsrc=size=92x128:rate=10:duration=2", {"-max_strips", "6", "-g", "7"}, 90, 126},
      {"testsrc=size=480x488:rate=10:duration=0.4", {"-g", "2"}, 480, 488},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const test::EncodedFrames encoded = test::ffmpeg_cinepak_frames(c.source, c.options, dir.dir());
    ASSERT_EQ(encoded.run.status, 0) << encoded.run.err;
    const std::string in = dir.path("odd.cpk");
    test::write_file(in, test::cinepak_film(encoded.frames, c.width, c.height));
    const auto width = static_cast<size_t>(c.width);
    const auto height = static_cast<size_t>(c.height);
    const size_t row = (width * 3 + 3) / 4 * 4;
    std::vector<Bytes> want;
    CinepakDecoder decoder(c.width, c.height);
    for (const Bytes& frame : encoded.frames) {
      EXPECT_TRUE(decoder.decode(frame.data(), static_cast<int32_t>(frame.size()), CinepakFrameForm::standard()));
      Bytes avi(row * height, 0);
      for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width * 3; ++x)
          avi[(height - 1 - y) * row + x] = decoder.rgb()[y * width * 3 + x / 3 * 3 + 2 - x % 3];
      want.push_back(avi);
    }
    for (const int32_t threads : {1, 2, 4}) {
      const std::string out = dir.path("odd.avi");
      write_rgb_avi(in, out, AviLayout{}.part_bytes, threads);
      const test::AviFile avi = test::read_avi(test::read_file(out));
      std::vector<Bytes> pictures;
      for (const test::Chunk& chunk : avi.movi.children)
        if (chunk.code == "00db") pictures.push_back(chunk.data);
      ASSERT_EQ(pictures.size(), want.size()) << threads << " threads";
      for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(pictures[i] == want[i]) << threads << " threads, picture " << i;
    }
  }
}

// Past the part size the file goes on in "AVIX" parts: the first keeps idx1
// for its own chunks, every part has standard indexes, the super indexes and
// "dmlh" count them all, and players read every frame.
TEST_F(PicturesTest, LargeRgbAviGoesOnInOpenDmlParts) {
  const std::string whole = dir.path("whole.avi");
  const std::string parted = dir.path("parted.avi");
  write_rgb_avi(movie, whole, kOpenDmlPartBytes, 1);
  // About six pictures a part, and the sound between them.
  const AviLayout layout = write_rgb_avi(movie, parted, 6 * kPictureBytes, 2);
  const Bytes file = test::read_file(parted);
  const test::AviFile single = test::read_avi(test::read_file(whole));
  ASSERT_EQ(single.error, "");
  EXPECT_EQ(single.hdrl.find("odml"), nullptr);  // one part: a plain AVI

  const std::vector<RiffPart> parts = riff_parts(file);
  ASSERT_GE(parts.size(), size_t{5});
  EXPECT_EQ(layout.video_parts.size(), parts.size());
  EXPECT_EQ(parts[0].form, "AVI ");
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p > 0) {
      EXPECT_EQ(parts[p].form, "AVIX");
    }
    EXPECT_LE(test::le32_at(file, parts[p].position + 4), 6 * kPictureBytes + 8 * 1024) << p;
    size_t idx1 = 0;
    for (const test::Chunk& c : parts[p].chunks) idx1 += c.code == "idx1" ? 1 : 0;
    EXPECT_EQ(idx1, p == 0 ? 1u : 0u) << p;
  }

  // The header: the super indexes where the single part has JUNK of their
  // size, avih counting the first part's frames and dmlh all of them.
  const test::AviFile first = test::read_avi(Bytes(file.begin(), file.begin() + 8 + test::le32_at(file, 4)));
  const test::Chunk* video_index = first.strl()[0]->find("indx");
  const test::Chunk* sound_index = first.strl()[1]->find("indx");
  ASSERT_NE(video_index, nullptr);
  ASSERT_NE(sound_index, nullptr);
  EXPECT_EQ(video_index->data.size(), single.strl()[0]->find("JUNK")->data.size());
  const size_t first_frames = first.count_index("00db");
  EXPECT_EQ(first.main(16), first_frames);
  const test::Chunk* odml = first.hdrl.find("odml");
  ASSERT_NE(odml, nullptr);
  const uint32_t total_frames = odml->find("dmlh")->u32(0);
  EXPECT_EQ(total_frames, single.main(16));
  EXPECT_EQ(first.strh(0).u32(32), total_frames);  // the stream's length
  EXPECT_EQ(first.strh(1).data, single.strh(1).data);

  uint32_t video_records = 0;
  uint32_t sound_samples = 0;
  for (const auto& [super, index_code, chunk_code] :
       {std::tuple{video_index, "ix00", "00db"}, std::tuple{sound_index, "ix01", "01wb"}}) {
    EXPECT_EQ(super->u16(0), 4);  // longs per entry
    EXPECT_EQ(super->data[3], 0);  // an index of indexes
    const uint32_t entries = super->u32(4);
    EXPECT_EQ(test::tag_at(super->data, 8), chunk_code);
    // Every part holds pictures; seconds of sound are larger than a part here.
    if (std::string(index_code) == "ix00") {
      EXPECT_EQ(entries, parts.size());
    } else {
      EXPECT_GE(entries, 2u);
    }
    for (uint32_t e = 0; e < entries; ++e) {
      const size_t at = 24 + 16 * e;
      const uint64_t offset = super->u32(at) | uint64_t{super->u32(at + 4)} << 32;
      EXPECT_EQ(super->u32(at + 8), test::le32_at(file, offset + 4) + 8);
      const uint32_t records = check_standard_index(file, offset, index_code, chunk_code);
      if (std::string(index_code) == "ix00") {
        EXPECT_EQ(super->u32(at + 12), records);
        video_records += records;
      } else {
        sound_samples += super->u32(at + 12);
      }
    }
  }
  EXPECT_EQ(video_records, total_frames);
  EXPECT_EQ(sound_samples, single.strh(1).u32(32));

  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const test::Decoded a = test::decode_movie(whole, "s16le", dir.dir(), kWidth, kHeight);
  const test::Decoded b = test::decode_movie(parted, "s16le", dir.dir(), kWidth, kHeight);
  ASSERT_EQ(b.run.status, 0) << b.run.err;
  EXPECT_EQ(b.pictures, a.pictures);
  EXPECT_EQ(b.pts, a.pts);
  EXPECT_EQ(b.sound, a.sound);
  if (!test::have_program("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  const test::GstRaw play = test::gst_play_raw(parted, kWidth, kHeight, "S16LE", dir.dir());
  ASSERT_EQ(play.run.status, 0) << play.run.err;
  EXPECT_EQ(test::collapse_repeats(play.pictures), test::collapse_repeats(a.pictures));
  EXPECT_EQ(play.sound, a.sound);
}

// ---- PNG ----

// One PNG per frame period of the AVI, the picture a player shows then.
TEST_F(PicturesTest, PngPicturesAreTheAvisFramePeriods) {
  const std::string frames = dir.path("frames");
  const test::ProcessResult run = test::run_kestrel({"--png", movie, frames});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("frames: PNG pictures 000001.png, 000002.png, ..., one per frame period\n"),
            std::string::npos)
      << run.out;
  const std::string avi = dir.path("cinepak.avi");
  ASSERT_EQ(test::run_kestrel({movie, avi}).status, 0);
  const size_t periods = test::read_avi(test::read_file(avi)).count_index("00dc");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(frames)) files += entry.path().extension() == ".png" ? 1 : 0;
  ASSERT_EQ(files, periods);
  ASSERT_TRUE(fs::exists(frames + "/" + png_frame_name(static_cast<int64_t>(periods))));

  if (!test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const test::Decoded decoded = test::decode_movie(avi, "", dir.dir(), kWidth, kHeight);
  ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
  const std::vector<Bytes> shown = pictures_by_period(decoded, periods);
  const test::ProcessResult png = test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                                     frames + "/%06d.png", "-pix_fmt", "rgb24", "-f", "rawvideo",
                                                     dir.path("png.rgb")});
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(test::split_pictures(test::read_file(dir.path("png.rgb")), kPictureBytes), shown);
}

// The files are the same bytes on any number of threads.
TEST_F(PicturesTest, PngFilesAreTheSameOnAnyNumberOfThreads) {
  std::map<std::string, Bytes> reference;
  for (const int32_t threads : {1, 2, 3}) {
    const std::string folder = dir.path(std::string("threads_") += std::to_string(threads));
    fs::create_directory(folder);
    ByteSource in = ByteSource::open(movie.c_str());
    Console console = Console::quiet();
    FilmFile film(in, console);
    film.read_header(read_be32(in));
    AudioSource sound(console);
    sound.attach_film(film);
    const PngFramesResult result = write_png_frames(film, sound, folder, threads);
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder))
      files[entry.path().filename().string()] = test::read_file(entry.path().string());
    EXPECT_EQ(static_cast<int64_t>(files.size()), result.pictures);
    if (threads == 1) {
      reference = files;
    } else {
      EXPECT_EQ(files, reference) << threads << " threads";
    }
  }
}

// ---- the movie's sound as WAVE ----

// The WAVE holds the sound the AVI gets, with the AVI's options.
TEST_F(PicturesTest, MovieSoundIntoWaveIsTheAvisSound) {
  const struct {
    std::vector<std::string> words;  // between the program and the output
  } cases[] = {{{movie}}, {{"-0.5", movie, wave}}, {{"+1", movie, wave}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    const std::string out = dir.path("SOUND.WAV");
    fs::remove(out);
    const test::ProcessResult run = test::run_kestrel(with(c.words, {out}));
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string avi = dir.path("movie.avi");
    ASSERT_EQ(test::run_kestrel(with(c.words, {avi})).status, 0);
    const test::AviFile a = test::read_avi(test::read_file(avi));
    const Bytes wav = test::read_file(out);
    ASSERT_EQ(test::tag_at(wav, 8), "WAVE");
    EXPECT_EQ(test::le32_at(wav, 4), wav.size() - 8);
    EXPECT_EQ(Bytes(wav.begin() + 20, wav.begin() + 36), a.strf(1).data);
    EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), chunk_data(a, "01wb"));
  }
}

TEST_F(PicturesTest, RefusalsAreOneLineAndLeaveNoOutput) {
  const std::string silent = dir.path("silent.cpk");
  test::write_file(silent, silent_sample());
  const std::string out_wav = dir.path("out.wav");
  const std::string sound_film = dir.path("voice.snd");
  test::write_file(sound_film, sound_only_film());
  const std::string frames_file = dir.path("frames.txt");
  test::write_file(frames_file, Bytes{'x'});
  const struct {
    std::vector<std::string> words;
    std::string line;
    std::string output;
  } cases[] = {
      {{silent, out_wav}, "kestrel: this movie has no sound to write into WAVE.\n", out_wav},
      {{"-msadpcm", movie, out_wav}, "kestrel: -msadpcm is for the sound of an AVI: a movie's sound becomes a PCM WAVE.\n",
       out_wav},
      {{"-rgb", sound_film, dir.path("o.avi")},
       "kestrel: this file holds sound and no pictures: -rgb and --png are for movies.\n", dir.path("o.avi")},
      {{"--png", movie, frames_file}, "kestrel: " + frames_file + " is a file: the PNG pictures go into a folder.\n",
       ""},
      {{"--png", "-rgb", movie, dir.path("f")}, "kestrel: --png writes the pictures alone: it takes no -rgb or -msadpcm.\n",
       dir.path("f")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + " " + c.words[1]);
    const test::ProcessResult run = test::run_kestrel(c.words);
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), c.line.size());
    EXPECT_EQ(run.out.substr(run.out.size() - c.line.size()), c.line) << run.out;
    if (!c.output.empty()) {
      EXPECT_FALSE(fs::exists(c.output));
    }
  }
  EXPECT_EQ(test::read_file(frames_file), Bytes{'x'});
  // A WAVE named after a movie may be the sound meant for it: never replaced.
  test::write_file(out_wav, external_wave());
  const test::ProcessResult kept = test::run_kestrel({movie, out_wav});
  EXPECT_EQ(kept.status, 1);
  EXPECT_TRUE(kept.out.ends_with("kestrel: " + out_wav + " holds a WAVE sound file: refusing to write over it.\n"))
      << kept.out;
  EXPECT_EQ(test::read_file(out_wav), external_wave());
}

// ---- damaged frames ----

// A movie whose third frame is damaged: its first strip's size runs past the frame.
Bytes damaged_sample() {
  test::FilmRecipe recipe = test::film_recipe_of(sample());
  int video = 0;
  for (const test::FilmRow& row : recipe.rows) {
    if (row.info == -1 || video++ != 2) continue;
    // Frame header (10), the two Saturn bytes, then the strip: id, size.
    const size_t strip = static_cast<size_t>(row.offset) + 12;
    recipe.data[strip + 1] = 0xFF;
    recipe.data[strip + 2] = 0xFF;
    recipe.data[strip + 3] = 0xFF;
  }
  return recipe.build();
}

// The conversion goes on; the damaged frames are one line, in single runs
// and on the batch's line of the movie.
TEST_F(PicturesTest, DamagedFramesAreOneLineAndTheConversionGoesOn) {
  const std::string damaged = dir.path("damaged.cpk");
  test::write_file(damaged, damaged_sample());
  const std::string line = "damaged.cpk: damaged frames: 1, decoded as far as possible over the picture before (the first: frame 3)\n";
  const test::ProcessResult rgb = test::run_kestrel({"-rgb", damaged, dir.path("d.avi")});
  ASSERT_EQ(rgb.status, 0) << rgb.out;
  EXPECT_NE(rgb.out.find(dir.dir() + "/" + line), std::string::npos) << rgb.out;
  EXPECT_EQ(test::read_avi(test::read_file(dir.path("d.avi"))).count_index("00db"), size_t{45});
  const test::ProcessResult png = test::run_kestrel({"--png", damaged, dir.path("d")});
  ASSERT_EQ(png.status, 0) << png.out;
  EXPECT_NE(png.out.find(dir.dir() + "/" + line), std::string::npos) << png.out;
  // The Cinepak copy is as it was: no line.
  const test::ProcessResult copy = test::run_kestrel({damaged, dir.path("c.avi")});
  ASSERT_EQ(copy.status, 0);
  EXPECT_EQ(copy.out.find("damaged frame"), std::string::npos);

  const test::ProcessResult batch = test::run_kestrel({"-rgb", damaged});
  ASSERT_EQ(batch.status, 0) << batch.out;
  EXPECT_NE(batch.out.find("damaged.cpk -> " + dir.dir() + "/damaged.avi (damaged frames: 1, decoded as far as possible)\n"),
            std::string::npos)
      << batch.out;
}

// ---- batches ----

// -rgb and --png apply to every movie of a batch; sound files become WAVE as
// ever; each movie's pictures go into a folder named after it.
TEST_F(PicturesTest, BatchesOfDecodedPictures) {
  const std::string in = dir.path("in");
  fs::create_directories(in + "/MOVIE");
  test::write_file(in + "/MOVIE/A.CPK", sample());
  test::write_file(in + "/MOVIE/B.CPK", varied_sample());
  test::write_file(in + "/MOVIE/B", Bytes{'n', 'o', 't', 'e'});  // a file where B's folder would go

  const test::ProcessResult list = test::run_kestrel({"--list", "--png", in});
  ASSERT_EQ(list.status, 0) << list.out;
  EXPECT_NE(list.out.find(in + "/MOVIE/A.CPK: SEGA Saturn Cinepak, 160x112(24), Stereo 16bits 22050Hz, 15fps, "
                               "3.00sec -> " + in + "/MOVIE/A (PNG pictures 000001.png, 000002.png, ..., one per "
                               "frame period)\n"),
            std::string::npos)
      << list.out;

  const test::ProcessResult png = test::run_kestrel({"--png", "--out", dir.path("out"), in});
  EXPECT_NE(png.out.find(", movies as PNG pictures"), std::string::npos) << png.out;
  ASSERT_EQ(png.status, 0) << png.out;
  EXPECT_TRUE(fs::exists(dir.path("out/in/MOVIE/A/000045.png")));
  EXPECT_FALSE(fs::exists(dir.path("out/in/MOVIE/A/000046.png")));
  EXPECT_TRUE(fs::is_directory(dir.path("out/in/MOVIE/B")));
  // A second run replaces the pictures in place.
  ASSERT_EQ(test::run_kestrel({"--png", "--out", dir.path("out"), in}).status, 0);
  size_t leftovers = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path("out")))
    leftovers += entry.path().string().find(".part") != std::string::npos ? 1 : 0;
  EXPECT_EQ(leftovers, 0u);
  // Beside the inputs, B's folder cannot be made where a file is: its line
  // says so and leaves nothing.
  const test::ProcessResult beside = test::run_kestrel({"--png", in});
  EXPECT_EQ(beside.status, 1);
  EXPECT_TRUE(fs::exists(in + "/MOVIE/A/000001.png"));
  EXPECT_NE(beside.out.find("B.CPK: "), std::string::npos) << beside.out;
  EXPECT_EQ(test::read_file(in + "/MOVIE/B"), (Bytes{'n', 'o', 't', 'e'}));

  const test::ProcessResult rgb = test::run_kestrel({"-rgb", "--out", dir.path("rgb"), in + "/MOVIE/A.CPK"});
  ASSERT_EQ(rgb.status, 0) << rgb.out;
  const std::string single = dir.path("single.avi");
  ASSERT_EQ(test::run_kestrel({"-rgb", in + "/MOVIE/A.CPK", single}).status, 0);
  EXPECT_EQ(test::read_file(dir.path("rgb/A.avi")), test::read_file(single));
}

}  // namespace
}  // namespace kestrel
