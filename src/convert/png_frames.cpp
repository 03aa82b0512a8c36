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
// No movie holds one picture for ten minutes: a damaged duration or sound
// rate would otherwise write the same file thousands of times.
constexpr double kLongestHoldSeconds = 600.0;
constexpr const char* kPictureHeldTooLong =
    "a picture held for more than 10 minutes: the frame durations or the sound are damaged";
// More pictures than any movie of a disc has (over two hours at 15 a second):
// damaged durations or a damaged sound rate would otherwise hold a picture
// for hours, file after file.
constexpr int64_t kMostPictures = 131072;
constexpr const char* kTooManyPictures =
    "too many pictures: the frame durations and the sound would need more than 131072 PNG files";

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
  // The periods of every picture first, from the table and the sound's
  // length alone, so that a movie whose damaged durations or sound would make
  // a flood of files is refused before the first one is written.
  std::vector<int32_t> periods;
  {
    PeriodCounter counter{film};
    double video_time = 0.0;
    for (int32_t i = 0; i < film.frame_count && i < film.video_count; ++i) {
      const double duration = static_cast<double>(film.video_samples[static_cast<size_t>(i)].duration) / film.timescale;
      if (duration < 0.0) break;
      video_time += duration;
      double held = duration;
      if (i == film.frame_count - 1) {
        // The AVI holds its last picture until the sound ends.
        const double sound_time = sound_seconds(sound);
        if (video_time < sound_time) held += sound_time - video_time;
      }
      if (held > kLongestHoldSeconds) fatal_error(kPictureHeldTooLong);
      periods.push_back(counter.periods_of(held));
    }
    if (counter.total > kMostPictures) fatal_error(kTooManyPictures);
  }

  CinepakFrames cinepak(film);
  PngSink sink(folder, threads);
  const auto frames = static_cast<int32_t>(periods.size());
  for (int32_t i = 0; i < frames; ++i) {
    film.console->progress(i, film.frame_count);
    const SampleEntry& row = film.video_samples[static_cast<size_t>(film.next_video++)];
    const uint8_t* picture = film.video == FilmVideo::RawRgb ? cinepak.read_raw(row) : cinepak.decode(row, i);
    sink.add(picture, film.width, film.height, periods[static_cast<size_t>(i)]);
  }
  sink.finish();
  film.console->print("%d/%d\n", film.frame_count, film.frame_count);
  film.console->flush();
  return PngFramesResult{sink.written, cinepak.damaged_frames, cinepak.first_damaged};
}

}  // namespace kestrel
