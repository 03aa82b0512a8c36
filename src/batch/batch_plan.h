// What a batch converts: the words of the command line turned into items,
// each an input (a file, a file inside a disc image, or a CD audio track) and
// the output it gets. Folders are walked, each folder once; files in them that
// are not media kestrel converts are passed over quietly and counted. Output
// names are the input's with ".avi" or ".wav" for its extension, beside the
// input or under the output folder; no two items of a batch get one output,
// and no output is one of the batch's inputs.
//
// src/batch/ stands on convert/ and the floors below it, under app/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "convert/job.h"
#include "io/byte_source.h"

namespace kestrel {

enum class ItemKind { File, DiscFile, CdAudio };

struct BatchItem {
  ItemKind kind = ItemKind::File;
  std::string shown;      // the input as printed: the path, or "IMAGE: PATH ON DISC"
  std::string open_name;  // the file to open: the input itself, or the image holding it
  SectorLayout layout;    // plain, or the bytes inside the image
  bool big_endian = false;  // CD audio stored with the high byte first (MOTOROLA)
  Job job = Job::MovieToAvi;
  MovieOutput movie_output = MovieOutput::Avi;  // a movie's: its AVI, or its pictures
  std::string output;     // the output file (for PNG pictures, their folder)
  int64_t bytes = 0;      // the input's size, for the share of bytes done
  std::string failure;    // known before converting: the one line why it cannot be

  ByteSource open() const;
};

struct BatchPlan {
  MovieOutput movies = MovieOutput::Avi;  // what the movies become
  std::vector<std::string> notes;  // lines ahead of the items: the discs, by their system area
  std::vector<BatchItem> items;
  std::vector<std::string> problems;  // failures that are no item: a folder that cannot be read, a damaged directory
  int64_t skipped = 0;               // files in folders that are not media kestrel converts
};

// Plans the batch of `paths` (UTF-8), outputs beside their inputs or, when
// `out_dir` is not empty, below it (a folder's tree mirrored under the
// folder's own name, a disc's under the image's name). Movies become
// `movies`: an AVI ("NAME.avi"), or PNG pictures in a folder of their own
// named after the movie ("NAME/").
BatchPlan plan_batch(const std::vector<std::string>& paths, const std::string& out_dir,
                     MovieOutput movies = MovieOutput::Avi);

// Tells a compressed disc image that the item will read its bytes (`change`
// 1) or is done with them (-1), so that the hunks two items share, and those
// the plan looked at, are unpacked once. Nothing for other items.
void expect_reading(const BatchItem& item, int32_t change);

// True when `path` names an existing folder, a file kestrel converts by
// itself, or a disc image it reads.
bool converts_alone(const std::string& path);

}  // namespace kestrel
