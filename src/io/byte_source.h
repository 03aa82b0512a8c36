// Where the bytes of an input come from: a file of its own, or a file that
// lies in the sectors of a disc image (ISO, BIN/CUE, CCD/IMG). Every reader
// takes its input through a ByteSource, so that a movie read out of an image
// is read exactly as the same movie extracted into a file.
//
// A source reads like a stdio stream opened with "rb": reads from a position
// that moves forward, absolute and relative seeks, a sticky error flag. Each
// source owns its own handle, so that sources over one image can be read on
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

// A piece of an image kept compressed, unpacked: its bytes, from byte
// `first` of the unpacked image on.
struct FeedPiece {
  int64_t first = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// The bytes of an image kept compressed (a CHD file): its unpacked form is
// read through `read`, which copies up to `count` bytes from byte `position`
// on into `into` and returns how many; fewer at the end of the image or where
// it is damaged, and then `damage` holds the one line why. `last` is the
// piece the caller read last, taken again without a look-up when the bytes
// lie in it, and left holding the one read last: a source reading on is
// never left without the piece its next read begins in. One feed serves
// every source over the image, on any thread.
struct ImageFeedCounts {
  int64_t pieces = 0;    // the pieces the image is kept in (a CHD's hunks)
  int64_t unpacked = 0;  // unpackings done
  int64_t distinct = 0;  // of distinct pieces
};

struct ImageFeed {
  std::function<size_t(int64_t position, uint8_t* into, size_t count, FeedPiece& last, std::string& damage)> read;
  // Tells that one more reader will read the `count` bytes from `position`
  // on (`change` 1), or that it is done with them (-1): the pieces where two
  // readers' bytes meet are then kept unpacked for both.
  std::function<void(int64_t position, int64_t count, int32_t change)> expect;
  // The unpacking done so far: for the tests and benchmarks that check each
  // piece is unpacked once.
  std::function<ImageFeedCounts()> counts;
};

// How a file's bytes lie in the file that holds them. A plain file is one run
// of bytes (sector_bytes 0). A file inside a disc image is a run of sectors of
// `sector_bytes` each, beginning at byte `start` of the image file, each
// holding `data_bytes` of the file's bytes from byte `data_offset` on.
struct SectorLayout {
  int64_t start = 0;
  int32_t sector_bytes = 0;  // 0: no sectors, the bytes follow one another
  int32_t data_offset = 0;   // 16: raw Mode 1 (2352), 24: raw Mode 2 Form 1 (2352), 8: Mode 2 (2336)
  int32_t data_bytes = 2048;
  int64_t length = -1;  // the file's bytes; -1: up to the end of the holding file
  // Set for an image kept compressed: positions are in its unpacked form,
  // and the bytes come from the feed instead of the image file's own.
  std::shared_ptr<const ImageFeed> feed;

  bool plain() const { return sector_bytes == 0; }
  // The bytes of the holding file that the file's sectors take, from
  // `start` on; -1 when the length is not known.
  int64_t span() const {
    if (plain() || length < 0) return length;
    return (length + data_bytes - 1) / data_bytes * sector_bytes;
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct ByteSource {
  // Opens the file (a UTF-8 name) for reading; is_open() is false when it
  // cannot be opened or is a folder.
  static ByteSource open(const char* name);
  // Opens the file of `layout` inside the image file `image_name`.
  static ByteSource open_in_image(const char* image_name, const SectorLayout& layout);

  ByteSource() = default;
  ByteSource(ByteSource&&) = default;
  ByteSource& operator=(ByteSource&& other) noexcept;

  bool is_open() const { return file != nullptr || layout.feed != nullptr; }
  // Reads up to `count` bytes at the position and moves it on; fewer only at
  // the end of the bytes or on a failure, which error() then tells.
  size_t read(void* into, size_t count);
  // Moves to byte `position`; false for a negative one. A position past the
  // end is allowed: the next read then finds no bytes.
  bool seek(int64_t position);
  // Moves `count` bytes on from the position (back when negative); false
  // where that would lead before the first byte.
  bool skip(int64_t count);
  int64_t tell() const;
  // The number of bytes; -1 when it cannot be told.
  int64_t size();
  bool error() const { return failed; }
  void clear_error() { failed = false; }
  // Why the bytes of a compressed image ended early (a damaged part of it);
  // empty otherwise.
  const std::string& damage() const { return damage_text; }
  // Closes the handle; is_open() is false from then on.
  void close() {
    file.reset();
    layout.feed.reset();
    last_piece = FeedPiece{};
  }

 private:
  void open_handle(const char* name);
  size_t read_sectors(uint8_t* into, size_t count);
  size_t read_run(uint8_t* into, size_t count);
  size_t read_image(uint8_t* into, size_t count);
  bool keep_sectors(int64_t first);
  bool place_image(int64_t image_position);

  std::unique_ptr<char[]> buffer;  // the handle's stdio buffer: declared first, so it outlives the handle
  FileHandle file;
  std::unique_ptr<uint8_t[]> sectors;  // a run of raw sectors read from the image
  int64_t kept_first = 0;             // the first sector held in `sectors`
  int64_t kept_count = 0;             // sectors held (the last perhaps in part)
  int64_t kept_bytes = 0;             // raw bytes held
  int64_t next_run = 1;               // sectors the next run reads, growing to a full run
  SectorLayout layout;
  int64_t position = 0;        // in a disc image: the position within the file
  int64_t image_position = -1;  // where the image's handle stands; -1: not known
  bool failed = false;
  std::string damage_text;
  FeedPiece last_piece;  // of a compressed image: the one read last
};

}  // namespace kestrel
