// Converts the discs named as a batch does, on as many threads as kestrel
// itself takes, and tells for each compressed image how many of its hunks were
// unpacked, how many of them distinct, and how many the image holds: each hunk
// the files need should be unpacked once. Built by chd_bench.sh against the
// kestrel_core library of the build it measures.
//
// usage: chd_hunks OUT_DIR IMAGE...
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "batch/batch_run.h"
#include "io/helper_thread.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: chd_hunks OUT_DIR IMAGE...\n");
    return 2;
  }
  using namespace kestrel;
  const std::vector<std::string> paths(argv + 2, argv + argc);
  const BatchPlan plan = plan_batch(paths, argv[1]);
  Console quiet = Console::quiet();
  const int status = run_batch(plan, BatchSettings{0, job_threads()}, quiet);
  std::set<const ImageFeed*> told;
  for (const BatchItem& item : plan.items) {
    const ImageFeed* feed = item.layout.feed.get();
    if (feed == nullptr || !feed->counts || !told.insert(feed).second) continue;
    const ImageFeedCounts counts = feed->counts();
    std::printf("%s: %lld hunks unpacked, %lld distinct, of the %lld the image holds\n", item.open_name.c_str(),
                static_cast<long long>(counts.unpacked), static_cast<long long>(counts.distinct),
                static_cast<long long>(counts.pieces));
  }
  return status;
}
