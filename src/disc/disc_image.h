// A disc image named on the command line (ISO, CUE/BIN, CCD/IMG, MDS/MDF,
// NRG, CHD, or a lone raw .bin/.img): its data track's files and its CD audio tracks, each as a
// layout for ByteSource::open_in_image, so that they are read in place.
// Reading an image reads its sheet and its directories only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_source.h"

namespace kestrel {

struct DiscFile {
  std::vector<std::string> path;  // safe name components, folders first, e.g. {"MOVIE", "OPENING.CPK"}
  std::string shown;              // its path on the disc as a reader shows it, e.g. "MOVIE/OPENING.CPK"
  int64_t held = 0;               // the bytes of it that the image holds: its length, or less where the image ends
  std::string image;              // the image file that holds it
  SectorLayout layout;            // its bytes in that file (in its unpacked form, for a CHD)
  std::string refusal;            // non-empty: this file cannot be read (interleaved, multi-extent); one line why
};

// A CD audio track: 16-bit stereo samples at 44100 Hz, from its INDEX 01 on.
struct AudioTrack {
  int32_t number = 0;
  std::string image;
  SectorLayout layout;  // sector_bytes 2352 (2448 with subchannel), data_offset 0, data_bytes 2352
  bool big_endian = false;
};

// The system area of a Saturn disc; the fields as stored, the title without
// its trailing spaces.
struct SaturnId {
  bool present = false;
  std::string product, version, title;
};

struct DiscImage {
  std::string form;  // "ISO", "CUE/BIN", "CCD/IMG", "MDS/MDF", "NRG", "CHD", "BIN" (a lone raw image)
  SaturnId saturn;
  std::vector<DiscFile> files;          // in directory order, depth first
  std::vector<AudioTrack> tracks;       // CD audio tracks
  std::vector<std::string> problems;    // one line each: directories ended, files cut short, ...
};

// What a file named on the command line is as a disc image, from its name and
// first bytes: not an image, an image of a form we read, or one we refuse
// (with the one-line reason). Reads a few bytes only. An MDF is the sectors
// of the MDS file of its name, which is read in its place.
enum class ImageKind { NotImage, Iso, Cue, Ccd, Mds, Mdf, Nrg, Chd, RawImage, Refused };
ImageKind identify_image(const char* name, std::string& refusal);

// The MDS file of an MDF's name beside it, in any letter case; empty when
// there is none.
std::string mds_of_mdf(const char* name);

// Reads the image: the cue or ccd sheet, the data track, the directory tree.
// False, with the one-line reason, on a refusal: sheet garbage, a missing
// file, an unknown mode, no ISO 9660 volume, a form we refuse, not an image.
// Never throws for a bad image.
bool read_disc_image(const char* name, DiscImage& image, std::string& refusal);

}  // namespace kestrel
