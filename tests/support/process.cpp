/*
 * Runs a program in a forked child with standard input from /dev/null and standard output and
 * error sent to files in a temporary folder. The parent polls the child until it ends or its
 * timeout passes, then reads both files back into the result. run_kestrel puts the built
 * executable before the words, and have_program searches PATH by itself.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/files.h"

namespace kestrel::test {

namespace {

std::string slurp(const std::string& path) {
  const Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

ProcessResult run_program(const std::vector<std::string>& argv, int timeout_seconds, const std::string& cwd) {
  TempDir capture;
  const std::string out_path = capture.path("stdout");
  const std::string err_path = capture.path("stderr");
  ProcessResult result;

  const pid_t pid = fork();
  // When fork fails, the result keeps its defaults: status -1, no signal and empty output.
  if (pid < 0) return result;
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    // Any failure before exec ends the child with 127. _exit also leaves the child's copies of
    // objects such as capture undestroyed.
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int wstatus = 0;
  for (;;) {
    // The loop polls every 2 ms without blocking. Past the deadline the child gets SIGKILL and is
    // reaped, so signal then reads SIGKILL and status stays -1.
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!result.timed_out && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

ProcessResult run_kestrel(const std::vector<std::string>& words, int timeout_seconds, const std::string& cwd) {
  std::vector<std::string> argv{KESTREL_BINARY};
  argv.insert(argv.end(), words.begin(), words.end());
  return run_program(argv, timeout_seconds, cwd);
}

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t start = 0;
  // Empty entries are skipped, so "/bin::/usr/bin:" tries only /bin and /usr/bin. The entry after
  // a trailing colon is empty, and the loop breaks on it.
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace kestrel::test
