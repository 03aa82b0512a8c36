#include "io/helper_thread.h"

#include <algorithm>
#include <utility>

namespace kestrel {

namespace {

// A second of sound holds a few dozen blocks at most, and every thread keeps
// its own working memory: more threads than this would cost memory and gain
// nothing.
constexpr unsigned kMaxJobThreads = 4;

}  // namespace

int32_t job_threads() {
#ifdef KESTREL_THREADS
  constexpr int32_t fixed = KESTREL_THREADS;
  if constexpr (fixed > 0) return fixed;
#endif
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int32_t>(std::clamp(processors, 1u, kMaxJobThreads));
}

HelperThread::HelperThread() : thread([this] { run(); }) {}

HelperThread::~HelperThread() {
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !busy; });
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

void HelperThread::start(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    task = std::move(work);
    busy = true;
  }
  changed.notify_all();
}

void HelperThread::wait() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return !busy; });
}

void HelperThread::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return busy || stopping; });
    if (!busy) return;
    lock.unlock();
    task();
    lock.lock();
    busy = false;
    changed.notify_all();
  }
}

}  // namespace kestrel
