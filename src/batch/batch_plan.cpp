#include "batch/batch_plan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "disc/disc_image.h"
#include "io/file_names.h"

namespace kestrel {

namespace {

namespace fs = std::filesystem;

// Deeper folders than this are no game's: a walk that gets there is stopped.
constexpr int32_t kDeepestFolder = 64;

constexpr const char* kCannotOpen = "cannot open file";
constexpr const char* kNotConverted = "not a movie or sound file that kestrel converts";
constexpr const char* kCannotWalk = "cannot read this folder";
constexpr const char* kTooDeep = "folders nested too deep: not walked further";

// Names compared as the file systems of every system kestrel runs on would:
// Windows' ignore the letter case, so two outputs differing only in it are
// one file there.
std::string key_of(const fs::path& path) {
  std::error_code error;
  fs::path whole = fs::absolute(path, error);
  if (error) whole = path;
  std::string key = path_text(whole.lexically_normal());
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : (c == '\\' ? '/' : c);
  });
  return key;
}

// The output names of one batch: each claimed once; a name taken (by an
// earlier item or by an input of the batch) gets " (2)", " (3)", ... before
// its extension.
struct Namer {
  std::set<std::string> taken;

  void reserve(const fs::path& path) { taken.insert(key_of(path)); }

  fs::path claim(const fs::path& folder, const std::string& stem, const char* extension) {
    for (int32_t n = 1;; ++n) {
      const std::string name = n == 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension;
      fs::path path = folder / file_path(name);
      if (taken.insert(key_of(path)).second) return path;
    }
  }
};

// A field of the system area without the spaces that pad it.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// An output still to be named: every input of the batch is known and taken
// before the first output is named.
struct PendingName {
  size_t item;
  fs::path folder;
  std::string stem;
  const char* extension;
};

struct Planner {
  BatchPlan plan;
  MovieOutput movies = MovieOutput::Avi;
  Namer names;
  std::set<std::string> folders_seen;
  std::set<std::string> files_seen;
  std::vector<PendingName> pending;

  // A movie's output is what the batch makes of movies; its PNG pictures
  // go into a folder named after it, without an extension.
  const char* extension_of(BatchItem& item) const {
    if (item.job != Job::MovieToAvi) return output_extension(item.job);
    item.movie_output = movies;
    return movies == MovieOutput::Png ? "" : output_extension(item.job);
  }

  void name_later(const fs::path& folder, const std::string& stem, const char* extension) {
    pending.push_back(PendingName{plan.items.size() - 1, folder, stem, extension});
  }

  void name_outputs() {
    for (const BatchItem& item : plan.items)
      if (item.kind == ItemKind::File && item.failure.empty()) names.reserve(file_path(item.open_name));
    for (const PendingName& p : pending)
      plan.items[p.item].output = path_text(names.claim(p.folder, p.stem, p.extension));
  }

  void fail(const std::string& shown, const std::string& why) {
    BatchItem item;
    item.shown = shown;
    item.failure = why;
    plan.items.push_back(std::move(item));
  }

  // True the first time a file is reached, by whatever name or link: a file
  // named twice, or named and found in a folder, is converted once.
  bool first_reach(const fs::path& file) {
    std::string identity = folder_identity(file);
    if (identity.empty()) identity = key_of(file);
    return files_seen.insert(identity).second;
  }

  // A file named or found in a folder; its output goes into `out_folder`.
  void add_file(const fs::path& input, const fs::path& out_folder, bool named) {
    if (!first_reach(input)) return;
    const std::string shown = path_text(input);
    ByteSource source = ByteSource::open(shown.c_str());
    if (!source.is_open()) {
      fail(shown, kCannotOpen);
      return;
    }
    const Holding holding = holding_in(source);
    if (holding == Holding::Movie || holding == Holding::Aiff || holding == Holding::Adx) {
      BatchItem item;
      item.shown = shown;
      item.open_name = shown;
      item.job = job_of(source);
      item.bytes = std::max<int64_t>(source.size(), 0);
      const char* extension = extension_of(item);
      plan.items.push_back(std::move(item));
      name_later(out_folder, path_text(input.stem()), extension);
      return;
    }
    std::string refusal;
    const ImageKind image = identify_image(shown.c_str(), refusal);
    // In a folder a lone raw image is most often the data track of a cue
    // sheet beside it, and an MDF the sectors of an MDS: only sheets and ISO
    // and NRG images are read there. A named MDF stands for its MDS.
    const bool read_image =
        image != ImageKind::NotImage && (named || (image != ImageKind::RawImage && image != ImageKind::Mdf));
    if (read_image && image == ImageKind::Mdf) {
      const std::string mds = mds_of_mdf(shown.c_str());
      if (mds.empty()) add_disc(input, out_folder);
      else if (first_reach(file_path(mds))) add_disc(file_path(mds), out_folder);
    } else if (read_image) {
      add_disc(input, out_folder);
    } else if (named) {
      fail(shown, kNotConverted);
    } else {
      ++plan.skipped;
    }
  }

  void add_disc(const fs::path& image_path, const fs::path& out_folder) {
    const std::string shown = path_text(image_path);
    DiscImage image;
    std::string refusal;
    if (!read_disc_image(shown.c_str(), image, refusal)) {
      fail(shown, refusal);
      return;
    }
    if (image.saturn.present) {
      plan.notes.push_back(shown + ": SEGA Saturn disc " + trimmed(image.saturn.product) + " " +
                           trimmed(image.saturn.version) + " " + trimmed(image.saturn.title));
    } else {
      plan.notes.push_back(shown + ": disc image (" + image.form + ")");
    }
    for (const std::string& problem : image.problems) plan.problems.push_back(shown + ": " + problem);
    const fs::path root = out_folder / image_path.stem();
    for (const DiscFile& file : image.files) add_disc_file(shown, root, file);
    for (const AudioTrack& track : image.tracks) {
      BatchItem item;
      item.kind = ItemKind::CdAudio;
      item.shown = shown + ": Track " + two_digits(track.number);
      item.open_name = track.image;
      item.layout = track.layout;
      item.big_endian = track.big_endian;
      item.bytes = std::max<int64_t>(track.layout.length, 0);
      expect_reading(item, 1);
      plan.items.push_back(std::move(item));
      name_later(root, "Track " + two_digits(track.number), ".wav");
    }
  }

  void add_disc_file(const std::string& image_shown, const fs::path& root, const DiscFile& file) {
    fs::path folder = root;
    for (size_t i = 0; i + 1 < file.path.size(); ++i) folder /= file_path(file.path[i]);
    const std::string shown = image_shown + ": " + file.shown;
    if (!file.refusal.empty()) {
      fail(shown, file.refusal);
      return;
    }
    ByteSource source = ByteSource::open_in_image(file.image.c_str(), file.layout);
    const Holding holding = source.is_open() ? holding_in(source) : Holding::Nothing;
    if (holding != Holding::Movie && holding != Holding::Aiff && holding != Holding::Adx) {
      ++plan.skipped;
      return;
    }
    BatchItem item;
    item.kind = ItemKind::DiscFile;
    item.shown = shown;
    item.open_name = file.image;
    item.layout = file.layout;
    item.job = job_of(source);
    item.bytes = file.held;
    const std::string name = file.path.empty() ? std::string("file") : file.path.back();
    const char* extension = extension_of(item);
    expect_reading(item, 1);
    plan.items.push_back(std::move(item));
    name_later(folder, path_text(file_path(name).stem()), extension);
  }

  static std::string two_digits(int32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", static_cast<int>(number));
    return text;
  }

  // Every file in the folder and below it, in the order of their names; each
  // folder once, however links lead back to it.
  void walk(const fs::path& folder, const fs::path& out_folder, int32_t depth) {
    std::error_code error;
    std::string identity = folder_identity(folder);
    if (identity.empty()) identity = key_of(folder);
    if (!folders_seen.insert(identity).second) return;
    if (depth > kDeepestFolder) {
      plan.problems.push_back(path_text(folder) + ": " + kTooDeep);
      return;
    }
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
    if (error) {
      plan.problems.push_back(path_text(folder) + ": " + kCannotWalk);
      return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return path_text(a.filename()) < path_text(b.filename()); });
    for (const fs::path& entry : entries) {
      std::error_code kind_error;
      if (fs::is_directory(entry, kind_error)) {
        walk(entry, out_folder.empty() ? fs::path() : out_folder / entry.filename(), depth + 1);
      } else {
        add_file(entry, out_folder.empty() ? entry.parent_path() : out_folder, false);
      }
    }
  }

  // The name of a folder as written, or of the folder it stands for ("." or
  // a name ending in a separator have none of their own).
  static fs::path folder_name(const fs::path& folder) {
    fs::path name = folder.lexically_normal().filename();
    if (name.empty() || name == "." || name == "..") {
      std::error_code error;
      name = fs::weakly_canonical(folder, error).filename();
    }
    return name.empty() ? fs::path("folder") : name;
  }
};

}  // namespace

ByteSource BatchItem::open() const {
  return layout.plain() ? ByteSource::open(open_name.c_str()) : ByteSource::open_in_image(open_name.c_str(), layout);
}

void expect_reading(const BatchItem& item, int32_t change) {
  const std::shared_ptr<const ImageFeed>& feed = item.layout.feed;
  if (feed != nullptr && feed->expect) feed->expect(item.layout.start, item.layout.span(), change);
}

BatchPlan plan_batch(const std::vector<std::string>& paths, const std::string& out_dir, MovieOutput movies) {
  Planner planner;
  planner.movies = movies;
  planner.plan.movies = movies;
  // No output is one of the inputs: every named file is taken before any output.
  for (const std::string& word : paths) planner.names.reserve(file_path(word));
  planner.plan.items.reserve(paths.size());
  const fs::path out = out_dir.empty() ? fs::path() : file_path(out_dir);
  for (const std::string& word : paths) {
    const fs::path path = file_path(word);
    std::error_code error;
    if (fs::is_directory(path, error)) {
      planner.walk(path, out.empty() ? fs::path() : out / Planner::folder_name(path), 0);
    } else {
      planner.add_file(path, out.empty() ? path.parent_path() : out, true);
    }
  }
  planner.name_outputs();
  return std::move(planner.plan);
}

bool converts_alone(const std::string& path) {
  std::error_code error;
  const fs::path where = file_path(path);
  if (fs::is_directory(where, error)) return true;
  ByteSource source = ByteSource::open(path.c_str());
  if (!source.is_open()) return false;
  const Holding holding = holding_in(source);
  if (holding == Holding::Movie || holding == Holding::Aiff || holding == Holding::Adx) return true;
  std::string refusal;
  return identify_image(path.c_str(), refusal) != ImageKind::NotImage;
}

}  // namespace kestrel
