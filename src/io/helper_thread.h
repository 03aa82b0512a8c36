// A second thread for work that is independent of the caller's: the caller
// hands it one task, goes on with its own share and waits for the task before
// it uses what the task made. Tasks do no I/O that can end the run: a failure
// is left where the caller reads it after waiting.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrel {

// How many threads a job may use: the build's fixed count when it sets one
// (KESTREL_THREADS, for measuring), else one per processor, 1 to 4.
int32_t job_threads();

struct HelperThread {
  HelperThread();
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Hands over a task; the one before must have been waited for.
  void start(std::function<void()> work);
  // Returns once the task handed over last has run.
  void wait();

 private:
  void run();

  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> task;
  bool busy = false;
  bool stopping = false;
  std::thread thread;  // last: it starts once everything it uses is there
};

}  // namespace kestrel
