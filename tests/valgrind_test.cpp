// The sample conversions under valgrind's memcheck: no invalid access, no use
// of uninitialised memory, and every heap block released.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_TEST_SANITIZED 1
#endif
#endif

namespace kestrel {
namespace {

using test::Bytes;

constexpr int kValgrindExit = 99;

std::vector<int16_t> tone(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
  return pcm;
}

// Leaks of the kinds given count as errors, and only those are reported.
test::ProcessResult memcheck(std::vector<std::string> words, const std::string& leak_kinds) {
  std::vector<std::string> argv{"valgrind", "-q", "--error-exitcode=" + std::to_string(kValgrindExit),
                                "--leak-check=full", "--errors-for-leak-kinds=" + leak_kinds,
                                "--show-leak-kinds=" + leak_kinds, KESTREL_BINARY};
  argv.insert(argv.end(), words.begin(), words.end());
  return test::run_program(argv, 300);
}

TEST(Valgrind, SampleConversionsAreClean) {
#ifdef KESTREL_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer build cannot run under valgrind; the plain build runs this test";
#endif
  if (!test::have_program("valgrind")) GTEST_SKIP() << "valgrind is not installed: memcheck was not run";
  test::TempDir dir;
  const std::string sample = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk";
  test::XaAiffRecipe xa;
  xa.blocks = test::encode_xa_blocks(tone(2 * 4032 * 3), 2);
  test::write_file(dir.path("s.adp"), xa.build());
  test::WaveRecipe wave;
  wave.data = Bytes(22050, 0x21);
  test::write_file(dir.path("s.wav"), wave.build());
  const std::vector<std::vector<std::string>> conversions = {
      {sample, dir.path("a.avi")},
      {"-msadpcm", sample, dir.path("b.avi")},
      {"-0.5", sample, dir.path("s.adp"), dir.path("c.avi")},
      {"-msadpcm", "+0.5", sample, dir.path("s.wav"), dir.path("d.avi")},
      {dir.path("s.adp"), dir.path("e.wav")}};
  for (const auto& words : conversions) {
    const test::ProcessResult r = memcheck(words, "all");
    EXPECT_EQ(r.status, 0) << words[words.size() - 1] << "\n" << r.err;
    EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
  }
}

// A failure ends the process where it stands: its memory is still in use,
// but nothing may be lost or touched wrongly on the way. (A helper thread
// still waiting for work then leaves its thread-local block "possibly lost":
// valgrind does not see the thread library's pointer to it.)
TEST(Valgrind, FailedConversionIsClean) {
#ifdef KESTREL_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer build cannot run under valgrind; the plain build runs this test";
#endif
  if (!test::have_program("valgrind")) GTEST_SKIP() << "valgrind is not installed: memcheck was not run";
  test::TempDir dir;
  const Bytes sample = test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk");
  test::write_file(dir.path("cut.cpk"), Bytes(sample.begin(), sample.begin() + 100000));
  const test::ProcessResult r = memcheck({dir.path("cut.cpk"), dir.path("o.avi")}, "definite,indirect");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("kestrel: read error.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("=="), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrel
