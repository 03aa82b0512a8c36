// Runs the built kestrel executable and captures what it did.
#pragma once

#include <string>
#include <vector>

namespace kestrel::test {

struct ProcessResult {
  int status = -1;        // exit status, or -1 when ended by a signal or the timeout
  int signal = 0;         // the signal that ended it, if any
  bool timed_out = false;
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs kestrel with the given words (the program name is added), in `cwd` when
// not empty, and ends it after `timeout_seconds`.
ProcessResult run_kestrel(const std::vector<std::string>& words, int timeout_seconds = 60,
                          const std::string& cwd = "");
// Runs any program (argv[0] is looked up on PATH).
ProcessResult run_program(const std::vector<std::string>& argv, int timeout_seconds = 60,
                          const std::string& cwd = "");
// True when `name` is an executable on PATH.
bool have_program(const std::string& name);

}  // namespace kestrel::test
