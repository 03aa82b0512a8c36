// Disc images: a fuzzed cue or ccd sheet parsed and its tracks located, or
// fuzzed sectors read as a disc image: the volume descriptor and directory
// walk of an .iso, the same sectors wrapped into raw Mode 1 sectors as a lone
// .bin, a fuzzed cue sheet over fuzzed sectors, an Alcohol or Nero image, or a
// fuzzed CHD file whose files and tracks are then read through. The first
// byte picks the way (0 cue sheet, 1 ccd sheet, 2 .iso, 3 cue sheet, a 0 byte,
// then the sectors, 4 lone .bin, 5 an MDS of the length the next two bytes
// give (little-endian), then its MDF, 6 an NRG, 7 a .chd); the sectors given
// (and the MDF and NRG) are those from sector 16 on, the system area before
// them being zero. A bad image must be refused or listed without a crash, a
// hang or a read outside a buffer, and what is listed must hold: tracks within
// their files, names that stay inside a folder, one-line problems, reads that
// end short only with a one-line reason.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/disc_image.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kSectorBytes = 2048;
constexpr size_t kRawBytes = 2352;
constexpr size_t kSystemSectors = 16;
constexpr size_t kReadBytes = 64 * 1024;  // of each file of a CHD

void check_tracks(const std::vector<kestrel::LocatedTrack>& tracks, const std::vector<int64_t>& sizes) {
  for (const kestrel::LocatedTrack& track : tracks) {
    if (track.number == 0) continue;  // a track in a file past the sizes given
    if (track.file >= sizes.size() || track.start < 0 || track.length < 0 || track.start + track.length > sizes[track.file])
      std::abort();
  }
}

void sheet(std::string_view text, bool ccd) {
  kestrel::DiscSheet parsed;
  std::string refusal;
  const bool read = ccd ? kestrel::parse_ccd_sheet(text, "disc.img", parsed, refusal)
                        : kestrel::parse_cue_sheet(text, parsed, refusal);
  if (!read) {
    if (refusal.empty() || refusal.find('\n') != std::string::npos) std::abort();
    return;
  }
  // Sizes that end some tracks inside their files and cut others short.
  std::vector<int64_t> sizes;
  for (size_t i = 0; i < parsed.files.size(); ++i) sizes.push_back(static_cast<int64_t>(i * 1000003 % 9000000));
  std::vector<kestrel::LocatedTrack> tracks;
  if (kestrel::locate_tracks(parsed, sizes, tracks, refusal)) check_tracks(tracks, sizes);
}

bool one_line(const std::string& text) { return !text.empty() && text.find('\n') == std::string::npos; }

bool safe(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find_first_of("/\\:") == std::string::npos &&
         part.back() != '.' && part.back() != ' ';
}

// Reads the start of a file of the image; a read that fails tells why in one line.
void read_through(const std::string& image, const kestrel::SectorLayout& layout) {
  kestrel::ByteSource source = kestrel::ByteSource::open_in_image(image.c_str(), layout);
  std::vector<uint8_t> bytes(kReadBytes);
  const size_t got = source.read(bytes.data(), bytes.size());
  if (got > bytes.size() || (source.error() && layout.feed != nullptr && !one_line(source.damage()))) std::abort();
}

void image(const std::string& name) {
  kestrel::DiscImage disc;
  std::string refusal;
  if (!kestrel::read_disc_image(name.c_str(), disc, refusal)) {
    if (!one_line(refusal)) std::abort();
    return;
  }
  if (disc.form == "CHD") {
    for (const kestrel::DiscFile& file : disc.files) read_through(file.image, file.layout);
    for (const kestrel::AudioTrack& track : disc.tracks) read_through(track.image, track.layout);
  }
  for (const std::string& problem : disc.problems)
    if (!one_line(problem)) std::abort();
  for (const kestrel::AudioTrack& track : disc.tracks)
    if (track.layout.start < 0 || track.layout.length < 0 || track.layout.sector_bytes <= 0) std::abort();
  for (const kestrel::DiscFile& file : disc.files) {
    if (file.path.empty() || file.layout.length < 0 || file.held < 0 || file.held > file.layout.length) std::abort();
    if (!one_line(file.shown)) std::abort();
    for (const std::string& part : file.path)
      if (!safe(part)) std::abort();
  }
}

std::vector<uint8_t> with_system_area(const uint8_t* data, size_t size) {
  std::vector<uint8_t> sectors(kSystemSectors * kSectorBytes, 0);
  sectors.insert(sectors.end(), data, data + size);
  return sectors;
}

// Raw Mode 1 sectors: sync, a header with mode 1, the data, zero error codes.
std::vector<uint8_t> raw_mode1(const std::vector<uint8_t>& sectors) {
  std::vector<uint8_t> raw;
  for (size_t at = 0; at < sectors.size(); at += kSectorBytes) {
    const size_t start = raw.size();
    raw.resize(start + kRawBytes, 0);
    for (size_t i = 1; i < 11; ++i) raw[start + i] = 0xFF;
    raw[start + 15] = 1;
    const size_t count = std::min(kSectorBytes, sectors.size() - at);
    std::copy(sectors.begin() + static_cast<std::ptrdiff_t>(at), sectors.begin() + static_cast<std::ptrdiff_t>(at + count),
              raw.begin() + static_cast<std::ptrdiff_t>(start + 16));
  }
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t way = data[0] % 8;
  const uint8_t* rest = data + 1;
  const size_t left = size - 1;
  const std::string_view text(reinterpret_cast<const char*>(rest), left);
  if (way == 0 || way == 1) {
    sheet(text, way == 1);
  } else if (way == 2) {
    const std::vector<uint8_t> sectors = with_system_area(rest, left);
    image(kestrel::fuzz::write_input("disc.iso", sectors.data(), sectors.size()));
  } else if (way == 3) {
    const size_t end = std::min(text.find('\0'), left);
    kestrel::fuzz::write_input("disc.cue", rest, end);
    const std::vector<uint8_t> sectors = with_system_area(rest + std::min(end + 1, left), left - std::min(end + 1, left));
    kestrel::fuzz::write_input("disc.bin", sectors.data(), sectors.size());
    image(kestrel::fuzz::work_dir() + "/disc.cue");
  } else if (way == 4) {
    const std::vector<uint8_t> raw = raw_mode1(with_system_area(rest, left));
    image(kestrel::fuzz::write_input("disc.bin", raw.data(), raw.size()));
  } else if (way == 5) {
    const size_t length = left < 2 ? 0 : std::min<size_t>(size_t{rest[0]} | size_t{rest[1]} << 8, left - 2);
    const uint8_t* mds = rest + std::min<size_t>(left, 2);
    kestrel::fuzz::write_input("disc.mds", mds, length);
    const std::vector<uint8_t> mdf = with_system_area(mds + length, left - std::min<size_t>(left, 2) - length);
    kestrel::fuzz::write_input("disc.mdf", mdf.data(), mdf.size());
    image(kestrel::fuzz::work_dir() + "/disc.mds");
  } else if (way == 6) {
    const std::vector<uint8_t> nrg = with_system_area(rest, left);
    image(kestrel::fuzz::write_input("disc.nrg", nrg.data(), nrg.size()));
  } else {
    image(kestrel::fuzz::write_input("disc.chd", rest, left));
  }
  return 0;
}
