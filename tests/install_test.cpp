// `cmake --install` into a fresh prefix: the installed program converts the
// sample as the built one does, and `man` shows the installed page without a
// markup warning.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/run.h"
#include "support/files.h"
#include "support/process.h"

namespace kestrel {
namespace {

// Time limit, in seconds, for the cmake install run.
constexpr int kInstallSeconds = 120;

// Each test installs into a fresh prefix inside its own temporary directory.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = dir.path("prefix");
    const test::ProcessResult install =
        test::run_program({KESTREL_CMAKE, "--install", KESTREL_BUILD_DIR, "--prefix", prefix}, kInstallSeconds);
    // A failed install stops the test before its body runs.
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }

  test::TempDir dir;
  std::string prefix;
};

TEST_F(InstallTest, InstalledProgramConvertsTheSample) {
  const std::string sample = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";
  const auto installed = test::run_program({prefix + "/bin/kestrel", sample, dir.path("installed.avi")});
  const auto built = test::run_kestrel({sample, dir.path("built.avi")});
  ASSERT_EQ(installed.status, 0) << installed.out;
  ASSERT_EQ(built.status, 0) << built.out;
  // Compares the first line, newline included. If there is no newline, find returns npos, npos + 1
  // is 0, and the substring is empty, so the check fails.
  EXPECT_EQ(installed.out.substr(0, installed.out.find('\n') + 1), kBannerTitle);
  // The installed program must produce a byte-identical AVI.
  EXPECT_EQ(test::read_file(dir.path("installed.avi")), test::read_file(dir.path("built.avi")));
}

TEST_F(InstallTest, ManPageShowsTheCommandLine) {
  const std::string page = prefix + "/share/man/man1/kestrel.1";
  ASSERT_TRUE(std::filesystem::is_regular_file(page));
  if (!test::have_program("man")) GTEST_SKIP() << "man is not installed (Debian package man-db): the page is not shown";
  // A 200-column width keeps the long synopsis lines unwrapped, so each can be found whole. The
  // setting stays for the rest of the process.
  setenv("MANWIDTH", "200", 1);
  // --warnings sends markup problems to stderr, -l reads the page from this file, and -P cat
  // avoids a pager.
  const auto shown = test::run_program({"man", "--warnings", "-l", "-P", "cat", page});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // An empty stderr is the check that the page shows no markup warning.
  EXPECT_EQ(shown.err, "");
  // Every synopsis line, the options, each job's heading, a refusal and an example.
  for (const char* text :
       {"kestrel [-msadpcm] [+|-DELAY] INPUT.cpk [SOUND.adp|SOUND.wav|SOUND.adx] OUTPUT.avi",
        "kestrel INPUT.adp OUTPUT.wav", "kestrel INPUT.adx OUTPUT.wav", "Movie into AVI",
        "Sound only: XA-ADPCM AIFF into WAVE", "Sound only: CRI ADX into WAVE", "-msadpcm", "+|-DELAY", "EXIT STATUS",
        "kestrel: the output is one of the input files: refusing to overwrite it.", "kestrel +0.5 OPENING.CPK "
        "OPENING.ADP opening.avi"}) {
    EXPECT_NE(shown.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrel
