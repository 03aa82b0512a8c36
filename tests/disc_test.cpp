// Disc images: every form we read gives the same files with the same bytes as
// were put on the disc, and the CD audio tracks their byte ranges; forms we
// do not read and broken sheets are refused in one line; damaged directory
// trees end the damaged directory with one problem line; names are made safe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "disc/disc_image.h"
#include "disc/iso9660.h"
#include "disc/safe_names.h"
#include "support/disc_writer.h"
#include "support/files.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::TempDir;

// The i/253 term keeps 2048-byte sectors from repeating, because 2048*31 is a multiple of 256:
// byte 0 is seed while byte 2048 is seed+8, so bytes read from the wrong sector do not match.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + i / 253);
  return b;
}

// The files put on the test disc, by their path on it.
const std::map<std::string, Bytes>& disc_files() {
  static const std::map<std::string, Bytes> files = {
      {"MOVIE/OPENING.CPK", pattern(5000, 1)}, {"README.TXT", pattern(3, 2)},      {"NOEXT", pattern(2, 3)},
      {"DATA/DEEP/X.BIN", pattern(3000, 4)},   {"EMPTY.BIN", {}},
  };
  return files;
}

// The order the reader must list the files in, by full path with folders first compared by name:
// DATA/DEEP/X.BIN comes before EMPTY.BIN.
const std::vector<std::string> kDiscOrder = {"DATA/DEEP/X.BIN", "EMPTY.BIN", "MOVIE/OPENING.CPK", "NOEXT", "README.TXT"};

// The test disc as an ISO image with a Saturn system area; empty without xorriso.
Bytes saturn_iso(const TempDir& dir) {
  const std::string root = dir.path("disc");
  for (const auto& [path, bytes] : disc_files()) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
    test::write_file(root + "/" + path, bytes);
  }
  Bytes iso = test::make_iso(root);
  if (iso.empty()) return iso;
  // The product code is padded with spaces to ten characters, and the tests expect it back with
  // the padding kept.
  const Bytes area = test::saturn_system_area("GS-9999   ", "V1.002", "KESTREL TEST DISC");
  std::copy(area.begin(), area.end(), iso.begin());
  return iso;
}

// Opens a file or track through its layout and reads everything it gives. The buffer is 16 bytes
// longer than the layout claims, so a source that reads past its length shows up as a longer
// result. A negative length is read as zero.
Bytes read_all(const std::string& image, const SectorLayout& layout) {
  ByteSource source = ByteSource::open_in_image(image.c_str(), layout);
  EXPECT_TRUE(source.is_open());
  Bytes bytes(static_cast<size_t>(std::max<int64_t>(layout.length, 0)) + 16);
  bytes.resize(source.read(bytes.data(), bytes.size()));
  EXPECT_FALSE(source.error());
  return bytes;
}

// Joins path parts with "/", with no leading slash; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& path) {
  std::string text;
  for (const std::string& part : path) text += (text.empty() ? "" : "/") + part;
  return text;
}

// An audio track the image should give: its number, its exact bytes without pregap, and whether
// the sheet marks it big-endian.
struct Track {
  int32_t number;
  Bytes bytes;
  bool big_endian;
};

struct FormCase {
  const char* name;
  std::string form;
  // Writes the image files into the folder and returns the name to open and
  // the audio tracks it should give.
  std::function<std::string(const TempDir&, const Bytes& iso, std::vector<Track>&)> write;
};

void write_text(const std::string& path, const std::string& text) { test::write_file(path, Bytes(text.begin(), text.end())); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Pregaps of 150 and 75 sectors, at 75 sectors per second, are the 00:02:00 and 00:01:00 the
// sheets give as INDEX 01.
const Bytes kPregapA = test::cd_audio(150, 7);
const Bytes kAudioA = test::cd_audio(40, 9);
const Bytes kPregapB = test::cd_audio(75, 11);
const Bytes kAudioB = test::cd_audio(33, 13);

std::string one_file_per_track(const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
  const Bytes data = test::raw_sectors(iso, test::RawForm::Mode1);
  test::write_file(dir.path("Game (Track 1).bin"), data);
  test::write_file(dir.path("Game (Track 2).bin"), concat({kPregapA, kAudioA}));
  test::write_file(dir.path("Game (Track 3).bin"), concat({kPregapB, kAudioB}));
  // CRLF line ends, plus REM, CATALOG, FLAGS and ISRC lines that the reader must pass over; track
  // 3's MOTOROLA type makes it big-endian.
  write_text(dir.path("Game.cue"),
             "REM GENRE Game\r\nCATALOG 0000000000000\r\nFILE \"Game (Track 1).bin\" BINARY\r\n"
             "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
             "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n"
             "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n"
             "FILE \"Game (Track 3).bin\" MOTOROLA\r\n  TRACK 03 AUDIO\r\n    ISRC JPXX00000000\r\n"
             "    INDEX 00 00:00:00\r\n    INDEX 01 00:01:00\r\n");
  tracks = {{2, kAudioA, false}, {3, kAudioB, true}};
  return dir.path("Game.cue");
}

// One file for all: each audio track ends at the next one's INDEX 00.
std::string one_file_for_all(const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
  const Bytes data = test::raw_sectors(iso, test::RawForm::Mode1);
  const int64_t data_sectors = static_cast<int64_t>(data.size() / test::kRawCdSectorBytes);
  // Track 2's INDEX 01 is 150 sectors past the data, and track 3's INDEX 00 follows 40 sectors of
  // audio A at 190 and its INDEX 01 75 more at 265. PREGAP and POSTGAP name gaps that are not in
  // the file, so the expected tracks hold no extra bytes.
  test::write_file(dir.path("all in one.bin"), concat({data, kPregapA, kAudioA, kPregapB, kAudioB}));
  const std::string cue = "TITLE \"Kestrel\"\nPERFORMER \"Nobody\"\nFILE \"all in one.bin\" BINARY\n"
                          "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n"
                          "  TRACK 02 AUDIO\n    PREGAP 00:01:00\n    SONGWRITER \"Nobody\"\n    INDEX 00 " +
                          test::msf(data_sectors) + "\n    INDEX 01 " + test::msf(data_sectors + 150) +
                          "\n  TRACK 03 AUDIO\n    INDEX 00 " + test::msf(data_sectors + 190) + "\n    INDEX 01 " +
                          test::msf(data_sectors + 265) + "\n";
  write_text(dir.path("all in one.cue"), cue);
  tracks = {{2, kAudioA, false}, {3, kAudioB, false}};
  return dir.path("all in one.cue");
}

// A track's pregap at the end of the file before its own, as some rippers
// lay them out; the sheet names the files in another letter case.
std::string pregap_in_file_before(const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
  const Bytes data = test::raw_sectors(iso, test::RawForm::Mode1);
  const int64_t data_sectors = static_cast<int64_t>(data.size() / test::kRawCdSectorBytes);
  test::write_file(dir.path("01.bin"), concat({data, kPregapA}));
  test::write_file(dir.path("02.bin"), kAudioA);
  // The sheet spells the files 01.BIN and 02.Bin while they are written in lower case. Track 2's
  // INDEX 00 lies in the first file, and its INDEX 01 starts the second.
  write_text(dir.path("gaps.cue"), "FILE 01.BIN BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                   "  TRACK 02 AUDIO\n    INDEX 00 " + test::msf(data_sectors) +
                                   "\nFILE 02.Bin BINARY\n    INDEX 01 00:00:00\n");
  tracks = {{2, kAudioA, false}};
  return dir.path("gaps.cue");
}

std::string single_track_cue(const TempDir& dir, const Bytes& iso, test::RawForm form, const std::string& mode) {
  test::write_file(dir.path("track.bin"), test::raw_sectors(iso, form));
  // Track and index numbers without a leading zero.
  write_text(dir.path("game.cue"), "FILE track.bin BINARY\n TRACK 1 " + mode + "\n  INDEX 1 00:00:00\n");
  return dir.path("game.cue");
}

std::string clone_cd(const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
  const Bytes data = test::raw_sectors(iso, test::RawForm::Mode1);
  const int64_t data_sectors = static_cast<int64_t>(data.size() / test::kRawCdSectorBytes);
  test::write_file(dir.path("game.img"), concat({data, kPregapA, kAudioA, kPregapB, kAudioB}));
  // Each audio entry gives its INDEX 00 and INDEX 01 sectors, the same positions as in the
  // one-file cue sheet.
  write_text(dir.path("GAME.CCD"), test::ccd_sheet({{1, -1, 0},
                                                    {0, data_sectors, data_sectors + 150},
                                                    {0, data_sectors + 190, data_sectors + 265}}));
  tracks = {{2, kAudioA, false}, {3, kAudioB, false}};
  return dir.path("GAME.CCD");
}

// The tracks of an Alcohol or Nero image: the data track in `data_bytes`
// sectors of mode `mode`, and the two audio tracks, with their pregaps.
std::vector<test::ImageTrack> image_tracks(const Bytes& iso, int mode, size_t data_bytes, size_t audio_bytes) {
  // A data sector size of 2048 takes the ISO's sectors directly; otherwise mode 1 gives raw Mode1
  // sectors and any other mode gives Mode 2 Form 1 sectors.
  const Bytes data = data_bytes == 2048 ? iso : test::raw_sectors(iso, mode == 1 ? test::RawForm::Mode1 : test::RawForm::Mode2Form1);
  return {{mode, data_bytes, data, {}}, {0, audio_bytes, kAudioA, kPregapA}, {0, audio_bytes, kAudioB, kPregapB}};
}

std::string alcohol(const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks, size_t data_bytes,
                    size_t audio_bytes, const std::string& mdf_name, bool wide, const std::string& named) {
  // A name starting with '*' is written on disk as Game.mdf; named picks whether the MDS or the
  // MDF is the file opened.
  const test::MdsSet set = test::mds_image(image_tracks(iso, 1, data_bytes, audio_bytes), mdf_name, wide);
  test::write_file(dir.path("Game.mds"), set.mds);
  test::write_file(dir.path(mdf_name[0] == '*' ? "Game.mdf" : mdf_name), set.mdf);
  tracks = {{2, kAudioA, false}, {3, kAudioB, false}};
  return dir.path(named);
}

std::string nero(const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks, int mode, size_t data_bytes,
                 size_t audio_bytes, test::NrgVersion version, test::NrgWriting writing) {
  test::write_file(dir.path("Game.nrg"), test::nrg_image(image_tracks(iso, mode, data_bytes, audio_bytes), version, writing));
  tracks = {{2, kAudioA, false}, {3, kAudioB, false}};
  return dir.path("Game.nrg");
}

const FormCase kForms[] = {
    {"iso", "ISO",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>&) {
       test::write_file(dir.path("game.iso"), iso);
       return dir.path("game.iso");
     }},
    {"cue_one_file_per_track", "CUE/BIN", one_file_per_track},
    {"cue_one_file_for_all", "CUE/BIN", one_file_for_all},
    {"cue_pregap_in_file_before", "CUE/BIN", pregap_in_file_before},
    {"cue_mode2_2352", "CUE/BIN",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>&) {
       return single_track_cue(dir, iso, test::RawForm::Mode2Form1, "MODE2/2352");
     }},
    {"cue_mode2_over_mode1_sectors", "CUE/BIN",  // the sectors' own headers tell
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>&) {
       return single_track_cue(dir, iso, test::RawForm::Mode1, "MODE2/2352");
     }},
    {"cue_mode2_2336", "CUE/BIN",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>&) {
       return single_track_cue(dir, iso, test::RawForm::Mode2Form1Headless, "MODE2/2336");
     }},
    {"cue_mode1_2048", "CUE/BIN",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>&) {
       test::write_file(dir.path("track.bin"), iso);
       // Keywords in lower case and no indentation; the 2048-byte mode reads the ISO's own
       // sectors.
       write_text(dir.path("game.cue"), "file \"track.bin\" binary\ntrack 01 mode1/2048\nindex 01 00:00:00\n");
       return dir.path("game.cue");
     }},
    {"lone_bin_mode1", "BIN",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>&) {
       // A lone BIN or IMG without a sheet must be recognised from its bytes, as Mode1 or Mode 2
       // sectors.
       test::write_file(dir.path("game.bin"), test::raw_sectors(iso, test::RawForm::Mode1));
       return dir.path("game.bin");
     }},
    {"lone_img_mode2", "BIN",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>&) {
       test::write_file(dir.path("game.img"), test::raw_sectors(iso, test::RawForm::Mode2Form1));
       return dir.path("game.img");
     }},
    {"ccd_img", "CCD/IMG", clone_cd},
    {"mds_mdf_2352", "MDS/MDF",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
       return alcohol(dir, iso, tracks, 2352, 2352, "*.mdf", false, "Game.mds");
     }},
    {"mds_mdf_2448_named_by_its_mdf", "MDS/MDF",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
       return alcohol(dir, iso, tracks, 2448, 2448, "*.mdf", false, "Game.mdf");
     }},
    {"mds_mdf_2048_wide_name", "MDS/MDF",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
       // The MDF's name holds non-ASCII bytes and is stored in the MDS in its wide form.
       return alcohol(dir, iso, tracks, 2048, 2352, "Disc \xC3\xA9.MDF", true, "Game.mds");
     }},
    {"nrg_v2_dao", "NRG",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
       return nero(dir, iso, tracks, 1, 2352, 2352, test::NrgVersion::V2, test::NrgWriting::DiscAtOnce);
     }},
    {"nrg_v1_dao_2448_mode2", "NRG",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
       return nero(dir, iso, tracks, 2, 2448, 2448, test::NrgVersion::V1, test::NrgWriting::DiscAtOnce);
     }},
    {"nrg_v1_tao_2048", "NRG",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
       return nero(dir, iso, tracks, 1, 2048, 2352, test::NrgVersion::V1, test::NrgWriting::TrackAtOnce);
     }},
    {"nrg_v2_tao_mode2", "NRG",
     [](const TempDir& dir, const Bytes& iso, std::vector<Track>& tracks) {
       return nero(dir, iso, tracks, 2, 2352, 2352, test::NrgVersion::V2, test::NrgWriting::TrackAtOnce);
     }},
};

class DiscForms : public testing::TestWithParam<FormCase> {};

TEST_P(DiscForms, GiveTheFilesAndTracksPutOnTheDisc) {
  TempDir dir;
  const Bytes iso = saturn_iso(dir);
  if (iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso); the disc images need it";
  std::vector<Track> expected_tracks;
  // The write function fills expected_tracks and returns the name to open.
  const std::string name = GetParam().write(dir, iso, expected_tracks);

  DiscImage image;
  std::string refusal;
  ASSERT_TRUE(read_disc_image(name.c_str(), image, refusal)) << refusal;
  EXPECT_EQ(image.form, GetParam().form);
  // The streamed message calls front(), and gtest builds that message only when the check has
  // failed, so the list is never empty there.
  EXPECT_TRUE(image.problems.empty()) << image.problems.front();
  EXPECT_TRUE(image.saturn.present);
  EXPECT_EQ(image.saturn.product, "GS-9999   ");
  EXPECT_EQ(image.saturn.version, "V1.002");
  EXPECT_EQ(image.saturn.title, "KESTREL TEST DISC");

  std::vector<std::string> order;
  for (const DiscFile& file : image.files) {
    const std::string path = joined(file.path);
    order.push_back(path);
    EXPECT_TRUE(file.refusal.empty()) << path << ": " << file.refusal;
    // Each file's bytes must equal what was put on the disc, whatever the sector form.
    EXPECT_EQ(read_all(file.image, file.layout), disc_files().at(path)) << path;
  }
  EXPECT_EQ(order, kDiscOrder);

  ASSERT_EQ(image.tracks.size(), expected_tracks.size());
  for (size_t i = 0; i < expected_tracks.size(); ++i) {
    const AudioTrack& track = image.tracks[i];
    EXPECT_EQ(track.number, expected_tracks[i].number);
    EXPECT_EQ(track.big_endian, expected_tracks[i].big_endian);
    EXPECT_EQ(read_all(track.image, track.layout), expected_tracks[i].bytes) << "track " << track.number;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DiscForms, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<FormCase>& param) { return std::string(param.param.name); });

TEST(DiscImage, TruncatedImageListsItsFilesAndCutFilesReadShort) {
  TempDir dir;
  const Bytes iso = saturn_iso(dir);
  if (iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso); the disc images need it";
  const Bytes raw = test::raw_sectors(iso, test::RawForm::Mode1);
  test::write_file(dir.path("whole.bin"), raw);
  DiscImage whole;
  std::string refusal;
  ASSERT_TRUE(read_disc_image(dir.path("whole.bin").c_str(), whole, refusal)) << refusal;
  const auto movie = std::find_if(whole.files.begin(), whole.files.end(),
                                  [](const DiscFile& f) { return joined(f.path) == "MOVIE/OPENING.CPK"; });
  ASSERT_NE(movie, whole.files.end());

  // Cut one sector and 100 bytes into the movie's data.
  const auto cut = static_cast<size_t>(movie->layout.start + 2352 + 16 + 100);
  test::write_file(dir.path("cut.bin"), Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut)));
  DiscImage image;
  ASSERT_TRUE(read_disc_image(dir.path("cut.bin").c_str(), image, refusal)) << refusal;
  // Every file is still listed, because the directory lies before the cut.
  EXPECT_EQ(image.files.size(), whole.files.size());
  bool movie_seen = false;
  for (const DiscFile& file : image.files) {
    if (joined(file.path) != "MOVIE/OPENING.CPK") continue;
    movie_seen = true;
    const Bytes& put = disc_files().at("MOVIE/OPENING.CPK");
    EXPECT_EQ(read_all(file.image, file.layout), Bytes(put.begin(), put.begin() + 2048 + 100));
  }
  EXPECT_TRUE(movie_seen);
  // The cut must be reported, and the first problem names the movie.
  ASSERT_FALSE(image.problems.empty());
  EXPECT_NE(image.problems.front().find("MOVIE/OPENING.CPK: cut short"), std::string::npos) << image.problems.front();
}

TEST(DiscImage, IdentifiesImagesByNameAndBytes) {
  TempDir dir;
  // Twenty zero sectors in raw Mode1 form have sync and header bytes and count as a raw image;
  // 40000 bytes of pattern do not.
  test::write_file(dir.path("raw.bin"), test::raw_sectors(Bytes(20 * 2048, 0), test::RawForm::Mode1));
  test::write_file(dir.path("other.bin"), pattern(40000, 5));
  test::write_file(dir.path("movie.cpk"), pattern(100, 5));
  // Empty .cue, .ccd, .iso and .chd files are told apart by their extension alone, while chd.img
  // is taken as CHD by its magic bytes.
  test::write_file(dir.path("x.cue"), {});
  test::write_file(dir.path("x.ccd"), {});
  test::write_file(dir.path("x.iso"), {});
  test::write_file(dir.path("x.chd"), {});
  test::write_file(dir.path("chd.img"), {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'});
  const std::pair<const char*, ImageKind> cases[] = {
      {"raw.bin", ImageKind::RawImage}, {"other.bin", ImageKind::NotImage}, {"movie.cpk", ImageKind::NotImage},
      {"x.cue", ImageKind::Cue},        {"x.ccd", ImageKind::Ccd},          {"x.iso", ImageKind::Iso},
      {"x.chd", ImageKind::Chd},        {"chd.img", ImageKind::Chd},
  };
  for (const auto& [name, kind] : cases) {
    std::string refusal;
    EXPECT_EQ(identify_image(dir.path(name).c_str(), refusal), kind) << name;
  }
}

struct RefusalCase {
  const char* name;
  std::string file;  // the name read
  std::vector<std::pair<std::string, std::string>> contents;
  std::string reason_part;
};

// Each case writes the named files, opens file, and must find reason_part in the refusal.
// Non-printable bytes appear as '?' in the text, as in the garbage case.
const RefusalCase kRefusals[] = {
    {"chd_of_version_0", "game.chd", {{"game.chd", "MComprHD" + std::string(100, '\0')}}, "CHD image of version 0"},
    {"chd_by_magic_alone", "game.bin", {{"game.bin", "MComprHD" + std::string(100, '\0')}}, "CHD image of version 0"},
    {"chd_by_name_alone", "game.chd", {{"game.chd", std::string(100, 'x')}}, "not a CHD image"},
    {"nrg_by_magic", "game.img", {{"game.img", std::string(100, '\0') + "NER5" + std::string(8, '\0')}},
     "a Nero image (NRG): its chunk table names no track"},
    {"nrg_by_name", "game.nrg", {{"game.nrg", std::string(100, '\0')}},
     "a Nero image (NRG): its last bytes hold no NERO or NER5 mark"},
    {"mds_of_version_0", "game.mds", {{"game.mds", "MEDIA DESCRIPTOR" + std::string(100, '\0')}},
     "an MDS/MDF image (Alcohol): an MDS file of version 0.0, which is not read"},
    {"mds_by_name", "game.mds", {{"game.mds", std::string(100, '\0')}}, "an MDS/MDF image (Alcohol): no MDS file"},
    {"mdf_without_mds", "game.mdf", {{"game.mdf", std::string(40000, 'x')}}, "without the MDS file of its name"},
    {"cdi", "game.cdi", {{"game.cdi", std::string(100, '\0')}}, "DiscJuggler"},
    {"missing_file", "game.cue", {{"game.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"}},
     "gone.bin\", which is missing"},
    {"unknown_mode", "game.cue", {{"game.cue", "FILE a.bin BINARY\nTRACK 01 MODE3/2352\nINDEX 01 00:00:00\n"}, {"a.bin", ""}},
     "line 2: track mode \"MODE3/2352\" is not read"},
    {"wave_file", "game.cue", {{"game.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}}, "FILE type \"WAVE\""},
    {"garbage", "game.cue", {{"game.cue", std::string("\x7F" "ELF\x01\x02\n\0\0\0", 10)}}, "line 1: \"?ELF??\" is no cue sheet word"},
    {"open_quote", "game.cue", {{"game.cue", "FILE \"a.bin BINARY\n"}}, "line 1: a quote is left open"},
    {"no_index_01", "game.cue", {{"game.cue", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\n"}, {"a.bin", ""}},
     "track 1 has no INDEX 01"},
    {"bad_time", "game.cue", {{"game.cue", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:61:00\n"}}, "mm:ss:ff"},
    {"backwards", "game.cue",
     {{"game.cue", "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:10\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n"},
      {"a.bin", std::string(30000, '\0')}},
     "track 2 begins before"},
    {"empty_cue", "game.cue", {{"game.cue", "REM nothing\n"}}, "names no track"},
    {"ccd_without_img", "game.ccd", {{"game.ccd", test::ccd_sheet({{1, -1, 0}})}}, "game.img\", which is missing"},
    {"ccd_garbage", "game.ccd", {{"game.ccd", "[CloneCD]\nVersion 3\n"}, {"game.img", ""}}, "is no ccd sheet line"},
    {"ccd_unknown_mode", "game.ccd", {{"game.ccd", "[TRACK 1]\nMODE=4\nINDEX 1=0\n"}, {"game.img", ""}},
     "track mode 4 is not read"},
    {"iso_without_volume", "game.iso", {{"game.iso", std::string(40000, 'x')}}, "no ISO 9660 volume"},
    {"not_an_image", "game.bin", {{"game.bin", std::string(40000, 'x')}}, "not a disc image"},
    {"audio_only", "game.cue", {{"game.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}, {"a.bin", "x"}},
     "no data track"},
};

class DiscRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(DiscRefusals, RefuseInOneLine) {
  TempDir dir;
  for (const auto& [name, text] : GetParam().contents) write_text(dir.path(name), text);
  DiscImage image;
  std::string refusal;
  EXPECT_FALSE(read_disc_image(dir.path(GetParam().file).c_str(), image, refusal));
  EXPECT_NE(refusal.find(GetParam().reason_part), std::string::npos) << refusal;
  // Every refusal must fit on one line, with no newline anywhere in it.
  EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
}

INSTANTIATE_TEST_SUITE_P(Sheets, DiscRefusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// Alcohol and Nero images whose tables lie or whose files are cut: a table
// that cannot be read refuses the image in one line; a lie about one track
// passes over that track (or ends it with its file) with one problem line, and
// the rest of the disc reads as it should.
struct TableDamage {
  const char* name;
  std::function<std::string(const TempDir&, const Bytes& iso)> write;  // the name to open
  std::string refusal;  // empty: the image is read
  std::string problem;  // a part of the first problem line
  size_t tracks = 2;    // audio tracks left
};

void put_le32(Bytes& b, size_t at, uint32_t v) {
  // Writes v as four little-endian bytes at at, with no bounds check.
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_be(Bytes& b, size_t at, uint64_t v, size_t bytes) {
  // Writes the low bytes bytes of v, most significant first.
  for (size_t i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

uint32_t le32_at(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

size_t tag_at(const Bytes& b, const std::string& tag) {
  // The offset of the first copy of tag in b; b.size() when it does not occur.
  return static_cast<size_t>(std::search(b.begin(), b.end(), tag.begin(), tag.end()) - b.begin());
}

// The Alcohol set of the test disc, changed by `damage` before it is written.
std::function<std::string(const TempDir&, const Bytes&)> alcohol_damaged(std::function<void(test::MdsSet&)> damage,
                                                                         bool with_mdf = true) {
  return [damage, with_mdf](const TempDir& dir, const Bytes& iso) {
    test::MdsSet set = test::mds_image(image_tracks(iso, 1, 2352, 2352));
    damage(set);
    test::write_file(dir.path("Game.mds"), set.mds);
    if (with_mdf) test::write_file(dir.path("Game.mdf"), set.mdf);
    return dir.path("Game.mds");
  };
}

std::function<std::string(const TempDir&, const Bytes&)> nero_damaged(test::NrgVersion version, test::NrgWriting writing,
                                                                      std::function<void(Bytes&)> damage) {
  return [=](const TempDir& dir, const Bytes& iso) {
    Bytes nrg = test::nrg_image(image_tracks(iso, 1, 2352, 2352), version, writing);
    damage(nrg);
    test::write_file(dir.path("Game.nrg"), nrg);
    return dir.path("Game.nrg");
  };
}

// The byte where the given track's block starts in the MDS, tracks counted from 1.
size_t mds_block(size_t track) { return test::kMdsFirstTrackBlock + (track - 1) * test::kMdsTrackBlockBytes; }

// The byte of DAOX track entry `track`'s positions (INDEX 00, INDEX 01, end; 8 bytes each).
size_t daox_positions(const Bytes& nrg, size_t track) { return tag_at(nrg, "DAOX") + 8 + 22 + (track - 1) * 42 + 18; }

// A non-empty refusal means the image must be refused. Otherwise the image is read, the first
// problem must contain problem, and tracks audio tracks must remain. In the table-past-its-end
// case, 0xFFFFFF00 is printed as 4294967040.
const TableDamage kTableDamage[] = {
    {"mds_of_version_2", alcohol_damaged([](test::MdsSet& s) { s.mds[16] = 2; }), "an MDS file of version 2.3, which is not read", ""},
    {"mds_session_table_past_its_end", alcohol_damaged([](test::MdsSet& s) { put_le32(s.mds, 80, 0xFFFFFF00u); }),
     "its session table (1 sessions at byte 4294967040) lies past its end", ""},
    {"mds_cut_in_its_track_table", alcohol_damaged([](test::MdsSet& s) { s.mds.resize(300); }),
     "the track table of session 1 lies past its end", ""},
    {"mds_without_its_mdf", alcohol_damaged([](test::MdsSet&) {}, false), "Game.mdf\", which is missing", ""},
    {"mds_naming_its_mdf_with_a_line_break", alcohol_damaged([](test::MdsSet& s) { s.mds[s.mds.size() - 3] = '\n'; }),
     "Game.m?f\", which is missing", ""},
    {"mds_track_past_the_mdf", alcohol_damaged([](test::MdsSet& s) { put_le32(s.mds, mds_block(3) + 40, 0x7FFFFFF0u); }),
     "", "track 3 lies past the end of", 1},
    {"mds_track_longer_than_the_mdf",
     alcohol_damaged([](test::MdsSet& s) { put_le32(s.mds, le32_at(s.mds, mds_block(3) + 12) + 4, 100000); }), "",
     "track 3 is cut short by the end of", 2},
    {"mds_unknown_mode", alcohol_damaged([](test::MdsSet& s) { s.mds[mds_block(2)] = 0xA0; }), "",
     "track 2: mode 0xA0, which is not read", 1},
    {"mds_audio_of_2048_byte_sectors", alcohol_damaged([](test::MdsSet& s) { s.mds[mds_block(2) + 16] = 0x00, s.mds[mds_block(2) + 17] = 0x08; }), "",
     "track 2: an audio track of 2048-byte sectors", 1},
    {"mds_tracks_out_of_order", alcohol_damaged([](test::MdsSet& s) { s.mds[mds_block(3) + 4] = 2; }), "",
     "track 2 is listed after track 2; passed over", 1},
    {"mdf_cut_in_its_data_track",
     alcohol_damaged([](test::MdsSet& s) { s.mdf.resize(30 * test::kRawCdSectorBytes + 100); }), "",
     "track 2 lies past the end of", 0},
    {"nrg_cut_by_a_byte", nero_damaged(test::NrgVersion::V2, test::NrgWriting::DiscAtOnce, [](Bytes& b) { b.pop_back(); }),
     "its last bytes hold no NERO or NER5 mark", ""},
    {"nrg_table_past_its_end",
     nero_damaged(test::NrgVersion::V1, test::NrgWriting::DiscAtOnce, [](Bytes& b) { put_be(b, b.size() - 4, b.size(), 4); }),
     "its chunk table (at byte", ""},
    {"nrg_chunk_longer_than_the_table",
     nero_damaged(test::NrgVersion::V2, test::NrgWriting::DiscAtOnce,
                  [](Bytes& b) { put_be(b, tag_at(b, "DAOX") + 4, 0x7FFFFFF0u, 4); }),
     "its chunk \"DAOX\" at byte", ""},
    {"nrg_track_past_its_file",
     nero_damaged(test::NrgVersion::V2, test::NrgWriting::DiscAtOnce,
                  [](Bytes& b) { put_be(b, daox_positions(b, 3) + 16, uint64_t{1} << 40, 8); }),
     "", "track 3 is cut short by the end of", 2},
    {"nrg_track_ends_before_it_begins",
     nero_damaged(test::NrgVersion::V2, test::NrgWriting::DiscAtOnce,
                  [](Bytes& b) { put_be(b, daox_positions(b, 2) + 16, 100, 8); }),
     "", "track 2 ends before it begins; passed over", 1},
    {"nrg_tao_unknown_mode",
     nero_damaged(test::NrgVersion::V1, test::NrgWriting::TrackAtOnce,
                  [](Bytes& b) { put_be(b, tag_at(b, "ETNF") + 8 + 20 + 8, 0x42, 4); }),
     "", "track 2: mode 66, which is not read", 1},
};

class DamagedTables : public testing::TestWithParam<TableDamage> {};

TEST_P(DamagedTables, RefuseInOneLineOrPassOverTheTrack) {
  TempDir dir;
  const Bytes iso = saturn_iso(dir);
  if (iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso); the disc images need it";
  const TableDamage& c = GetParam();
  const std::string name = c.write(dir, iso);
  DiscImage image;
  std::string refusal;
  // Refusal cases end here after checking the single line; read cases go on to check problems and
  // content.
  const bool read = read_disc_image(name.c_str(), image, refusal);
  if (!c.refusal.empty()) {
    EXPECT_FALSE(read);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
    return;
  }
  ASSERT_TRUE(read) << refusal;
  ASSERT_FALSE(image.problems.empty());
  EXPECT_NE(image.problems.front().find(c.problem), std::string::npos) << image.problems.front();
  // Every problem line, not just the first, must be free of newlines.
  for (const std::string& problem : image.problems) EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  EXPECT_EQ(image.tracks.size(), c.tracks);
  for (const AudioTrack& track : image.tracks) {
    // The tracks that remain must read exactly: number 2 is audio A, and any other is audio B.
    EXPECT_EQ(read_all(track.image, track.layout), track.number == 2 ? kAudioA : kAudioB) << "track " << track.number;
  }
  for (const DiscFile& file : image.files) {
    // Only files the damaged image holds in full are compared with what was put on the disc.
    if (file.held == file.layout.length) {
      EXPECT_EQ(read_all(file.image, file.layout), disc_files().at(joined(file.path))) << joined(file.path);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedTables, testing::ValuesIn(kTableDamage),
                         [](const testing::TestParamInfo<TableDamage>& param) { return std::string(param.param.name); });

// Hand-laid volumes: the root (sector 18) holds A.TXT, the directory BAD and
// Z.TXT; BAD is damaged in each case, and the walk goes on past it.
struct DamageCase {
  const char* name;
  std::function<void(test::HandIso&)> damage;
  std::string problem_part;
};

// kRoot is the sector of the root directory; kBad is where the damaged directory's records are put
// when it has its own sector.
constexpr uint32_t kRoot = 18;
constexpr uint32_t kBad = 19;

test::HandIso damaged_volume(const DamageCase& c) {
  test::HandIso iso = test::HandIso::with_root(30, kRoot, 2048);
  // The contents of A.TXT at sector 25 and Z.TXT at sector 26, so Z.TXT's bytes prove that the
  // walk read past BAD.
  iso.put(25 * 2048, Bytes(10, 'a'));
  iso.put(26 * 2048, Bytes(10, 'z'));
  c.damage(iso);
  return iso;
}

void root_with_bad(test::HandIso& iso, uint32_t extent, uint32_t size) {
  // The root's own entry and parent (names 0 and 1), A.TXT, the directory BAD with the given
  // extent and size, then Z.TXT; flag 2 marks a directory.
  iso.put_records(kRoot, {test::dir_record(kRoot, 2048, 2, std::string(1, '\0')),
                          test::dir_record(kRoot, 2048, 2, std::string(1, '\1')), test::dir_record(25, 10, 0, "A.TXT;1"),
                          test::dir_record(extent, size, 2, "BAD"), test::dir_record(26, 10, 0, "Z.TXT;1")});
}

const DamageCase kDamage[] = {
    {"loop_to_root", [](test::HandIso& iso) { root_with_bad(iso, kRoot, 2048); }, "directory BAD: is reached a second time"},
    {"past_the_image", [](test::HandIso& iso) { root_with_bad(iso, 5000, 2048); }, "directory BAD: lies past the end"},
    {"huge_size", [](test::HandIso& iso) { root_with_bad(iso, kBad, 0xFFFFF800u); }, "directory BAD: claims 4294965248 bytes"},
    {"record_longer_than_its_block",
     [](test::HandIso& iso) {
       root_with_bad(iso, kBad, 4096);
       // 8 records of 254 bytes take 2032 bytes, and a record claiming 200 more would cross the
       // 2048-byte block; 0xFFFFF800 in huge_size is 4294965248 bytes.
       std::vector<Bytes> records(8, test::dir_record(25, 10, 0, std::string(221, 'F')));  // 254 bytes each
       records.push_back({200});
       iso.put_records(kBad, records);
     },
     "directory BAD: holds a broken record at byte 2032"},
    {"record_too_short",
     [](test::HandIso& iso) {
       root_with_bad(iso, kBad, 2048);
       // A record length of 20 is shorter than the fixed part of a directory record.
       iso.put(kBad * 2048, {20});
     },
     "directory BAD: holds a broken record at byte 0"},
    {"name_past_its_record",
     [](test::HandIso& iso) {
       root_with_bad(iso, kBad, 2048);
       Bytes record = test::dir_record(25, 10, 0, "IN.TXT;1");
       // Byte 32 of a record is its name's length; 200 reaches past the record's end.
       record[32] = 200;
       iso.put_records(kBad, {record});
     },
     "directory BAD: holds a broken record at byte 0"},
    {"loop_between_subfolders",
     [](test::HandIso& iso) {
       root_with_bad(iso, kBad, 2048);
       iso.put_records(kBad, {test::dir_record(20, 2048, 2, "INNER")});
       iso.put_records(20, {test::dir_record(kBad, 2048, 2, "BACK")});
     },
     "directory BAD/INNER/BACK: is reached a second time"},
};

class DamagedTrees : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedTrees, EndTheDamagedDirectoryWithOneProblem) {
  TempDir dir;
  test::write_file(dir.path("damaged.iso"), damaged_volume(GetParam()).bytes);
  DiscImage image;
  std::string refusal;
  ASSERT_TRUE(read_disc_image(dir.path("damaged.iso").c_str(), image, refusal)) << refusal;
  // Exactly one problem is reported, and A.TXT first and Z.TXT last show that the walk went on
  // after BAD.
  ASSERT_EQ(image.problems.size(), 1u);
  EXPECT_NE(image.problems[0].find(GetParam().problem_part), std::string::npos) << image.problems[0];
  std::vector<std::string> names;
  for (const DiscFile& file : image.files) names.push_back(joined(file.path));
  EXPECT_EQ(names.front(), "A.TXT");
  EXPECT_EQ(names.back(), "Z.TXT");
  EXPECT_EQ(read_all(image.files.back().image, image.files.back().layout), Bytes(10, 'z'));
}

INSTANTIATE_TEST_SUITE_P(Volumes, DamagedTrees, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.name); });

// The limits on depth and entries, at small values so that the test volume stays small.
TEST(IsoTree, DepthAndEntryLimitsEndTheWalkWithOneProblem) {
  test::HandIso iso = test::HandIso::with_root(30, kRoot, 2048);
  // The root holds D1 and files A, B and C; D1 holds D2, which holds D3 and IN2, and D3 holds IN3.
  iso.put_records(kRoot, {test::dir_record(20, 2048, 2, "D1"), test::dir_record(25, 1, 0, "A;1"),
                          test::dir_record(25, 1, 0, "B;1"), test::dir_record(25, 1, 0, "C;1")});
  iso.put_records(20, {test::dir_record(21, 2048, 2, "D2")});
  iso.put_records(21, {test::dir_record(22, 2048, 2, "D3"), test::dir_record(25, 1, 0, "IN2;1")});
  iso.put_records(22, {test::dir_record(25, 1, 0, "IN3;1")});
  TempDir dir;
  test::write_file(dir.path("deep.iso"), iso.bytes);
  SectorLayout layout{0, 2048, 0, 2048, static_cast<int64_t>(iso.bytes.size()), nullptr};

  const auto limits = [](int64_t directory_bytes, int32_t depth, int64_t entries, int64_t all_directory_bytes) {
    IsoLimits l;
    l.directory_bytes = directory_bytes;
    l.depth = depth;
    l.entries = entries;
    l.all_directory_bytes = all_directory_bytes;
    return l;
  };
  struct Case {
    IsoLimits limits;
    std::vector<std::string> files;
    std::string problem;
  };
  const int64_t big = 1 << 24;
  // Depth 2 keeps D2's file and stops at D3. Five entries are used up inside D1 before any file is
  // reached, so only A, B and C remain. The root and D1 already take 4096 bytes, so D2 goes over.
  // A 1024-byte limit stops the root itself, so nothing is listed.
  const Case cases[] = {
      {limits(big, 2, 100, big), {"D1/D2/IN2", "A", "B", "C"}, "directory D1/D2/D3: lies deeper than 2 folders"},
      {limits(big, 64, 5, big), {"A", "B", "C"}, "the disc holds more than 5 entries"},
      {limits(big, 64, 100, 4096), {"A", "B", "C"}, "the directories hold more than 4096 bytes in all"},
      {limits(1024, 64, 100, big), {}, "directory /: claims 2048 bytes"},
  };
  for (const Case& c : cases) {
    // Each case opens the volume anew, so no read position is shared between the cases.
    ByteSource track = ByteSource::open_in_image(dir.path("deep.iso").c_str(), layout);
    IsoTree tree;
    std::string refusal;
    ASSERT_TRUE(read_iso_tree(track, tree, refusal, c.limits)) << refusal;
    std::vector<std::string> names;
    for (const IsoFile& file : tree.files) names.push_back(joined(file.path));
    EXPECT_EQ(names, c.files) << c.problem;
    ASSERT_EQ(tree.problems.size(), 1u) << c.problem;
    EXPECT_NE(tree.problems[0].find(c.problem), std::string::npos) << tree.problems[0];
  }
}

TEST(IsoTree, InterleavedAndMultiExtentFilesAreRefusedOneByOne) {
  test::HandIso iso = test::HandIso::with_root(30, kRoot, 2048);
  // XA.STR carries two extra values in its record, and BIG.BIN is split over two records whose
  // first has flag 0x80. Each of these gives one refused entry, while OK.TXT reads normally.
  iso.put_records(kRoot, {test::dir_record(25, 4096, 0, "XA.STR;1", 1, 4), test::dir_record(26, 2048, 0x80, "BIG.BIN;1"),
                          test::dir_record(27, 100, 0, "BIG.BIN;1"), test::dir_record(28, 5, 0, "OK.TXT;1")});
  iso.put(28 * 2048, Bytes(5, 'k'));
  TempDir dir;
  test::write_file(dir.path("files.iso"), iso.bytes);
  DiscImage image;
  std::string refusal;
  ASSERT_TRUE(read_disc_image(dir.path("files.iso").c_str(), image, refusal)) << refusal;
  ASSERT_EQ(image.files.size(), 3u);
  EXPECT_EQ(joined(image.files[0].path), "XA.STR");
  EXPECT_NE(image.files[0].refusal.find("interleaved"), std::string::npos) << image.files[0].refusal;
  EXPECT_EQ(joined(image.files[1].path), "BIG.BIN");
  EXPECT_NE(image.files[1].refusal.find("several extents"), std::string::npos) << image.files[1].refusal;
  EXPECT_EQ(joined(image.files[2].path), "OK.TXT");
  EXPECT_TRUE(image.files[2].refusal.empty());
  EXPECT_EQ(read_all(image.files[2].image, image.files[2].layout), Bytes(5, 'k'));
  // This volume has no Saturn system area written over it.
  EXPECT_FALSE(image.saturn.present);
}

TEST(SafeNames, NamesFromTheDiscStayInsideTheOutputFolder) {
  // Reserved device names get an underscore before any extension, while COM0 and CONSOLE are not
  // reserved. Path separators, drive colons and the characters < > | ? * " become '_'. Trailing
  // dots and spaces are dropped. Each control byte and each byte of invalid UTF-8 becomes one '_',
  // and valid UTF-8 is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {"CON", "CON_"},
      {"con", "con_"},
      {"NUL.TXT", "NUL_.TXT"},
      {"Aux.tar.gz", "Aux_.tar.gz"},
      {"COM1", "COM1_"},
      {"lpt9.dat", "lpt9_.dat"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"a/b", "a_b"},
      {"/etc", "_etc"},
      {"..\\..\\x", ".._.._x"},
      {"name.", "name"},
      {"name. . ", "name"},
      {"C:x", "C_x"},
      {"a<b>c|d?e*f\"g", "a_b_c_d_e_f_g"},
      {std::string("a\x01" "b\x7F", 4), "a_b_"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.TXT", "\xE6\x97\xA5\xE6\x9C\xAC.TXT"},
      {"\xFF\xC0\x80.TXT", "___.TXT"},
      {"OPENING.CPK", "OPENING.CPK"},
  };
  for (const auto& [raw, safe] : cases) EXPECT_EQ(safe_name_component(raw), safe) << raw;
  // iso_name drops the ;1 version and a trailing dot, then makes the name safe, so an empty name
  // becomes "_".
  EXPECT_EQ(iso_name("OPENING.CPK;1"), "OPENING.CPK");
  EXPECT_EQ(iso_name("README.;1"), "README");
  EXPECT_EQ(iso_name("CON.;1"), "CON_");
  // As the disc names them, for console lines: printable, with no version.
  EXPECT_EQ(iso_shown_name("CON.;1"), "CON");
  EXPECT_EQ(iso_shown_name("A:B<C>.ADX;1"), "A:B<C>.ADX");
  // For console lines, the escape byte and the invalid byte each become '?', and an empty name is
  // shown as "?".
  EXPECT_EQ(iso_shown_name(std::string("A\x1B[2J\xFF.CPK;1", 10)), "A?[2J?.CPK");
  EXPECT_EQ(iso_shown_name("\xE6\x97\xA5.TXT;1"), "\xE6\x97\xA5.TXT");
  EXPECT_EQ(iso_shown_name(";1"), "?");
  EXPECT_EQ(iso_name(";1"), "_");
}

}  // namespace
}  // namespace kestrel
