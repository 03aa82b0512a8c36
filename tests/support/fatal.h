// Checks for code that ends a conversion through fatal_error: it throws a
// ConversionFailure, which the run prints as "kestrel: <message>." on standard
// output and ends with status 1. The check runs the code in this process and
// matches the line the run would print.
#pragma once

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "io/strict_io.h"

namespace kestrel::test {

// The line the run prints for `failure`, on the stream its voice names.
inline std::string failure_text(const ConversionFailure& failure) {
  if (failure.voice == FailureVoice::Kestrel) return "kestrel: " + failure.message + ".\n";
  return failure.message;
}

// Success when `body` ends with a ConversionFailure of status 1 whose line,
// printed on standard output, matches `message_regex` (POSIX extended, as
// GoogleTest's death tests match).
template <class Body>
::testing::AssertionResult ends_the_conversion(Body body, const std::string& message_regex) {
  try {
    body();
  } catch (const ConversionFailure& failure) {
    const std::string text = failure_text(failure);
    if (failure.voice == FailureVoice::Stderr)
      return ::testing::AssertionFailure() << "the failure speaks on standard error: " << text;
    if (failure.status != 1) return ::testing::AssertionFailure() << "status " << failure.status << ": " << text;
    if (!std::regex_search(text, std::regex(message_regex, std::regex::extended)))
      return ::testing::AssertionFailure() << "the line \"" << text << "\" does not match \"" << message_regex << "\"";
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the conversion went on: no failure";
}

}  // namespace kestrel::test

#define EXPECT_FATAL(statement, message_regex) \
  EXPECT_TRUE(::kestrel::test::ends_the_conversion([&] { statement; }, message_regex))
