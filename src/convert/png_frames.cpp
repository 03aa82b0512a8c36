#include "convert/png_frames.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "io/file_names.h"
#include "io/helper_thread.h"
#include "io/strict_io.h"
#include "avi/avi_writer.h"
#include "avi/cinepak_frames.h"
#include "convert/png_picture.h"

namespace kestrel {

namespace {

constexpr int32_t kBytesPerPixel = 3;
constexpr const char* kOutOfMemory = "out of memory";

// One picture on its way to its files, compressed by a thread of its own.
struct PngSlot {
  std::vector<uint8_t> picture;
  int32_t width = 0;
  int32_t height = 0;
  int64_t first_number = 0;
  int32_t count = 0;
  std::unique_ptr<PngEncoder> encoder;
  // A failure, read by the caller once the work has been waited for.
  bool failed = false;
  bool out_of_memory = false;
  std::string unopened;  // a file that could not be created

  void write(const std::filesystem::path& folder) {
    try {
      if (encoder == nullptr) encoder = std::make_unique<PngEncoder>();
      const std::vector<uint8_t>& file = encoder->encode(picture.data(), width, height);
      for (int32_t k = 0; k < count && !failed; ++k) write_file(folder, first_number + k, file);
    } catch (const std::bad_alloc&) {
      failed = out_of_memory = true;
    }
  }

  void write_file(const std::filesystem::path& folder, int64_t number, const std::vector<uint8_t>& file) {
    const std::string name = path_text(folder / png_frame_name(number));
    std::FILE* out = open_file(name.c_str(), "wb");
    if (out == nullptr) {
      failed = true;
      unopened = name;
      return;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) failed = true;
  }

  // Ends the conversion on the failure this slot's work met.
  void report() const {
    if (!failed) return;
    if (!unopened.empty()) cannot_open(unopened.c_str());
    fatal_error(out_of_memory ? kOutOfMemory : kWriteError);
  }
};

// Hands each picture to the next of a few slots, each compressed and written
// by a helper thread while this one decodes the frames that follow; alone,
// it does that work itself.
struct PngSink {
  PngSink(const std::string& folder_name, int32_t threads) : folder(file_path(folder_name)) {
    const int32_t count = threads > 1 ? threads : 1;
    slots.resize(static_cast<size_t>(count));
    if (threads > 1)
      for (int32_t t = 0; t < count; ++t) helpers.push_back(std::make_unique<HelperThread>());
  }
  // The helpers are waited for before the slots they use go.
  ~PngSink() { helpers.clear(); }
  PngSink(const PngSink&) = delete;
  PngSink& operator=(const PngSink&) = delete;

  void add(const uint8_t* rgb, int32_t width, int32_t height, int32_t periods) {
    const size_t s = next++ % slots.size();
    PngSlot& slot = slots[s];
    if (!helpers.empty()) helpers[s]->wait();
    slot.report();
    slot.picture.assign(rgb, rgb + static_cast<size_t>(width) * static_cast<size_t>(height) * kBytesPerPixel);
    slot.width = width;
    slot.height = height;
    slot.first_number = written + 1;
    slot.count = periods;
    written += periods;
    if (helpers.empty()) {
      slot.write(folder);
      slot.report();
    } else {
      helpers[s]->start([&slot, this] { slot.write(folder); });
    }
  }

  void finish() {
    for (size_t s = 0; s < slots.size(); ++s) {
      if (!helpers.empty()) helpers[s]->wait();
      slots[s].report();
    }
  }

  std::filesystem::path folder;
  std::vector<PngSlot> slots;
  std::vector<std::unique_ptr<HelperThread>> helpers;
  size_t next = 0;
  int64_t written = 0;
};

// The seconds of sound the AVI would hold: fetched as the AVI writer fetches
// it, a second at a time, and added up the same way.
double sound_seconds(AudioSource& sound) {
  if (sound.kind == AudioKind::None) return 0.0;
  double seconds = 0.0;
  for (;;) {
    int32_t frames = sound.rate;
    if (frames <= 0 || sound.fetch(frames) == 0 || frames == 0) break;
    const int32_t frame_size = sound.frame_size();
    seconds += static_cast<double>(frame_size * frames) / (static_cast<double>(frame_size) * sound.rate);
  }
  return seconds;
}

}  // namespace

std::string png_frame_name(int64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(number));
  return name;
}

PngFramesResult write_png_frames(FilmFile& film, AudioSource& sound, const std::string& folder, int32_t threads) {
  CinepakFrames cinepak(film);
  PngSink sink(folder, threads);
  PeriodCounter counter{film};
  const int32_t frames = film.frame_count;
  double video_time = 0.0;
  double last_duration = -1.0;  // the last frame's, held until the sound has been timed
  std::vector<uint8_t> last_picture;
  for (int32_t i = 0; i < frames; ++i) {
    film.console->progress(i, frames);
    if (film.next_video >= film.video_count) break;
    const SampleEntry& row = film.video_samples[static_cast<size_t>(film.next_video++)];
    const double duration = static_cast<double>(row.duration) / film.timescale;
    if (duration < 0.0) break;
    video_time += duration;
    const uint8_t* picture = film.video == FilmVideo::RawRgb ? cinepak.read_raw(row) : cinepak.decode(row, i);
    if (i == frames - 1) {
      last_duration = duration;
      last_picture.assign(picture, picture + static_cast<size_t>(film.width) * film.height * kBytesPerPixel);
    } else {
      sink.add(picture, film.width, film.height, counter.periods_of(duration));
    }
  }
  if (last_duration >= 0.0) {
    // The AVI holds its last picture until the sound ends.
    const double sound_time = sound_seconds(sound);
    if (video_time < sound_time) last_duration += sound_time - video_time;
    sink.add(last_picture.data(), film.width, film.height, counter.periods_of(last_duration));
  }
  sink.finish();
  film.console->print("%d/%d\n", frames, frames);
  film.console->flush();
  return PngFramesResult{sink.written, cinepak.damaged_frames, cinepak.first_damaged};
}

}  // namespace kestrel
