#include "io/byte_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "io/file_names.h"

namespace kestrel {

namespace {

// Headers are read a few bytes at a time and sound a second at a time: with
// the default buffer every few kilobytes would cost a system call.
constexpr size_t kBufferBytes = 64 * 1024;
// Sectors read from an image at once: 75 KB of raw sectors, a little more
// than the buffer, so that the stream hands them over in one read.
constexpr int64_t kSectorRun = 32;

bool seek_file(std::FILE* file, int64_t position, int whence) {
#ifdef _WIN32
  return _fseeki64(file, position, whence) == 0;
#else
  return fseeko(file, static_cast<off_t>(position), whence) == 0;
#endif
}

int64_t tell_file(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

}  // namespace

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  file.reset();  // closed before the buffer it uses goes
  buffer = std::move(other.buffer);
  file = std::move(other.file);
  layout = other.layout;
  sectors = std::move(other.sectors);
  kept_first = other.kept_first;
  kept_count = other.kept_count;
  kept_bytes = other.kept_bytes;
  next_run = other.next_run;
  position = other.position;
  image_position = other.image_position;
  failed = other.failed;
  damage_text = std::move(other.damage_text);
  last_piece = std::move(other.last_piece);
  return *this;
}

void ByteSource::open_handle(const char* name) {
  std::error_code error;
  if (std::filesystem::is_directory(file_path(name), error)) return;
  buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  file.reset(open_file(name, "rb"));
  if (file != nullptr) std::setvbuf(file.get(), buffer.get(), _IOFBF, kBufferBytes);
}

ByteSource ByteSource::open(const char* name) {
  ByteSource source;
  source.open_handle(name);
  return source;
}

ByteSource ByteSource::open_in_image(const char* image_name, const SectorLayout& layout) {
  ByteSource source;
  source.layout = layout;
  if (layout.feed == nullptr) source.open_handle(image_name);
  return source;
}

size_t ByteSource::read(void* into, size_t count) {
  if (layout.plain()) {
    const size_t got = std::fread(into, 1, count, file.get());
    if (got < count && std::ferror(file.get()) != 0) {
      failed = true;
      std::clearerr(file.get());
    }
    return got;
  }
  return read_sectors(static_cast<uint8_t*>(into), count);
}

// Raw bytes of the image at the image's position, from its file or its feed;
// moves the position on.
size_t ByteSource::read_image(uint8_t* into, size_t count) {
  if (layout.feed != nullptr) {
    std::string damage;
    const size_t got = layout.feed->read(image_position, into, count, last_piece, damage);
    image_position += static_cast<int64_t>(got);
    if (!damage.empty()) {
      failed = true;
      damage_text = damage;
      image_position = -1;
    }
    return got;
  }
  const size_t got = std::fread(into, 1, count, file.get());
  image_position += static_cast<int64_t>(got);
  if (got < count) {
    // An image cut short ends the file's bytes there; a failed read is a failure.
    if (std::ferror(file.get()) != 0) failed = true;
    std::clearerr(file.get());
    image_position = -1;
  }
  return got;
}

bool ByteSource::place_image(int64_t wanted) {
  if (wanted == image_position) return true;
  if (layout.feed != nullptr) {
    image_position = wanted;
    return true;
  }
  if (!seek_file(file.get(), wanted, SEEK_SET)) {
    image_position = -1;
    return false;
  }
  image_position = wanted;
  return true;
}

// Runs of sectors are read from the image at once and kept: their data is
// copied out from there, so that neither a large read nor a walk of small ones
// costs a seek and a read for each sector.
size_t ByteSource::read_sectors(uint8_t* into, size_t count) {
  if (layout.sector_bytes == layout.data_bytes && layout.data_offset == 0) return read_run(into, count);
  size_t total = 0;
  while (total < count && position < layout.length) {
    const int64_t sector = position / layout.data_bytes;
    if (sector < kept_first || sector >= kept_first + kept_count) {
      if (!keep_sectors(sector)) break;
    }
    const int64_t within = position % layout.data_bytes;
    const int64_t piece =
        std::min({layout.data_bytes - within, static_cast<int64_t>(count - total), layout.length - position});
    const int64_t from = (sector - kept_first) * layout.sector_bytes + layout.data_offset + within;
    const int64_t held = std::min(piece, kept_bytes - from);
    if (held <= 0) break;
    std::memcpy(into + total, sectors.get() + from, static_cast<size_t>(held));
    total += static_cast<size_t>(held);
    position += held;
    if (held < piece) break;  // the image ends inside this sector
  }
  return total;
}

// Reads the run of sectors from `first` on into `sectors`; false when the
// image holds none of it (or the read failed, which error() then tells).
bool ByteSource::keep_sectors(int64_t first) {
  if (sectors == nullptr)
    sectors = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kSectorRun * layout.sector_bytes));
  kept_first = first;
  kept_count = 0;
  kept_bytes = 0;
  if (!place_image(layout.start + first * layout.sector_bytes)) {
    failed = true;
    return false;
  }
  // No further than the file's last sector: past it lie other files' bytes,
  // which a compressed image would unpack for nothing.
  // The first runs are short: a file whose first bytes only are looked at
  // (to tell what it holds) costs a sector, not a run.
  int64_t run = next_run;
  next_run = std::min(next_run * 2, kSectorRun);
  if (layout.length >= 0) run = std::clamp<int64_t>((layout.length + layout.data_bytes - 1) / layout.data_bytes - first, 1, run);
  const size_t wanted = static_cast<size_t>(run * layout.sector_bytes);
  const size_t got = read_image(sectors.get(), wanted);
  kept_bytes = static_cast<int64_t>(got);
  kept_count = (kept_bytes + layout.sector_bytes - 1) / layout.sector_bytes;
  return got > 0;
}

// A file whose sectors hold nothing but its bytes (2048-byte sectors): one read.
size_t ByteSource::read_run(uint8_t* into, size_t count) {
  const auto wanted = static_cast<size_t>(std::max<int64_t>(0, std::min(static_cast<int64_t>(count), layout.length - position)));
  if (wanted == 0) return 0;
  if (!place_image(layout.start + position)) {
    failed = true;
    return 0;
  }
  const size_t got = read_image(into, wanted);
  position += static_cast<int64_t>(got);
  return got;
}

bool ByteSource::seek(int64_t to) {
  if (to < 0) return false;
  if (layout.plain()) return seek_file(file.get(), to, SEEK_SET);
  position = to;
  return true;
}

bool ByteSource::skip(int64_t count) {
  if (layout.plain()) return seek_file(file.get(), count, SEEK_CUR);
  if (position + count < 0) return false;
  position += count;
  return true;
}

int64_t ByteSource::tell() const {
  if (layout.plain()) return tell_file(file.get());
  return position;
}

int64_t ByteSource::size() {
  if (!layout.plain()) return layout.length;
  const int64_t here = tell_file(file.get());
  if (here < 0 || !seek_file(file.get(), 0, SEEK_END)) return -1;
  const int64_t end = tell_file(file.get());
  if (!seek_file(file.get(), here, SEEK_SET)) return -1;
  return end;
}

}  // namespace kestrel
