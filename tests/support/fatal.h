// Death-test helpers for code that ends the process through fatal_error, whose
// message goes to standard output: the child sends its standard output to the
// error stream so that GoogleTest can match the message.
#pragma once

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#define EXPECT_FATAL(statement, message_regex)            \
  EXPECT_EXIT(                                            \
      {                                                   \
        std::fflush(stdout);                              \
        dup2(STDERR_FILENO, STDOUT_FILENO);               \
        statement;                                        \
      },                                                  \
      ::testing::ExitedWithCode(1), message_regex)
