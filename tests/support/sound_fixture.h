// In-process helpers for the sound-source tests: a fixture file opened as an
// input, and a failing path whose standard output is kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "io/byte_source.h"
#include "io/strict_io.h"
#include "support/fatal.h"
#include "support/files.h"

namespace kestrel::test {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A fixture file in a folder of its own, open for reading as a conversion's
// input is, at its first byte. The folder goes with it.
struct InputFile {
  explicit InputFile(const Bytes& bytes);

  TempDir dir;
  std::string path;
  ByteSource source;
};

// Runs `body` with standard output kept, expects it to end the conversion
// with status 1 and returns what the run would have printed on standard
// output: the body's own text, then the failure's line.
template <class Body>
std::string fatal_stdout(Body body) {
  testing::internal::CaptureStdout();
  try {
    body();
  } catch (const ConversionFailure& failure) {
    EXPECT_EQ(failure.status, 1) << failure.message;
    EXPECT_NE(failure.voice, FailureVoice::Stderr) << failure.message;
    return testing::internal::GetCapturedStdout() + failure_text(failure);
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::string printed = testing::internal::GetCapturedStdout();
  ADD_FAILURE() << "the conversion went on: no failure";
  return printed;
}

}  // namespace kestrel::test
