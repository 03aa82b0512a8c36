/*
 * Opens a CD image file of any supported form and fills a DiscImage with its audio tracks, the
 * files of its first data track's ISO 9660 tree, any Saturn system-area ID, and the problems met
 * on the way. identify_image names the form, going by the file's own bytes first and by its
 * extension after. read_disc_image then either opens a CHD or calls read_sheet, which dispatches
 * to the cue, ccd, MDS, NRG or lone-image reader; each fills a DiscSheet and a list of
 * LocatedTracks. The tracks are then turned into sector layouts, and a CHD's shared feed goes with
 * each one, a null feed meaning plain files.
 */
#include "disc/disc_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>

#include "disc/chd.h"
#include "disc/cue_sheet.h"
#include "disc/iso9660.h"
#include "disc/mds_image.h"
#include "disc/nrg_image.h"
#include "disc/sectors.h"
#include "io/file_names.h"

namespace kestrel {

namespace {

// read_text refuses a larger sheet before it sizes its buffer, so a big file misnamed as a sheet
// is never loaded whole.
constexpr int64_t kMaxSheetBytes = 1024 * 1024;  // a cue, ccd or MDS sheet
constexpr std::string_view kChdMagic = "MComprHD";
constexpr std::string_view kMdsMagic = "MEDIA DESCRIPTOR";
// tail_is reads four bytes at size minus the footer length, so for these two magics the footer
// begins with the magic itself.
constexpr std::string_view kNrgMagic = "NERO";   // 32-bit footer: the last 8 bytes
constexpr std::string_view kNrg5Magic = "NER5";  // 64-bit footer: the last 12 bytes
constexpr int64_t kNrgFooterBytes = 8;
constexpr int64_t kNrg5FooterBytes = 12;
// Long enough for the longest head magic, "MEDIA DESCRIPTOR" at 16 characters.
constexpr size_t kHeadBytes = 16;
constexpr const char* kPastTheImage = "the CHD image ends before this file does (its track list claims more frames than it holds)";
constexpr std::string_view kMdsWords = "an MDS/MDF image (Alcohol)";
constexpr std::string_view kNrgWords = "a Nero image (NRG)";
constexpr const char* kMdfWithoutMds =
    "an MDF image (Alcohol) without the MDS file of its name, which holds its track table";

// The system area of a Saturn disc, in the first sector of its data track.
constexpr size_t kSystemAreaBytes = 256;
constexpr std::string_view kSaturnHardwareId = "SEGA SEGASATURN ";
constexpr size_t kProductOffset = 0x20;
constexpr size_t kProductBytes = 10;
constexpr size_t kVersionOffset = 0x2A;
constexpr size_t kVersionBytes = 6;
constexpr size_t kTitleOffset = 0x60;
constexpr size_t kTitleBytes = 0x70;

struct RefusedForm {
  std::string_view extension;
  std::string_view reason;
};

// Consulted only when the file's bytes name no form, so a CHD renamed to .cdi is still read.
constexpr std::array<RefusedForm, 6> kRefusedForms = {{
    {".cdi", "a DiscJuggler image (CDI), which is not read: convert it into a CUE/BIN set"},
    {".b5t", "a BlindWrite image, which is not read: convert it into a CUE/BIN set"},
    {".b6t", "a BlindWrite image, which is not read: convert it into a CUE/BIN set"},
    {".ecm", "an ECM-packed image, which is not read: unpack it with unecm first"},
    {".toc", "a cdrdao TOC sheet, which is not read: convert it into a CUE sheet (toc2cue)"},
    {".gdi", "a GD-ROM image (GDI), which is not read"},
}};

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// Keeps the dot and lowers the case, so "Game.CUE" gives ".cue"; a dot that sits before the last
// slash, as in "dir.v1/disc", gives "".
std::string lower_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return lower(name.substr(dot));
}

std::string_view refused_reason(std::string_view extension) {
  for (const RefusedForm& form : kRefusedForms)
    if (form.extension == extension) return form.reason;
  return {};
}

// False for a file shorter than the footer, or when the seek or the four-byte read fails.
bool tail_is(ByteSource& source, int64_t size, int64_t footer_bytes, std::string_view magic) {
  std::array<char, 4> tail{};
  return size >= footer_bytes && source.seek(size - footer_bytes) && source.read(tail.data(), tail.size()) == tail.size() &&
         std::string_view(tail.data(), tail.size()) == magic;
}

// The form a file's own bytes name, whatever its extension.
ImageKind kind_by_magic(ByteSource& source) {
  // The source has just been opened, so this reads the head from position 0; a file shorter than
  // 16 bytes yields a shorter view, which matches neither head magic.
  std::array<char, kHeadBytes> head{};
  const size_t got = source.read(head.data(), head.size());
  const std::string_view start(head.data(), got);
  if (start.substr(0, kChdMagic.size()) == kChdMagic) return ImageKind::Chd;
  if (start.substr(0, kMdsMagic.size()) == kMdsMagic) return ImageKind::Mds;
  // Head magics are tested before the NRG footer, so a CHD or MDS head decides the form even when
  // the tail also reads NERO.
  const int64_t size = source.size();
  if (tail_is(source, size, kNrgFooterBytes, kNrgMagic) || tail_is(source, size, kNrg5FooterBytes, kNrg5Magic))
    return ImageKind::Nrg;
  return ImageKind::NotImage;
}

std::string folder_of(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  // The slash is kept, so the folder joins a bare name directly; with no slash the folder is empty
  // and the name stays relative to the current folder.
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// A name from a sheet, relative to the sheet's folder unless it is absolute.
std::string beside(const std::string& sheet_name, std::string name) {
#ifndef _WIN32
  std::replace(name.begin(), name.end(), '\\', '/');
#endif
  // A name is absolute when it starts with a slash or has a drive colon second, as in "C:x.bin";
  // any other name is joined to the sheet's folder.
  const bool absolute = name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':');
  return absolute ? name : folder_of(sheet_name) + name;
}

bool read_text(const std::string& name, std::string& text, std::string& refusal) {
  ByteSource source = ByteSource::open(name.c_str());
  const int64_t size = source.is_open() ? source.size() : -1;
  if (size < 0) {
    refusal = "the sheet cannot be read";
    return false;
  }
  if (size > kMaxSheetBytes) {
    refusal = "the sheet holds " + std::to_string(size) + " bytes, too many for a sheet";
    return false;
  }
  // The buffer is sized to the file, and a short read is refused rather than parsing a truncated
  // sheet.
  text.resize(static_cast<size_t>(size));
  if (source.read(text.data(), text.size()) != text.size()) {
    refusal = "the sheet cannot be read";
    return false;
  }
  return true;
}

// The image files a sheet names, each with its size.
bool open_files(DiscSheet& sheet, std::vector<int64_t>& sizes, std::string& refusal) {
  // Sizes are pushed in the order of sheet.files, so sizes[i] belongs to files[i], which is how
  // locate_tracks and clamp_tracks index them; the first missing file stops the loop.
  for (const SheetFile& file : sheet.files) {
    ByteSource source = ByteSource::open(file.name.c_str());
    const int64_t size = source.is_open() ? source.size() : -1;
    if (size < 0) {
      refusal = "the sheet names \"" + file.name + "\", which is missing";
      return false;
    }
    sizes.push_back(size);
  }
  return true;
}

bool exists(const std::string& name) { return ByteSource::open(name.c_str()).is_open(); }

// Sheets written on Windows name their files in any letter case; where the
// exact name is missing, a file of the same name in another case stands in.
std::string found(const std::string& name) {
  if (exists(name)) return name;
#ifndef _WIN32
  const std::string folder = folder_of(name);
  // The folder prefix keeps its slash, so what is left is the bare file name, compared in lower
  // case.
  const std::string wanted = lower(name.substr(folder.size()));
  std::error_code error;
  // Errors from the directory iterator go into `error` and leave an empty loop, so an unreadable
  // folder just falls through to the unchanged name.
  for (const auto& entry : std::filesystem::directory_iterator(file_path(folder.empty() ? "." : folder.c_str()), error)) {
    const std::string candidate = entry.path().filename().string();
    if (lower(candidate) == wanted) return folder + candidate;
  }
#endif
  // The unchanged name comes back when nothing matches, so open_files later reports the name
  // exactly as the sheet wrote it.
  return name;
}

bool read_cue(const std::string& name, DiscSheet& sheet, std::vector<LocatedTrack>& tracks, std::string& refusal) {
  std::string text;
  if (!read_text(name, text, refusal) || !parse_cue_sheet(text, sheet, refusal)) return false;
  // Names are resolved after parsing and before opening, so open_files and the later readers see
  // paths relative to the sheet.
  for (SheetFile& file : sheet.files) file.name = found(beside(name, file.name));
  std::vector<int64_t> sizes;
  return open_files(sheet, sizes, refusal) && locate_tracks(sheet, sizes, tracks, refusal);
}

// CloneCD keeps the sectors in the .img of the sheet's own name.
bool read_ccd(const std::string& name, DiscSheet& sheet, std::vector<LocatedTrack>& tracks, std::string& refusal) {
  // "Disc.CCD" gives the stem "Disc" and so "Disc.img"; found also accepts "Disc.IMG".
  const std::string stem = name.substr(0, name.size() - lower_extension(name).size());
  const std::string image = found(stem + ".img");
  std::string text;
  if (!read_text(name, text, refusal) || !parse_ccd_sheet(text, image, sheet, refusal)) return false;
  std::vector<int64_t> sizes;
  return open_files(sheet, sizes, refusal) && locate_tracks(sheet, sizes, tracks, refusal);
}

std::string stem_of(const std::string& name) { return name.substr(0, name.size() - lower_extension(name).size()); }

// Tracks whose table claims more bytes than their file holds end with the
// file; an audio track cut so is told.
void clamp_tracks(const DiscSheet& sheet, const std::vector<int64_t>& sizes, std::vector<LocatedTrack>& tracks,
                  DiscImage& image) {
  // The start is clamped before the length, so size minus start is never negative. With a
  // 1000-byte file, start 400 and length 900, an audio track is reported as "600 of 900 bytes" and
  // cut to 600; with start 1200 the start becomes 1000 and the length 0, which add_audio then
  // reports as past the end.
  for (LocatedTrack& track : tracks) {
    const int64_t size = sizes[track.file];
    if (track.start < size && track.length > size - track.start && track.mode.audio)
      image.problems.push_back("track " + std::to_string(track.number) + " is cut short by the end of \"" +
                               sheet.files[track.file].name + "\" (" + std::to_string(size - track.start) + " of " +
                               std::to_string(track.length) + " bytes there)");
    track.start = std::min(track.start, size);
    track.length = std::min(track.length, size - track.start);
  }
}

// A refusal of an image told by its table, in words that name the form.
bool refused_as(std::string_view form, std::string& refusal) {
  // The reason becomes, say, "a Nero image (NRG): " followed by the reader's own reason.
  refusal = std::string(form) + ": " + refusal;
  return false;
}

// Alcohol keeps the sectors in the MDF that the MDS names, "*.mdf" standing
// for the MDS's own name.
bool read_mds(const std::string& name, DiscImage& image, DiscSheet& sheet, std::vector<LocatedTrack>& tracks,
              std::string& refusal) {
  std::string text;
  MdsTable table;
  if (!read_text(name, text, refusal) ||
      !parse_mds(reinterpret_cast<const uint8_t*>(text.data()), text.size(), table, refusal))
    return refused_as(kMdsWords, refusal);
  // A data file of "*.mdf" beside "Game.mds" becomes "Game.mdf"; any other name is taken relative
  // to the MDS.
  const std::string data = table.data_file.front() == '*' ? stem_of(name) + table.data_file.substr(1)
                                                          : beside(name, table.data_file);
  sheet.files.push_back({found(data), false});
  tracks = std::move(table.tracks);
  image.problems = std::move(table.problems);
  std::vector<int64_t> sizes;
  if (!open_files(sheet, sizes, refusal)) return refused_as(kMdsWords, refusal);
  clamp_tracks(sheet, sizes, tracks, image);
  return true;
}

bool read_nrg(const std::string& name, DiscImage& image, DiscSheet& sheet, std::vector<LocatedTrack>& tracks,
              std::string& refusal) {
  ByteSource source = ByteSource::open(name.c_str());
  NrgTable table;
  if (!source.is_open()) {
    refusal = "the image cannot be read";
    return false;
  }
  if (!read_nrg_table(source, table, refusal)) return refused_as(kNrgWords, refusal);
  sheet.files.push_back({name, false});
  tracks = std::move(table.tracks);
  image.problems = std::move(table.problems);
  // The table's data_end bounds the tracks rather than the file's size, so bytes past it, such as
  // the NRG's own table, are never read as sectors.
  clamp_tracks(sheet, {table.data_end}, tracks, image);
  return true;
}

// An image without a sheet: one data track over the whole file. An .iso
// whose sectors show nothing is taken as 2048-byte sectors all the same, for
// the volume's absence to be told.
bool read_lone(const std::string& name, ImageKind kind, DiscSheet& sheet, std::vector<LocatedTrack>& tracks,
               std::string& refusal) {
  ByteSource source = ByteSource::open(name.c_str());
  TrackMode mode;
  // A lone .iso is accepted even when detect_form finds nothing and leaves `mode` as constructed;
  // any other kind is refused, and an MDF gets words that point to its missing MDS.
  if (!source.is_open() || (!detect_form(source, mode) && kind != ImageKind::Iso)) {
    refusal = kind == ImageKind::Mdf ? kMdfWithoutMds : "its sectors show no CD data track";
    return false;
  }
  sheet.files.push_back({name, false});
  // The length is held at 0 should the size come back negative.
  tracks.push_back({1, 0, mode, false, 0, std::max<int64_t>(source.size(), 0)});
  return true;
}

// The data bytes that `length` bytes of sectors hold, a last partial sector
// included.
int64_t data_bytes_in(const TrackMode& mode, int64_t length) {
  // Whole sectors each give kUserDataBytes; in a last partial sector only the bytes past
  // data_offset count, clamped to 0 when the tail holds only header and to kUserDataBytes at most.
  const int64_t partial = length % mode.sector_bytes - mode.data_offset;
  return length / mode.sector_bytes * kUserDataBytes + std::clamp<int64_t>(partial, 0, kUserDataBytes);
}

// A raw data track's own sector headers tell Mode 1 from Mode 2 better than
// a sheet that mislabels it.
TrackMode checked_mode(const std::string& image_name, const LocatedTrack& track,
                       const std::shared_ptr<const ImageFeed>& feed) {
  TrackMode mode = track.mode;
  // A CHD's frames hold a raw sector only for the raw track types.
  if (mode.sector_bytes < kRawSectorBytes || (feed != nullptr && mode.data_offset < kRawMode1DataOffset)) return mode;
  std::array<uint8_t, kModeByteOffset + 1> header{};
  SectorLayout whole;  // a CHD's unpacked frames, byte for byte
  whole.sector_bytes = mode.sector_bytes;
  whole.data_bytes = mode.sector_bytes;
  // An unbounded length, so the seek to the probed sector anywhere in the CHD's frames is allowed.
  whole.length = std::numeric_limits<int64_t>::max();
  whole.feed = feed;
  ByteSource source = feed == nullptr ? ByteSource::open(image_name.c_str()) : ByteSource::open_in_image(image_name.c_str(), whole);
  // The header probed is the one at sector kFirstVolumeDescriptor of the track, counted from its
  // INDEX 01 byte.
  const int64_t at = track.start + int64_t{kFirstVolumeDescriptor} * mode.sector_bytes;
  if (source.is_open() && source.seek(at) && source.read(header.data(), header.size()) == header.size()) {
    const int32_t offset = raw_data_offset(header.data(), header.size());
    // A zero offset means the header told nothing, and a failed open, seek or read does the same;
    // either way the sheet's mode stands.
    if (offset != 0) mode.data_offset = offset;
  }
  return mode;
}

std::string trimmed(const uint8_t* bytes, size_t count) {
  std::string text(reinterpret_cast<const char*>(bytes), count);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

SaturnId read_saturn_id(ByteSource& track) {
  SaturnId id;
  std::array<uint8_t, kSystemAreaBytes> area{};
  // The source yields user data only, so the system area is the first bytes of the track's first
  // sector; a short read or a different hardware ID leaves `present` unset.
  if (!track.seek(0) || track.read(area.data(), area.size()) != area.size()) return id;
  if (std::memcmp(area.data(), kSaturnHardwareId.data(), kSaturnHardwareId.size()) != 0) return id;
  id.present = true;
  // Product and version keep their padding; only the title is trimmed.
  id.product.assign(reinterpret_cast<const char*>(area.data() + kProductOffset), kProductBytes);
  id.version.assign(reinterpret_cast<const char*>(area.data() + kVersionOffset), kVersionBytes);
  id.title = trimmed(area.data() + kTitleOffset, kTitleBytes);
  return id;
}

void add_audio(const std::string& file, const LocatedTrack& track, const std::shared_ptr<const ImageFeed>& feed,
               DiscImage& image) {
  // A track that clamp_tracks cut to nothing is reported and left out of image.tracks.
  if (track.length <= 0) {
    image.problems.push_back("track " + std::to_string(track.number) + " lies past the end of \"" + file + "\"");
    return;
  }
  // Sectors may carry their subchannel after the samples.
  const int32_t sector_bytes = track.mode.sector_bytes;
  SectorLayout layout;
  layout.start = track.start;
  layout.sector_bytes = sector_bytes;
  layout.data_offset = 0;
  layout.data_bytes = kRawSectorBytes;
  // Only the samples are counted: two and a half sectors give two kRawSectorBytes plus the
  // remainder capped at kRawSectorBytes, so subchannel bytes after the samples never count.
  layout.length =
      track.length / sector_bytes * kRawSectorBytes + std::min<int64_t>(track.length % sector_bytes, kRawSectorBytes);
  layout.feed = feed;
  image.tracks.push_back({track.number, file, layout, track.big_endian});
}

bool read_data_track(const std::string& file, const LocatedTrack& track, const std::shared_ptr<const ImageFeed>& feed,
                     int64_t held_bytes, DiscImage& image, std::string& refusal) {
  const TrackMode mode = checked_mode(file, track, feed);
  // A view of the whole track's user data from its first sector, for the Saturn ID and the ISO
  // tree to read.
  SectorLayout whole = data_layout(mode, track.start, 0, data_bytes_in(mode, track.length));
  whole.feed = feed;
  ByteSource source = ByteSource::open_in_image(file.c_str(), whole);
  if (!source.is_open()) {
    refusal = "\"" + file + "\" cannot be read";
    return false;
  }
  image.saturn = read_saturn_id(source);
  IsoTree tree;
  // A tree that cannot be read refuses the whole image, although the audio tracks were already
  // added.
  if (!read_iso_tree(source, tree, refusal)) return false;
  for (IsoFile& found : tree.files) {
    SectorLayout layout = data_layout(mode, track.start, found.sector, found.size);
    layout.feed = feed;
    // A CHD whose track list claims more frames than it holds.
    if (found.refusal.empty() && found.size > 0 && held_bytes >= 0 &&
        layout.start + (found.size - 1) / kUserDataBytes * mode.sector_bytes + mode.data_offset + kUserDataBytes > held_bytes)
      found.refusal = kPastTheImage;
    image.files.push_back({std::move(found.path), std::move(found.shown), found.held, file, layout, std::move(found.refusal)});
  }
  // Tree problems follow those from the sheet, table and audio tracks.
  image.problems.insert(image.problems.end(), tree.problems.begin(), tree.problems.end());
  return true;
}

bool read_sheet(const std::string& name, ImageKind kind, DiscImage& image, DiscSheet& sheet,
                std::vector<LocatedTrack>& tracks, std::string& refusal) {
  switch (kind) {
    case ImageKind::Cue:
      image.form = "CUE/BIN";
      return read_cue(name, sheet, tracks, refusal);
    case ImageKind::Ccd:
      image.form = "CCD/IMG";
      return read_ccd(name, sheet, tracks, refusal);
    case ImageKind::Mds:
      image.form = "MDS/MDF";
      return read_mds(name, image, sheet, tracks, refusal);
    case ImageKind::Nrg:
      image.form = "NRG";
      return read_nrg(name, image, sheet, tracks, refusal);
    case ImageKind::Mdf:
      // An MDF with an MDS of its stem is read through that MDS, so the table gives its tracks.
      if (const std::string mds = mds_of_mdf(name.c_str()); !mds.empty()) {
        image.form = "MDS/MDF";
        return read_mds(mds, image, sheet, tracks, refusal);
      }
      [[fallthrough]];  // without its MDS, an MDF's data track is read as a lone raw image's
    case ImageKind::Iso:
    case ImageKind::RawImage:
      if (!read_lone(name, kind, sheet, tracks, refusal)) return false;
      // The sector size found for the lone track names the form.
      image.form = tracks.front().mode.sector_bytes == kUserDataBytes ? "ISO" : "BIN";
      return true;
    // identify_image can return Chd, but read_disc_image handles that kind before calling here.
    case ImageKind::Chd:  // read by read_disc_image itself
    case ImageKind::NotImage:
      refusal = "not a disc image";
      return false;
    case ImageKind::Refused:
      return false;
  }
  return false;
}

}  // namespace

// Empty when no MDS of the MDF's stem exists in any letter case.
std::string mds_of_mdf(const char* name) {
  const std::string mds = found(stem_of(name) + ".mds");
  return exists(mds) ? mds : std::string();
}

ImageKind identify_image(const char* name, std::string& refusal) {
  const std::string extension = lower_extension(name);
  ByteSource source = ByteSource::open(name);
  const ImageKind by_magic = source.is_open() ? kind_by_magic(source) : ImageKind::NotImage;
  // The bytes decide first, so a CHD named .cue is read as a CHD; `refusal` is set here only for
  // the Refused kind.
  if (by_magic != ImageKind::NotImage) return by_magic;
  const std::string_view by_name = refused_reason(extension);
  if (!by_name.empty()) {
    refusal = by_name;
    return ImageKind::Refused;
  }
  if (extension == ".chd") return ImageKind::Chd;
  if (extension == ".mds") return ImageKind::Mds;
  if (extension == ".mdf") return ImageKind::Mdf;
  if (extension == ".nrg") return ImageKind::Nrg;
  if (extension == ".cue") return ImageKind::Cue;
  if (extension == ".ccd") return ImageKind::Ccd;
  if (extension == ".iso") return ImageKind::Iso;
  TrackMode mode;
  // A .bin or .img counts as an image only when detect_form finds a CD data track in its sectors.
  if ((extension == ".bin" || extension == ".img") && source.is_open() && detect_form(source, mode))
    return ImageKind::RawImage;
  return ImageKind::NotImage;
}

bool read_disc_image(const char* name, DiscImage& image, std::string& refusal) {
  // Cleared first, so nothing from an earlier image remains in the result.
  image = DiscImage{};
  DiscSheet sheet;
  std::vector<LocatedTrack> tracks;
  ChdDisc chd;
  const ImageKind kind = identify_image(name, refusal);
  if (kind == ImageKind::Chd) {
    if (!open_chd(name, chd, refusal)) return false;
    image.form = "CHD";
    tracks = chd.tracks;
    image.problems = chd.problems;
  } else if (!read_sheet(name, kind, image, sheet, tracks, refusal)) {
    return false;
  }
  // A CHD's tracks all lie in its one file, read through its feed.
  const auto file_of = [&](const LocatedTrack& track) {
    // With a CHD every track names the image file itself and is read through the feed; otherwise a
    // track names its sheet file.
    return chd.feed != nullptr ? std::string(name) : sheet.files[track.file].name;
  };
  const LocatedTrack* data = nullptr;
  // Each audio track is added; only the first non-audio track is kept as the data track, and later
  // data tracks are not read.
  for (const LocatedTrack& track : tracks) {
    if (track.mode.audio) add_audio(file_of(track), track, chd.feed, image);
    else if (data == nullptr) data = &track;
  }
  if (data == nullptr) {
    refusal = chd.feed != nullptr ? "the CHD image holds no data track" : "the sheet names no data track";
    return false;
  }
  // -1 turns off the held-bytes check in read_data_track, which applies only to a CHD.
  const int64_t held_bytes = chd.feed != nullptr ? chd.image_bytes : -1;
  return read_data_track(file_of(*data), *data, chd.feed, held_bytes, image, refusal);
}

}  // namespace kestrel
