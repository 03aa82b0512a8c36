// Running a batch: the items converted side by side, one per worker, each on
// a quiet console with exactly the bytes its single-file run writes; one line
// per item when it is done, a progress line rewritten in place on a terminal,
// and a summary. An item that fails leaves no output: it is written under a
// temporary name and renamed only when complete.
#pragma once

#include <cstdint>

#include "batch/batch_plan.h"
#include "io/console.h"

namespace kestrel {

struct BatchSettings {
  int32_t msadpcm = 0;  // every movie's sound as Microsoft ADPCM
  int32_t workers = 1;  // items converted at once
};

// Converts the plan's items; returns the exit status: 0 when nothing failed.
int run_batch(const BatchPlan& plan, const BatchSettings& settings, Console& console);

// Prints what the batch would do, one line per item (its input, its
// description and its output, or why it would fail); writes nothing.
int list_batch(const BatchPlan& plan, Console& console);

}  // namespace kestrel
