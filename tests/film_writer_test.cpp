#include <cstdio>

#include <gtest/gtest.h>

#include "convert/film_sound.h"
#include "film/film_file.h"
#include "film/film_writer.h"
#include "io/file_names.h"
#include "io/strict_io.h"
#include "support/fatal.h"
#include "support/files.h"

namespace kestrel {
namespace {

using test::Bytes;

// A standard Cinepak frame: flags, its own length, the picture size, one
// strip, and a body of a repeatable pattern.
Bytes standard_frame(int32_t length, uint8_t flags, uint8_t seed) {
  Bytes frame(static_cast<size_t>(length));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(seed + i * 11);
  frame[0] = flags;
  frame[1] = static_cast<uint8_t>(length >> 16);
  frame[2] = static_cast<uint8_t>(length >> 8);
  frame[3] = static_cast<uint8_t>(length);
  return frame;
}

uint32_t be32_at(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

class FilmWriterTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  Console console = Console::quiet();
  ByteSource input;

  // Writes the plan's movie from `frames` and the spooled sound `spool`, then
  // reads it back with the movie reader.
  Bytes write(FilmPlan plan, const std::vector<Bytes>& frames, const std::vector<bool>& keys, const Bytes& spool,
              FilmFrameForm form = FilmFrameForm::Standard) {
    try {
      return write_movie(std::move(plan), frames, keys, spool, form);
    } catch (const ConversionFailure& f) {
      ADD_FAILURE() << f.message;
      return {};
    }
  }
  Bytes write_movie(FilmPlan plan, const std::vector<Bytes>& frames, const std::vector<bool>& keys, const Bytes& spool,
              FilmFrameForm form = FilmFrameForm::Standard, bool threaded = false) {
    FileHandle out(open_file(dir.path("o.cpk").c_str(), "wb"));
    FilmWriter writer(
        out.get(), std::move(plan),
        [&spool](const FilmSoundChunk& chunk, uint8_t* into) {
          std::copy_n(spool.begin() + chunk.offset, chunk.length, into);
        },
        threaded);
    for (size_t i = 0; i < frames.size(); ++i)
      writer.add_frame(frames[i].data(), static_cast<int32_t>(frames[i].size()), keys[i], form);
    writer.finish();
    out.reset();
    return test::read_file(dir.path("o.cpk"));
  }

  FilmFile read_back() {
    input = ByteSource::open(dir.path("o.cpk").c_str());
    FilmFile film(input, console);
    film.read_header(read_be32(input));
    return film;
  }
};

FilmPlan stereo_plan() {
  FilmPlan plan;
  plan.description = {kFilmCinepakCodec, 64, 48, 24, 2, 16, 22050, 0, 600};
  plan.durations = {25, 50, 25};
  plan.sound = {{0, 8192, 2048}, {8192, 8192, 2048}, {16384, 400, 100}};
  return plan;
}

TEST_F(FilmWriterTest, StandardFramesTakeTheSaturnFormAndTheTableDescribesEveryChunk) {
  const std::vector<Bytes> frames = {standard_frame(300, 0, 1), standard_frame(41, 1, 2), standard_frame(10, 1, 3)};
  Bytes spool(16784);
  for (size_t i = 0; i < spool.size(); ++i) spool[i] = static_cast<uint8_t>(i * 5 + 3);
  const Bytes file = write(stereo_plan(), frames, {true, false, false}, spool);

  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FILM");
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "1.09");
  EXPECT_EQ(be32_at(file, 40), 22050u << 16);  // 16.16 fixed point
  EXPECT_EQ(be32_at(file, 52), (6u + 1) * 16);

  FilmFile film = read_back();
  EXPECT_EQ(film.width, 64);
  EXPECT_EQ(film.height, 48);
  EXPECT_EQ(film.sound_rate, 22050);
  ASSERT_EQ(film.video_count, 3);
  ASSERT_EQ(film.sound_count, 3);
  // Sound ahead: the first two chunks start within the lead of the first
  // frame, the third before the second frame, which starts at 25/600 s.
  const int32_t header = static_cast<int32_t>(be32_at(file, 4));
  EXPECT_EQ(film.sound_samples[0].offset, header);
  EXPECT_LT(film.sound_samples[2].offset, film.video_samples[0].offset);

  const int32_t start_ticks[] = {0, 25, 75};
  for (int32_t i = 0; i < 3; ++i) {
    const SampleEntry& row = film.video_samples[static_cast<size_t>(i)];
    const Bytes& frame = frames[static_cast<size_t>(i)];
    ASSERT_EQ(row.length, static_cast<int32_t>(frame.size()) + 2) << i;
    const Bytes stored(file.begin() + row.offset, file.begin() + row.offset + row.length);
    // The frame header, its size field the stored length less 8, two zero bytes, the strips.
    EXPECT_EQ(stored[0], frame[0]);
    EXPECT_EQ((uint32_t{stored[1]} << 16) | (uint32_t{stored[2]} << 8) | stored[3],
              static_cast<uint32_t>(row.length - 8));
    EXPECT_TRUE(std::equal(frame.begin() + 4, frame.begin() + 10, stored.begin() + 4));
    EXPECT_EQ(stored[10], 0);
    EXPECT_EQ(stored[11], 0);
    EXPECT_TRUE(std::equal(frame.begin() + 10, frame.end(), stored.begin() + 12));
    EXPECT_EQ(static_cast<uint32_t>(row.info) & 0x7FFFFFFFu, static_cast<uint32_t>(start_ticks[i]));
    EXPECT_EQ((static_cast<uint32_t>(row.info) >> 31) != 0, i != 0) << "key frames have the top bit clear";
    EXPECT_EQ(row.duration, stereo_plan().durations[static_cast<size_t>(i)]);
  }
  const FilmPlan plan = stereo_plan();
  for (int32_t s = 0; s < 3; ++s) {
    const SampleEntry& row = film.sound_samples[static_cast<size_t>(s)];
    EXPECT_EQ(row.duration, 1);
    const FilmSoundChunk& chunk = plan.sound[static_cast<size_t>(s)];
    ASSERT_EQ(row.length, chunk.length);
    EXPECT_TRUE(std::equal(spool.begin() + chunk.offset, spool.begin() + chunk.offset + chunk.length,
                           file.begin() + row.offset));
  }
}

TEST_F(FilmWriterTest, AKeptOrderAndKeptFramesStayAsGiven) {
  FilmPlan plan = stereo_plan();
  plan.kept_order = {false, true, false, true, true, false};
  const std::vector<Bytes> frames = {Bytes(30, 7), Bytes(31, 8), Bytes(12, 9)};
  const Bytes file = write(plan, frames, {true, true, false}, Bytes(16784, 1), FilmFrameForm::Kept);
  const int32_t rows = static_cast<int32_t>(be32_at(file, 60));
  ASSERT_EQ(rows, 6);
  for (int32_t r = 0; r < rows; ++r) {
    const bool sound = be32_at(file, 64 + 16 * static_cast<size_t>(r) + 8) == 0xFFFFFFFFu;
    EXPECT_EQ(sound, plan.kept_order[static_cast<size_t>(r)]) << r;
  }
  FilmFile film = read_back();
  for (int32_t i = 0; i < 3; ++i) {
    const SampleEntry& row = film.video_samples[static_cast<size_t>(i)];
    EXPECT_EQ(Bytes(file.begin() + row.offset, file.begin() + row.offset + row.length), frames[static_cast<size_t>(i)]);
  }
}

// A sound chunk larger than the writer's buffers (made apart and copied in)
// among small ones (made in place): the same file with the writer's thread
// and without, every chunk where the table puts it.
TEST_F(FilmWriterTest, ChunksOfAnySizeGiveTheSameFileOnAThreadOrNot) {
  FilmPlan plan = stereo_plan();
  plan.sound = {{0, 8192, 2048}, {8192, 300000, 75000}, {308192, 400, 100}};
  const std::vector<Bytes> frames = {standard_frame(300, 0, 1), standard_frame(41, 1, 2), standard_frame(10, 1, 3)};
  Bytes spool(308592);
  for (size_t i = 0; i < spool.size(); ++i) spool[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const Bytes plain = write_movie(plan, frames, {true, false, false}, spool);
  const Bytes threaded = write_movie(plan, frames, {true, false, false}, spool, FilmFrameForm::Standard, true);
  EXPECT_EQ(plain, threaded);
  FilmFile film = read_back();
  ASSERT_EQ(film.sound_count, 3);
  for (int32_t s = 0; s < 3; ++s) {
    const SampleEntry& row = film.sound_samples[static_cast<size_t>(s)];
    const FilmSoundChunk& chunk = plan.sound[static_cast<size_t>(s)];
    ASSERT_EQ(row.length, chunk.length);
    EXPECT_TRUE(std::equal(threaded.begin() + row.offset, threaded.begin() + row.offset + row.length,
                           spool.begin() + chunk.offset))
        << "chunk " << s;
  }
}

// PCM of `frames` sample frames in a source form: a pattern that uses every
// byte value, so that a byte out of place shows.
Bytes source_pcm(int64_t frames, int32_t channels, int32_t bits) {
  Bytes pcm(static_cast<size_t>(frames * channels * bits / 8));
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37 + i / 509);
  return pcm;
}

// Streamed sound (pulled as the chunks are made) gives the spooled sound's
// chunks byte for byte, in every stored form and from every source form,
// cut by default or into an original's chunk sizes.
TEST(FilmSoundChunks, StreamedIsTheSpooledSound) {
  struct Case {
    FilmSoundForm form;
    int32_t source_channels;
    int32_t source_bits;
    int64_t frames;
    std::vector<int32_t> kept;  // an original movie's chunk sizes, or none
  };
  const std::vector<Case> cases = {
      {{2, 16, 22050, false}, 2, 16, 5000, {}},
      {{2, 16, 22050, false}, 2, 16, 3000, {4000, 8000}},
      {{1, 16, 22050, false}, 2, 16, 4097, {}},
      {{2, 16, 22050, false}, 1, 16, 2049, {}},
      {{2, 8, 11025, false}, 2, 16, 4100, {}},
      {{1, 8, 11025, false}, 1, 8, 2047, {}},
      {{2, 16, 11025, false}, 2, 8, 3001, {}},
      {{2, 16, 44100, true}, 2, 16, 40000, {}},
      {{1, 16, 44100, true}, 2, 16, 16385, {}},
      {{2, 16, 44100, true}, 1, 8, 2000, {1001, 1, 1302}},
      {{2, 16, 44100, true}, 2, 16, 0, {}},
      // Longer than two pieces pulled ahead, chunks across their ends.
      {{2, 16, 22050, false}, 2, 16, 70001, {}},
      {{1, 8, 22050, false}, 2, 16, 40000, {15000, 25000}},
  };
  test::TempDir dir;
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    const Bytes pcm = source_pcm(c.frames, c.source_channels, c.source_bits);
    const int32_t frame_bytes = c.source_channels * c.source_bits / 8;

    FilmSoundChunks spooled(dir.path("spool"), c.form, c.source_channels, c.source_bits);
    for (size_t at = 0; at < pcm.size(); at += 3000 * static_cast<size_t>(frame_bytes)) {
      const size_t piece = std::min(pcm.size() - at, 3000 * static_cast<size_t>(frame_bytes));
      spooled.add(pcm.data() + at, static_cast<int32_t>(piece));
    }
    spooled.finish();

    const std::vector<FilmSoundChunk> plan = spooled.plan_chunks(c.kept);
    if (!c.kept.empty()) {
      EXPECT_EQ(plan.size(), c.kept.size()) << "case " << n;
    }
    std::vector<Bytes> want;
    for (const FilmSoundChunk& chunk : plan) {
      want.emplace_back(static_cast<size_t>(chunk.length));
      spooled.chunk_bytes(chunk, want.back().data());
    }

    // On the caller's thread, with ADX coded on a thread of its own, and
    // with PCM pulled ahead on a thread of its own.
    for (const int mode : {0, 1, 2}) {
      const bool threaded = mode > 0;
      size_t pulled = 0;
      FilmSoundChunks streamed(
          c.form, c.source_channels, c.source_bits, c.frames,
          [&](int32_t frames) {
            const uint8_t* at = pcm.data() + pulled;
            pulled += static_cast<size_t>(frames) * static_cast<size_t>(frame_bytes);
            EXPECT_LE(pulled, pcm.size()) << "case " << n;
            return at;
          },
          threaded, mode == 2);
      const std::vector<FilmSoundChunk> streamed_plan = streamed.plan_chunks(c.kept);
      ASSERT_EQ(streamed_plan.size(), plan.size()) << "case " << n;
      for (size_t i = 0; i < plan.size(); ++i) {
        ASSERT_EQ(streamed_plan[i].offset, plan[i].offset) << "case " << n << " chunk " << i;
        ASSERT_EQ(streamed_plan[i].length, plan[i].length) << "case " << n << " chunk " << i;
        ASSERT_EQ(streamed_plan[i].frames, plan[i].frames) << "case " << n << " chunk " << i;
        Bytes got(want[i].size());
        streamed.chunk_bytes(plan[i], got.data());
        ASSERT_EQ(got, want[i]) << "case " << n << " chunk " << i << " mode " << mode;
      }
      EXPECT_EQ(pulled, pcm.size()) << "case " << n;
    }
  }
}

// A pull that fails on the thread pulling ahead ends the conversion on the
// caller's thread at the chunk whose pull failed, as a pull there would: the
// same chunks are made first either way.
TEST(FilmSoundChunks, AFailedPullAheadEndsTheConversionAtItsChunk) {
  const int64_t frames = 80000;
  const Bytes pcm = source_pcm(frames, 2, 16);
  for (const bool ahead : {false, true}) {
    int64_t pulled = 0;
    FilmSoundChunks streamed(
        {2, 16, 22050, false}, 2, 16, frames,
        [&](int32_t count) {
          if (pulled + count > 40000) fatal_error("read error");
          const uint8_t* at = pcm.data() + pulled * 4;
          pulled += count;
          return at;
        },
        true, ahead);
    const std::vector<FilmSoundChunk> plan = streamed.plan_chunks({});
    int64_t made = 0;
    bool failed = false;
    for (const FilmSoundChunk& chunk : plan) {
      Bytes got(static_cast<size_t>(chunk.length));
      try {
        streamed.chunk_bytes(chunk, got.data());
      } catch (const ConversionFailure& failure) {
        EXPECT_EQ(failure.message, "read error");
        failed = true;
        break;
      }
      made += chunk.frames;
    }
    EXPECT_TRUE(failed) << ahead;
    // The chunks up to the one across frame 40000.
    EXPECT_EQ(made, 40000 / kFilmSoundChunkFrames * kFilmSoundChunkFrames) << ahead;
  }
}

TEST_F(FilmWriterTest, FramesTheCinepakHeaderCannotHoldAreRefused) {
  FilmPlan plan;
  plan.description = {kFilmCinepakCodec, 64, 48, 24, 0, 0, 0, 0, 600};
  plan.durations = {25};
  FileHandle out(open_file(dir.path("o.cpk").c_str(), "wb"));
  FilmWriter writer(out.get(), plan, {});
  const Bytes short_frame(9, 0);
  EXPECT_FATAL(writer.add_frame(short_frame.data(), 9, true, FilmFrameForm::Standard), "too short");
}

TEST_F(FilmWriterTest, TheLimitLinesNameEachLimitPassed) {
  FilmPlan plan;
  plan.description = {kFilmCinepakCodec, 330, 244, 24, 0, 0, 0, 0, 600};
  plan.durations = std::vector<int32_t>(80, 10);  // 60 frames a second
  FileHandle out(open_file(dir.path("o.cpk").c_str(), "wb"));
  FilmWriter writer(out.get(), plan, {});
  const Bytes frame = standard_frame(8000, 0, 1);  // 480 KB a second
  for (int32_t i = 0; i < 80; ++i) writer.add_frame(frame.data(), 8000, true, FilmFrameForm::Standard);
  writer.finish();
  Console text = Console::quiet();
  writer.report_limits(text);
  const std::string lines = text.kept;
  EXPECT_NE(lines.find("(330x244) are not multiples of 8"), std::string::npos) << lines;
  EXPECT_NE(lines.find("larger than 320x240"), std::string::npos) << lines;
  EXPECT_NE(lines.find("60 frames a second"), std::string::npos) << lines;
  EXPECT_NE(lines.find("busiest second of the file holds 468 KB"), std::string::npos) << lines;
}

}  // namespace
}  // namespace kestrel
