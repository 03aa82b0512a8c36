// In-process helpers for the sound-source tests: a fixture file opened as a
// stream, and a fatal path run in a child process whose standard output is kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/files.h"

namespace kestrel::test {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// An anonymous temporary file holding `bytes`, positioned at its start.
FilePtr stream_of(const Bytes& bytes);

// Runs `body` in a forked child with standard output sent to a file, expects
// it to end with status 1 and returns what it printed on standard output.
template <class Body>
std::string fatal_stdout(Body body) {
  TempDir dir;
  const std::string out = dir.path("stdout");
  std::fflush(stdout);
  EXPECT_EXIT(
      {
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::abort();
        body();
      },
      testing::ExitedWithCode(1), "");
  const Bytes printed = read_file(out);
  return std::string(printed.begin(), printed.end());
}

}  // namespace kestrel::test
