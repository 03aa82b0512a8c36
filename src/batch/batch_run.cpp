/*
 * Runs a planned batch. Worker threads take items from a shared counter, convert each one under a
 * temporary name, move it to its output only when the conversion succeeded, and print one line per
 * item. BatchRun holds what the workers and the progress drawer share, and its tallies and
 * in-flight table are touched only under its mutex. run_batch prints a header, starts the workers
 * and, on a watched console, a drawer thread, then prints the totals. list_batch describes each
 * item without converting it. Both return 1 when an item or a plan problem fails.
 */
#include "batch/batch_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/conversion.h"
#include "convert/job.h"
#include "io/file_names.h"
#include "io/strict_io.h"
#include "soundconv/cd_audio_to_wave.h"
#include "soundconv/conversion_failure.h"

namespace kestrel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotOpen = "cannot open file";
constexpr const char* kCannotCreate = "cannot create ";
constexpr const char* kCannotPlace = "cannot put the output in place: ";
constexpr const char* kOutOfMemory = "out of memory";
// The drawer redraws at least this often, and sooner when a worker finishes an item and notifies
// it.
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
// Columns blanked when the progress line is wiped, so a done line printed after it starts on a
// clean row.
constexpr size_t kProgressWidth = 32;

std::string two_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

void trim_line(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

// The one line of a failure, in the batch's words: the single-file forms'
// line without its frame ("kestrel: ...", "Error: ..."), and the final
// output's name where the job knew only the temporary one.
std::string reason_of(const ConversionFailure& failure, const std::string& temporary, const std::string& output) {
  std::string text = failure.message;
  trim_line(text);
  // A Stdout failure that starts with the temporary name means that file could not be made, so the
  // batch reports the final output's name instead.
  if (failure.voice == FailureVoice::Stdout && text.rfind(temporary, 0) == 0) return kCannotCreate + output;
  if (failure.voice == FailureVoice::Stderr) {
    std::string cannot_open = kCannotOpenFile;
    trim_line(cannot_open);
    // The single-file "cannot open" text here concerns the output being created, not the input,
    // which convert_into has already opened.
    if (text == cannot_open) return kCannotCreate + output;
    if (text.rfind("Error: ", 0) == 0) text.erase(0, 7);
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // The search resumes past the inserted output name, so an output name that contains the
  // temporary one is not replaced again.
  for (size_t at = text.find(temporary); at != std::string::npos; at = text.find(temporary, at + output.size()))
    text.replace(at, temporary.size(), output);
  return text;
}

void write_cd_audio(const BatchItem& item, const std::string& temporary) {
  ByteSource track = item.open();
  if (!track.is_open()) fatal_error(kCannotOpen);
  const FileHandle out(open_file(temporary.c_str(), "wb"));
  if (out == nullptr) cannot_open(temporary.c_str());
  write_cd_audio_wave(out.get(), track, item.big_endian);
  // Flushing here makes a failed write surface before convert_item renames the temporary file into
  // place.
  if (std::fflush(out.get()) != 0) fatal_error(kWriteError);
}

// Converts one item into its temporary file (or folder); the failure line,
// or empty. `damaged` gets the count of damaged frames decoded.
std::string convert_into(const BatchItem& item, const std::string& temporary, int32_t msadpcm, Console& quiet,
                         int32_t& damaged) {
  if (item.kind == ItemKind::CdAudio) {
    write_cd_audio(item, temporary);
    return "";
  }
  Conversion conversion;
  conversion.input = item.open();
  if (!conversion.input.is_open()) return kCannotOpen;
  conversion.input_name = item.shown;
  conversion.output_name = temporary;
  // Microsoft ADPCM applies only to the sound of an AVI movie. PNG pictures and sound jobs get 0,
  // which matches the header, where it is not mentioned for PNG batches.
  conversion.msadpcm = item.job == Job::MovieToAvi && item.movie_output != MovieOutput::Png ? msadpcm : 0;
  conversion.movie_output = item.movie_output;
  // Each conversion runs single-threaded because the batch's parallelism comes from its workers.
  conversion.threads = 1;
  if (run_conversion(conversion, quiet) != 0) return "not converted";
  // damaged is set only on success, so a failed item keeps the 0 its caller gave.
  damaged = conversion.damaged_frames;
  return "";
}

// Puts a folder of pictures in place: renamed whole when its name is free,
// else its files moved into the folder there, replacing those of the same name.
void place_folder(const fs::path& temporary, const fs::path& output, std::error_code& error) {
  if (!fs::exists(output, error)) {
    fs::rename(temporary, output, error);
    return;
  }
  // The temporary folder is listed in full before anything moves, so renaming does not disturb the
  // iteration.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(temporary, error); !error && it != fs::directory_iterator(); it.increment(error))
    files.push_back(it->path());
  for (const fs::path& file : files) {
    // Moving stops at the first failure and the temporary folder is kept, so convert_item's
    // remove_all deletes the pictures not yet moved.
    if (error) return;
    fs::rename(file, output / file.filename(), error);
  }
  if (!error) fs::remove(temporary, error);
}

// Converts one item; the failure line, or empty when its output is in place.
std::string convert_item(const BatchItem& item, int32_t msadpcm, Console& quiet, int32_t& damaged) {
  if (!item.failure.empty()) return item.failure;
  const bool avi = item.kind != ItemKind::CdAudio && item.job == Job::MovieToAvi;
  // This is checked before any work so that a refused output wastes no conversion.
  if (const char* what = output_refusal(item.output.c_str(), avi)) return overwrite_refusal(item.output.c_str(), what);
  const fs::path output = file_path(item.output);
  std::error_code error;
  if (output.has_parent_path()) fs::create_directories(output.parent_path(), error);
  if (error) return kCannotCreate + path_text(output.parent_path());

  // Conversion writes under the temporary name and is renamed only on success, so an output path
  // never holds a half-written file.
  const std::string temporary = temporary_name(item.output);
  const bool folder = item.movie_output == MovieOutput::Png && item.job == Job::MovieToAvi;
  std::string failure;
  try {
    failure = convert_into(item, temporary, msadpcm, quiet, damaged);
  } catch (const ConversionFailure& f) {
    failure = reason_of(f, temporary, item.output);
  } catch (const std::bad_alloc&) {
    failure = kOutOfMemory;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) {
    if (folder) {
      place_folder(file_path(temporary), output, error);
    } else {
      fs::rename(file_path(temporary), output, error);
    }
    if (error) failure = kCannotPlace + error.message();
  }
  // On any failure, including a failed rename, the temporary file or folder is deleted so nothing
  // partial is left beside the outputs.
  if (!failure.empty()) {
    if (folder) {
      fs::remove_all(file_path(temporary), error);
    } else {
      fs::remove(file_path(temporary), error);
    }
  }
  return failure;
}

std::string done_line(const BatchItem& item, const std::string& failure, const Console& quiet, int32_t damaged) {
  if (!failure.empty()) return item.shown + ": " + failure;
  std::string line = item.shown + " -> " + item.output;
  // For example, "a.cpk -> a.avi (damaged frames: 3, decoded as far as possible)".
  if (damaged > 0) line += " (damaged frames: " + std::to_string(damaged) + ", decoded as far as possible)";
  if (quiet.warnings > 0)
    line += " (" + std::to_string(quiet.warnings) + " sound unit" + (quiet.warnings == 1 ? "" : "s") +
            " with damaged parameters)";
  return line;
}

// Decimal megabytes: 2500000 bytes gives "2.50 MB".
std::string megabytes(int64_t bytes) { return two_decimals(static_cast<double>(bytes) / 1e6) + " MB"; }

// The items in flight and done, shared by the workers and the thread that
// draws the progress line; every line is printed under the lock.
struct BatchRun {
  const BatchPlan& plan;
  const BatchSettings& settings;
  Console& console;
  // Each fetch-and-increment hands one index to exactly one worker. Indices past the end only end
  // that worker's loop.
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::condition_variable changed;
  size_t finished = 0;
  int64_t converted = 0;
  int64_t failed = 0;
  int64_t bytes_done = 0;
  // This points at a worker's stack Console. It is set to null under the lock before that Console
  // is destroyed, so the drawer never reads a dead one.
  std::vector<const Console*> in_flight;  // a worker's item's console, for its share
  std::vector<int64_t> in_flight_bytes;
  bool progress_shown = false;

  BatchRun(const BatchPlan& p, const BatchSettings& s, Console& c, size_t workers)
      : plan(p), settings(s), console(c), in_flight(workers, nullptr), in_flight_bytes(workers, 0) {}

  void clear_progress() {
    if (!progress_shown) return;
    console.print("\r%*s\r", static_cast<int>(kProgressWidth), "");
    progress_shown = false;
  }

  void draw_progress(int64_t total_bytes) {
    if (!console.watched) return;
    double done = static_cast<double>(bytes_done);
    for (size_t w = 0; w < in_flight.size(); ++w) {
      const Console* c = in_flight[w];
      if (c == nullptr) continue;
      const int32_t total = c->total_frames.load(std::memory_order_relaxed);
      const int32_t frames = c->done_frames.load(std::memory_order_relaxed);
      // An item in flight counts for its share of frames done. For example, 400 MB done plus a 200
      // MB item at 50 of 100 frames gives 500 MB, or 50% of 1000 MB.
      if (total > 0) done += static_cast<double>(in_flight_bytes[w]) * frames / total;
    }
    const int percent = total_bytes > 0 ? static_cast<int>(100.0 * done / static_cast<double>(total_bytes)) : 0;
    console.print("\r[%s/%s] %d%%", std::to_string(finished).c_str(), std::to_string(plan.items.size()).c_str(),
                  std::min(percent, 100));
    console.flush();
    progress_shown = true;
  }

  void work(size_t worker) {
    for (size_t i = next++; i < plan.items.size(); i = next++) {
      const BatchItem& item = plan.items[i];
      Console quiet = Console::quiet();
      {
        const std::lock_guard<std::mutex> hold(lock);
        // Registered under the lock because draw_progress reads this table from the drawer thread.
        in_flight[worker] = &quiet;
        in_flight_bytes[worker] = item.bytes;
      }
      int32_t damaged = 0;
      const std::string failure = convert_item(item, settings.msadpcm, quiet, damaged);
      // This releases the image hunks the plan reserved for this item with expect_reading(item,
      // 1), whether or not it converted.
      expect_reading(item, -1);
      const std::lock_guard<std::mutex> hold(lock);
      in_flight[worker] = nullptr;
      // The progress line is wiped first so the done line does not land on top of it. The drawer
      // redraws it on its next pass.
      clear_progress();
      console.print("%s\n", done_line(item, failure, quiet, damaged).c_str());
      console.flush();
      ++finished;
      bytes_done += item.bytes;
      (failure.empty() ? converted : failed) += 1;
      changed.notify_one();
    }
  }
};

void print_header(const BatchPlan& plan, const BatchSettings& settings, int64_t total_bytes, size_t workers,
                  Console& console) {
  for (const std::string& note : plan.notes) console.print("%s\n", note.c_str());
  console.print("%s file%s to convert (%s)", std::to_string(plan.items.size()).c_str(),
                plan.items.size() == 1 ? "" : "s", megabytes(total_bytes).c_str());
  if (workers > 1) console.print(", %s at a time", std::to_string(workers).c_str());
  if (plan.movies != MovieOutput::Avi) console.print(", movies as %s", movie_output_words(plan.movies));
  // This mirrors convert_into, where PNG movies get no ADPCM.
  if (settings.msadpcm != 0 && plan.movies != MovieOutput::Png) console.print(", movie sound as Microsoft ADPCM");
  console.print("\n");
  for (const std::string& problem : plan.problems) console.print("%s\n", problem.c_str());
  console.flush();
}

}  // namespace

int run_batch(const BatchPlan& plan, const BatchSettings& settings, Console& console) {
  int64_t total_bytes = 0;
  for (const BatchItem& item : plan.items) total_bytes += item.bytes;
  // Settings of 0 or below become 1, and the count never exceeds the items. For example, 8 workers
  // with 3 items gives 3, and any setting with 0 items gives 1.
  const size_t workers = std::clamp<size_t>(static_cast<size_t>(std::max(settings.workers, 1)), 1,
                                            std::max<size_t>(plan.items.size(), 1));
  print_header(plan, settings, total_bytes, workers, console);

  BatchRun run(plan, settings, console, workers);
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) threads.emplace_back([&run, w] { run.work(w); });
  // The first worker is this thread's helper for the progress line: a thread
  // of its own draws it while this one converts too.
  std::thread drawer;
  std::atomic<bool> all_done{false};
  if (console.watched) {
    drawer = std::thread([&] {
      // The drawer holds the lock while drawing. wait_for releases it between passes, letting
      // workers print.
      std::unique_lock<std::mutex> hold(run.lock);
      while (!all_done.load()) {
        run.draw_progress(total_bytes);
        run.changed.wait_for(hold, kProgressPeriod);
      }
      run.clear_progress();
    });
  }
  run.work(0);
  for (std::thread& t : threads) t.join();
  // This is set only after every worker has joined. notify_all then wakes the drawer at once, and
  // it wipes the line before the totals.
  all_done.store(true);
  run.changed.notify_all();
  if (drawer.joinable()) drawer.join();

  // Plan problems count as failures too, so an unreadable folder alone gives exit status 1.
  const int64_t failed = run.failed + static_cast<int64_t>(plan.problems.size());
  console.print("%s converted, %s failed, %s skipped\n", std::to_string(run.converted).c_str(),
                std::to_string(failed).c_str(), std::to_string(plan.skipped).c_str());
  console.flush();
  return failed == 0 ? 0 : 1;
}

namespace {

// What one item is, as its conversion's description line says; false with
// the reason when it would fail.
bool describe_item(const BatchItem& item, std::string& what) {
  if (!item.failure.empty()) {
    what = item.failure;
    return false;
  }
  if (item.kind == ItemKind::CdAudio) {
    // The seconds are the bytes over the bytes per second of 16-bit samples. At 44100 Hz and two
    // channels that is 176400 bytes a second, so 17640000 bytes give "100.00sec".
    what = "CD audio, Stereo 16bits 44100Hz, " +
           two_decimals(static_cast<double>(item.bytes) / (kCdAudioRate * 2.0 * kCdAudioChannels)) + "sec";
    return true;
  }
  const bool avi = item.job == Job::MovieToAvi;
  if (const char* held = output_refusal(item.output.c_str(), avi)) {
    what = overwrite_refusal(item.output.c_str(), held);
    return false;
  }
  Console quiet = Console::quiet();
  Conversion conversion;
  conversion.input = item.open();
  try {
    if (!conversion.input.is_open()) fatal_error(kCannotOpen);
    describe_input(conversion, quiet);
  } catch (const ConversionFailure& f) {
    // Nothing is written while describing, so the output name serves as both names and is left
    // unchanged.
    what = reason_of(f, item.output, item.output);
    return false;
  } catch (const std::bad_alloc&) {
    what = kOutOfMemory;
    return false;
  }
  // The description is whatever describe_input printed into the quiet console.
  what = quiet.kept;
  trim_line(what);
  return true;
}

}  // namespace

int list_batch(const BatchPlan& plan, Console& console) {
  for (const std::string& note : plan.notes) console.print("%s\n", note.c_str());
  int64_t listed = 0;
  // Problems start the failure count so the summary and exit status match run_batch.
  int64_t failed = static_cast<int64_t>(plan.problems.size());
  for (const BatchItem& item : plan.items) {
    std::string what;
    if (describe_item(item, what)) {
      const bool movie = item.kind != ItemKind::CdAudio && item.job == Job::MovieToAvi;
      if (movie && item.movie_output != MovieOutput::Avi) {
        console.print("%s: %s -> %s (%s)\n", item.shown.c_str(), what.c_str(), item.output.c_str(),
                      movie_output_words(item.movie_output));
      } else {
        console.print("%s: %s -> %s\n", item.shown.c_str(), what.c_str(), item.output.c_str());
      }
      ++listed;
    } else {
      console.print("%s: %s\n", item.shown.c_str(), what.c_str());
      ++failed;
    }
  }
  for (const std::string& problem : plan.problems) console.print("%s\n", problem.c_str());
  console.print("%s to convert, %s failing, %s skipped\n", std::to_string(listed).c_str(),
                std::to_string(failed).c_str(), std::to_string(plan.skipped).c_str());
  console.flush();
  return failed == 0 ? 0 : 1;
}

}  // namespace kestrel
