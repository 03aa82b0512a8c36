// The two buffered ways of the ground floor: reads at absolute positions
// through one window of a file, and writes handed to the system by a helper
// thread. Both must give exactly the bytes (and the failures) of plain seeks,
// reads and writes, whatever the order of the reads or the number of threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "io/background_writer.h"
#include "io/window_reader.h"
#include "support/fatal.h"
#include "support/files.h"
#include "support/sound_fixture.h"

namespace kestrel {
namespace {

using test::Bytes;

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(random());
  return b;
}

struct Piece {
  int64_t position;
  int32_t count;
};

// Two walks through the file: chunks of "sound" running ahead of "frames", as
// a movie's reads do, with pieces of every size up to beyond the window.
std::vector<Piece> interleaved_walks(size_t file_size, int32_t lead, std::mt19937& random) {
  std::vector<Piece> pieces;
  std::uniform_int_distribution<int32_t> size(0, 9000);
  int64_t frame = 0;
  int64_t sound = lead;
  while (sound < static_cast<int64_t>(file_size) - 10000) {
    const int32_t s = size(random);
    pieces.push_back({sound, s});
    sound += s + size(random);
    while (frame < sound - lead) {
      const int32_t f = size(random);
      pieces.push_back({frame, f});
      frame += f + size(random);
    }
  }
  return pieces;
}

struct PieceCase {
  std::string name;
  std::vector<Piece> pieces;
};

// Reads every case's pieces, copied and in place, through a fresh window.
void expect_the_files_bytes(const Bytes& file, const std::vector<PieceCase>& cases, bool wide) {
  for (const PieceCase& c : cases) {
    for (bool in_place : {false, true}) {
      test::InputFile input(file);
      ByteSource& stream = input.source;
      WindowReader window;
      if (wide) window.widen();
      for (const Piece& p : c.pieces) {
        Bytes got(static_cast<size_t>(p.count) + 1, 0xA5);
        const uint8_t* bytes = got.data();
        if (in_place) {
          bytes = window.view_at(stream, p.position, got.data(), p.count);
        } else {
          window.read_at(stream, p.position, got.data(), p.count);
        }
        const Bytes want(file.begin() + p.position, file.begin() + p.position + p.count);
        ASSERT_EQ(Bytes(bytes, bytes + p.count), want) << c.name << ": " << p.count << " bytes at " << p.position;
        ASSERT_EQ(got.back(), 0xA5) << c.name << ": wrote past the piece at " << p.position;
      }
    }
  }
}

TEST(WindowReader, PiecesInAnyOrderAreTheFilesBytes) {
  const Bytes file = random_bytes(3 * 1024 * 1024 + 17, 5);
  for (bool wide : {false, true}) {
    WindowReader sizes;
    if (wide) sizes.widen();
    const int32_t window_bytes = sizes.window_bytes;
    std::mt19937 random(11);
    std::vector<PieceCase> cases = {
        {"walks a second apart", interleaved_walks(file.size(), 150000, random)},
        {"walks further apart than the window", interleaved_walks(file.size(), window_bytes + 4096, random)},
        {"backwards", {}},
        {"larger than the window, and around it",
         {{5, window_bytes + 1}, {3, window_bytes}, {window_bytes - 1, 2}, {0, 0}}},
        {"random", {}},
    };
    for (int64_t at = static_cast<int64_t>(file.size()) - 3000; at > 0; at -= 70001)
      cases[2].pieces.push_back({at, 3000});
    std::uniform_int_distribution<int64_t> anywhere(0, static_cast<int64_t>(file.size()) - 70000);
    std::uniform_int_distribution<int32_t> length(0, 70000);
    for (int i = 0; i < 300; ++i) cases[4].pieces.push_back({anywhere(random), length(random)});
    for (PieceCase& c : cases) c.name += wide ? " (wide window)" : " (narrow window)";
    expect_the_files_bytes(file, cases, wide);
    if (HasFatalFailure()) return;
  }
}

TEST(WindowReader, AStreamMovedByOthersIsReadWhereAsked) {
  const Bytes file = random_bytes(2 * 1024 * 1024, 6);
  test::InputFile input(file);
  WindowReader window;
  Bytes got(1000);
  for (int64_t at : {int64_t{0}, int64_t{900000}, int64_t{100}, int64_t{1500000}}) {
    input.source.seek(7);  // someone else read the stream
    window.read_at(input.source, at, got.data(), 1000);
    EXPECT_EQ(got, Bytes(file.begin() + at, file.begin() + at + 1000)) << at;
  }
}

TEST(WindowReader, FailuresAreThoseOfASeekAndARead) {
  const Bytes file = random_bytes(300000, 7);
  uint8_t into[300001];
  const struct {
    int64_t position;
    int32_t count;
    const char* message;
  } cases[] = {
      {-1, 10, "^kestrel: seek error\\.\n$"},
      {-1, 0, "^kestrel: seek error\\.\n$"},
      {299990, 11, "^kestrel: read error\\.\n$"},
      {300000, 1, "^kestrel: read error\\.\n$"},
      {0, 300001, "^kestrel: read error\\.\n$"},
      {1000000, 5, "^kestrel: read error\\.\n$"},
  };
  for (const auto& c : cases) {
    test::InputFile input(file);
    WindowReader window;
    EXPECT_FATAL(window.read_at(input.source, c.position, into, c.count), c.message) << c.position;
  }
  // The very end and nothing at all are fine.
  test::InputFile input(file);
  WindowReader window;
  window.read_at(input.source, 299990, into, 10);
  window.read_at(input.source, 5000000, into, 0);
  EXPECT_EQ(Bytes(into, into + 10), Bytes(file.end() - 10, file.end()));
}

// What a writer was given, piece by piece: plain writes of many sizes,
// pieces filled in place, and pieces written from the caller's memory.
enum class Given { Copied, InPlace, Outside };
struct Feed {
  Bytes bytes;
  std::vector<std::pair<size_t, Given>> pieces;  // size, how
};

Feed varied_feed(size_t buffer) {
  Feed feed;
  const size_t sizes[] = {0,  1,          7, buffer - 1, buffer, 2,     3 * buffer + 5, 100, buffer,
                          64, buffer / 2, 1, 5000,       3,      12289, 0,              4096, 4095};
  size_t total = 0;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const Given how = i % 3 == 1 ? Given::Outside : i % 3 == 2 && sizes[i] <= buffer ? Given::InPlace : Given::Copied;
    feed.pieces.push_back({sizes[i], how});
    total += sizes[i];
  }
  feed.bytes = random_bytes(total, 9);
  return feed;
}

// The caller's own memory is scribbled over as soon as the writer says it is
// written: the file must not show it.
bool give(BackgroundWriter& writer, const Feed& feed) {
  size_t at = 0;
  bool ok = true;
  for (const auto& [size, how] : feed.pieces) {
    const uint8_t* bytes = feed.bytes.data() + at;
    if (how == Given::InPlace) {
      std::copy(bytes, bytes + size, writer.room(size));
      ok = writer.commit(size) && ok;
    } else if (how == Given::Outside) {
      Bytes mine(bytes, bytes + size);
      const int64_t number = writer.write_outside(mine.data(), size);
      ok = number >= 0 && writer.written_out(number, true) && ok;
      std::fill(mine.begin(), mine.end(), uint8_t{0xEE});
    } else {
      ok = writer.write(bytes, size) && ok;
    }
    at += size;
  }
  return writer.finish() && ok;
}

TEST(BackgroundWriter, TheBytesAreTheSameWithOrWithoutTheHelper) {
  constexpr size_t kBuffer = 4096;
  const Feed feed = varied_feed(kBuffer);
  // Without the thread, with it, and with it writing in windows of two buffers.
  for (const auto& [threaded, window] : {std::pair{false, size_t{0}}, {true, size_t{0}}, {true, 2 * kBuffer}}) {
    SCOPED_TRACE(window);
    test::TempDir dir;
    std::FILE* out = std::fopen(dir.path("out").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The stream may hold bytes from before, and know its position from a seek.
    std::fputs("head", out);
    std::fseek(out, 0, SEEK_END);
    BackgroundWriter writer(out, kBuffer, threaded, BackgroundWriter::kBuffers, window);
    EXPECT_TRUE(give(writer, feed)) << threaded;
    EXPECT_EQ(writer.taken(), static_cast<int64_t>(feed.bytes.size())) << threaded;
    // The writer went past the stream: the stream goes on where its bytes end.
    EXPECT_EQ(std::ftell(out), static_cast<long>(4 + feed.bytes.size())) << threaded;
    std::fputs("tail", out);
    std::fclose(out);
    const std::string head = "head";
    const std::string tail = "tail";
    Bytes want(head.begin(), head.end());
    want.insert(want.end(), feed.bytes.begin(), feed.bytes.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(test::read_file(dir.path("out")), want) << threaded;
  }
}

TEST(BackgroundWriter, AFailedWriteIsReported) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  std::setvbuf(full, nullptr, _IONBF, 0);
  for (bool threaded : {false, true}) {
    // Less than a buffer: the failure shows when the rest is written at the end.
    BackgroundWriter small(full, 4096, threaded);
    EXPECT_TRUE(small.write("abc", 3));
    EXPECT_FALSE(small.finish()) << threaded;
    // Many buffers: it shows on the way, and stays.
    BackgroundWriter large(full, 4096, threaded);
    const Bytes bytes(10 * 4096, 1);
    large.write(bytes.data(), bytes.size());
    EXPECT_FALSE(large.write(bytes.data(), bytes.size())) << threaded;
    EXPECT_FALSE(large.finish()) << threaded;
    // Bytes written from the caller's memory too, in windows.
    BackgroundWriter outside(full, 4096, threaded, BackgroundWriter::kBuffers, 8192);
    int64_t number = 0;
    for (int i = 0; i < 10 && number >= 0; ++i) number = outside.write_outside(bytes.data(), bytes.size());
    EXPECT_TRUE(number < 0 || outside.written_out(number, true)) << threaded;
    EXPECT_EQ(outside.write_outside(bytes.data(), bytes.size()), -1) << threaded;
    EXPECT_FALSE(outside.finish()) << threaded;
  }
  std::fclose(full);
}

TEST(BackgroundWriter, TheStrictWriteEndsTheRun) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  std::setvbuf(full, nullptr, _IONBF, 0);
  // More buffers than the writer has: it must learn of the failure on the way.
  const Bytes bytes((BackgroundWriter::kBuffers + 2) * 4096, 1);
  EXPECT_FATAL(
      {
        BackgroundWriter writer(full, 4096, true);
        write_exact(writer, bytes.data(), static_cast<int32_t>(bytes.size()));
      },
      "^kestrel: write error\\.\n$");
  std::fclose(full);
}

}  // namespace
}  // namespace kestrel
