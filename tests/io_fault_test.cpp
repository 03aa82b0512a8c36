// Faults of the surroundings rather than of the files: folders where files
// were expected, outputs that cannot be created. And the damaged inputs that
// fuzzing and the sanitizers found, kept as cases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/avi_reader.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/process.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;

constexpr int kRunSeconds = 20;

Bytes silent_movie() {
  test::FilmRecipe m;
  for (int i = 0; i < 3; ++i) m.video(test::test_frame(40, static_cast<uint8_t>(i)), 25);
  return m.build();
}

Bytes small_wave() {
  test::WaveRecipe w;
  w.data = Bytes(4000, 0x11);
  return w.build();
}

Bytes small_xa_aiff() {
  test::XaAiffRecipe a;
  a.channels = 1;
  a.blocks = test::encode_xa_blocks(std::vector<int16_t>(4032, 100), 1);
  return a.build();
}

class IoFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    movie = dir.path("m.cpk");
    wav = dir.path("s.wav");
    adp = dir.path("s.adp");
    folder = dir.path("folder");
    test::write_file(movie, silent_movie());
    test::write_file(wav, small_wave());
    test::write_file(adp, small_xa_aiff());
    std::filesystem::create_directory(folder);
  }

  // A folder in which no file can be created, for root as well.
  std::string unwritable_folder() {
    const std::string locked = dir.path("locked");
    std::filesystem::create_directory(locked);
    chmod(locked.c_str(), 0555);
    return access(locked.c_str(), W_OK) == 0 ? "/sys" : locked;
  }

  test::TempDir dir;
  std::string movie, wav, adp, folder;
};

TEST_F(IoFaultTest, OutputsThatCannotBeCreatedAreNamed) {
  const std::vector<std::string> outputs = {dir.path("missing/out"), unwritable_folder() + "/out"};
  for (const std::string& out : outputs) {
    for (const auto& words : {std::vector<std::string>{movie, out}, std::vector<std::string>{"-ms", movie, adp, out}}) {
      const auto r = test::run_kestrel(words, kRunSeconds);
      EXPECT_EQ(r.status, 1) << out;
      EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), out + ": cannot open file.\n");
    }
    const auto r = test::run_kestrel({adp, out}, kRunSeconds);
    EXPECT_EQ(r.status, 255) << out;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Error: cannot open file.\n") << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(IoFaultTest, FolderGivenAsAnInputCannotBeOpened) {
  const std::string out = dir.path("o.avi");
  for (const auto& words : {std::vector<std::string>{folder, out}, std::vector<std::string>{movie, folder, out}}) {
    const auto r = test::run_kestrel(words, kRunSeconds);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - folder.size() - 20), folder + ": cannot open file.\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// ---- cases found by the sanitizers and the fuzzers ----

// The video format's last 20 bytes came from 16 bytes of zeros and whatever
// lay behind them in memory.
TEST_F(IoFaultTest, VideoFormatEndsInZeros) {
  const std::string out = dir.path("o.avi");
  ASSERT_EQ(test::run_kestrel({movie, out}, kRunSeconds).status, 0);
  const test::AviFile avi = test::read_avi(test::read_file(out));
  const Bytes& format = avi.strf(0).data;
  ASSERT_EQ(format.size(), 40u);
  EXPECT_EQ(Bytes(format.begin() + 20, format.end()), Bytes(20, 0));
}

// Leading silence was moved down in memory for every second handed out, a
// cost that grows with the square of the delay: this one took minutes.
TEST_F(IoFaultTest, LongNegativeDelayEndsPromptly) {
  test::WaveRecipe slow;
  slow.channels = 1;
  slow.bits = 8;
  slow.rate = 400;
  slow.data = Bytes(400, 0x90);
  test::write_file(wav, slow.build());
  const std::string out = dir.path("o.avi");
  const auto r = test::run_kestrel({"-80000", movie, wav, out}, kRunSeconds);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_GT(std::filesystem::file_size(out), 80000u * 400u);
}

// Headers that claim more than any sound holds are refused before memory is
// set aside for them; a frame lasting weeks is refused before its index.
TEST_F(IoFaultTest, ImplausibleSizesAreRefusedAtOnce) {
  test::WaveRecipe wide;
  wide.channels = 65535;
  wide.rate = 8000;
  wide.data = Bytes(400, 1);
  test::FilmRecipe film_sound;
  film_sound.channels = 255;
  film_sound.bits = 255;
  film_sound.rate = 65535;
  film_sound.sound(Bytes(100, 1)).video(test::test_frame(40, 1), 25);
  test::FilmRecipe long_frame;
  long_frame.video(test::test_frame(40, 1), 25).video(test::test_frame(40, 2), 0x7FFFFFFF);
  struct Case {
    std::string name;
    Bytes movie;
    Bytes sound;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"WAVE of 65535 channels", silent_movie(), wide.build(),
       "kestrel: sample rate out of range: cannot handle this WAVE.\n"},
      {"movie sound of 255 channels of 255 bits", film_sound.build(), {},
       "kestrel: sound of more than 64 MB a second: this movie is damaged.\n"},
      {"frame of 41 days", long_frame.build(), {},
       "kestrel: index too large: the frame durations need more AVI frames than an index holds.\n"}};
  for (const Case& c : cases) {
    test::write_file(movie, c.movie);
    std::vector<std::string> words{movie, dir.path("o.avi")};
    if (!c.sound.empty()) {
      test::write_file(wav, c.sound);
      words.insert(words.begin() + 1, wav);
    }
    const auto r = test::run_kestrel(words, kRunSeconds);
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out.substr(r.out.find("kestrel: ", r.out.find(".avi)") + 5)), c.message) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
