// CHD disc images: chdman's CHDs of the test BIN/CUE sets (cdlz, cdzl, cdfl)
// and hand-laid ones (cdzs, stored and copied hunks, an uncompressed map)
// give every file and audio track the BIN/CUE set gives, byte for byte; the
// raw sectors come back whole, sync and parity made again; each hunk is
// unpacked once; damage ends the files that read it, each in one line, and
// the rest of the disc goes on; what is not read is refused in one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "batch/batch_run.h"
#include "disc/cd_ecc.h"
#include "disc/chd.h"
#include "disc/chd_map.h"
#include "disc/disc_image.h"
#include "support/adx_writer.h"
#include "support/chd_writer.h"
#include "support/disc_writer.h"
#include "support/files.h"
#include "support/process.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::run_kestrel;

void write_text(const std::string& path, const std::string& text) { test::write_file(path, Bytes(text.begin(), text.end())); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes adx_file(int seed) {
  std::vector<int16_t> pcm(32 * 48);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * (53 + seed)) % 4000 - 2000);
  test::AdxRecipe recipe;
  recipe.channels = 1;
  recipe.data = test::encode_adx_groups(pcm, 1, 500, 22050);
  return recipe.build();
}

// Every file under a folder, by its path below it.
std::map<std::string, Bytes> tree(const std::string& folder) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = test::read_file(entry.path().string());
  return files;
}

// A Saturn disc of a movie and two ADX sounds, with audio of its own.
struct ChdFixture {
  test::TempDir dir;
  Bytes iso;
  Bytes mode1;  // the data track as raw Mode 1 sectors with their parity
  const Bytes pregap_a = test::cd_audio(30, 7);
  const Bytes audio_a = test::cd_audio(41, 9);
  const Bytes pregap_b = test::cd_audio(11, 11);
  const Bytes audio_b = test::cd_audio(23, 13);

  ChdFixture() {
    fs::create_directories(dir.path("files/MOVIE"));
    fs::create_directories(dir.path("files/SOUND"));
    test::write_file(dir.path("files/MOVIE/OPENING.CPK"), test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"));
    test::write_file(dir.path("files/SOUND/BGM.ADX"), adx_file(0));
    test::write_file(dir.path("files/SOUND/END.ADX"), adx_file(5));
    iso = test::make_iso(dir.path("files"));
    if (iso.empty()) return;
    const Bytes area = test::saturn_system_area("T-12345G", "V1.000", "KESTREL CHD DISC");
    std::copy(area.begin(), area.end(), iso.begin());
    mode1 = test::raw_sectors(iso, test::RawForm::Mode1);
    test::add_mode1_ecc(mode1);
  }
  int64_t data_sectors() const { return static_cast<int64_t>(mode1.size() / test::kRawCdSectorBytes); }
};

#define SKIP_WITHOUT_TOOLS(fixture)                                                                               \
  if ((fixture).iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso); the disc images need it"; \
  if (!test::have_program("chdman")) GTEST_SKIP() << "chdman is not installed (Debian package mame-tools)"

// BIN/CUE sets as rippers lay them out: the sheet to give chdman and kestrel.
struct SetCase {
  const char* name;
  std::function<std::string(const ChdFixture&)> write;
};

const SetCase kSets[] = {
    {"one_file_per_track_pregaps_in_files",
     [](const ChdFixture& f) {
       test::write_file(f.dir.path("Game (Track 1).bin"), f.mode1);
       test::write_file(f.dir.path("Game (Track 2).bin"), concat({f.pregap_a, f.audio_a}));
       test::write_file(f.dir.path("Game (Track 3).bin"), concat({f.pregap_b, f.audio_b}));
       write_text(f.dir.path("Game.cue"),
                  "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                  "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " +
                      test::msf(30) + "\nFILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n"
                      "    INDEX 01 " + test::msf(11) + "\n");
       return f.dir.path("Game.cue");
     }},
    {"one_file_for_all_pregap_not_in_file",
     [](const ChdFixture& f) {
       const int64_t data = f.data_sectors();
       test::write_file(f.dir.path("all.bin"), concat({f.mode1, f.audio_a, f.pregap_b, f.audio_b}));
       write_text(f.dir.path("all.cue"), "FILE \"all.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                         "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 " + test::msf(data) +
                                             "\n  TRACK 03 AUDIO\n    INDEX 00 " + test::msf(data + 41) +
                                             "\n    INDEX 01 " + test::msf(data + 52) + "\n");
       return f.dir.path("all.cue");
     }},
    {"mode2_raw",
     [](const ChdFixture& f) {
       test::write_file(f.dir.path("m2.bin"), test::raw_sectors(f.iso, test::RawForm::Mode2Form1));
       write_text(f.dir.path("m2.cue"), "FILE m2.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
       return f.dir.path("m2.cue");
     }},
    {"mode1_2048_and_audio",
     [](const ChdFixture& f) {
       test::write_file(f.dir.path("cooked.bin"), f.iso);
       test::write_file(f.dir.path("cooked2.bin"), f.audio_a);
       write_text(f.dir.path("cooked.cue"), "FILE cooked.bin BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                            "FILE cooked2.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
       return f.dir.path("cooked.cue");
     }},
};

// The files converted from the CHD that `chdman` makes of the sheet with
// `codecs` (its default set when empty) equal the sheet's.
void expect_chd_files(const ChdFixture& f, const std::string& cue, const std::string& codecs, const std::string& chdman,
                      const std::map<std::string, Bytes>& cue_files) {
  const std::string chd = f.dir.path("disc.chd");
  ASSERT_TRUE(test::chdman_createcd(cue, chd, codecs, chdman));
  fs::remove_all(f.dir.path("out"));
  const auto from_chd = run_kestrel({"--out", f.dir.path("out/chd"), chd});
  EXPECT_EQ(from_chd.status, 0) << from_chd.out;
  EXPECT_NE(from_chd.out.find(chd + ": SEGA Saturn disc T-12345G V1.000 KESTREL CHD DISC\n"), std::string::npos)
      << from_chd.out;
  const auto chd_files = tree(f.dir.path("out/chd/disc"));
  EXPECT_GE(cue_files.size(), 3u);
  ASSERT_EQ(cue_files.size(), chd_files.size()) << from_chd.out;
  for (const auto& [name, bytes] : cue_files) {
    ASSERT_EQ(chd_files.count(name), 1u) << name;
    EXPECT_TRUE(chd_files.at(name) == bytes) << name << " differs";
  }
}

// The files converted from a sheet.
std::map<std::string, Bytes> files_of_sheet(const ChdFixture& f, const std::string& cue) {
  fs::remove_all(f.dir.path("cue"));
  const auto from_cue = run_kestrel({"--out", f.dir.path("cue"), cue});
  EXPECT_EQ(from_cue.status, 0) << from_cue.out;
  return tree(f.dir.path("cue/") + fs::path(cue).stem().string());
}

// Converts the CHD made of the sheet by `chdman` with each of `codec_sets`
// and compares every output file with the sheet's.
void expect_same_files(const ChdFixture& f, const std::string& cue, const std::vector<std::string>& codec_sets,
                       const std::string& chdman) {
  const auto cue_files = files_of_sheet(f, cue);
  for (const std::string& codecs : codec_sets) {
    SCOPED_TRACE(cue + " " + codecs);
    expect_chd_files(f, cue, codecs, chdman, cue_files);
  }
}

class ChdmanSets : public testing::TestWithParam<SetCase> {};

TEST_P(ChdmanSets, GiveTheFilesOfTheBinCueSetWithEachCodec) {
  ChdFixture f;
  SKIP_WITHOUT_TOOLS(f);
  const std::string cue = GetParam().write(f);
  expect_same_files(f, cue, {"", "cdlz", "cdzl", "cdfl"}, "chdman");
}

INSTANTIATE_TEST_SUITE_P(Chd, ChdmanSets, testing::ValuesIn(kSets),
                         [](const testing::TestParamInfo<SetCase>& p) { return std::string(p.param.name); });

// cdzs came with chdman 0.262; Debian 12's is 0.251. A newer chdman (npm's
// static "chdman" package has one) is used where KESTREL_CHDMAN_CDZS names it.
TEST(Chd, CdzsOfANewerChdman) {
  const char* chdman = std::getenv("KESTREL_CHDMAN_CDZS");
  if (chdman == nullptr || *chdman == '\0')
    GTEST_SKIP() << "KESTREL_CHDMAN_CDZS names no chdman that writes cdzs (0.262 or later, e.g. npm's chdman "
                    "package); the hand-laid cdzs images are tested all the same";
  ChdFixture f;
  SKIP_WITHOUT_TOOLS(f);
  for (const SetCase& set : kSets) expect_same_files(f, set.write(f), {"cdzs,cdfl", "cdzs"}, chdman);
}

// The unpacked frames through the image's feed: the data track's raw
// sectors (sync and parity stripped by chdman, made again) and the audio
// tracks equal the BIN's bytes, and each hunk is unpacked once.
TEST(Chd, RawSectorsComeBackWholeAndEachHunkIsUnpackedOnce) {
  ChdFixture f;
  SKIP_WITHOUT_TOOLS(f);
  const std::string cue = kSets[0].write(f);
  ASSERT_TRUE(test::chdman_createcd(cue, f.dir.path("disc.chd")));
  ChdDisc disc;
  std::string refusal;
  ASSERT_TRUE(open_chd(f.dir.path("disc.chd"), disc, refusal)) << refusal;
  ASSERT_EQ(disc.tracks.size(), 3u);
  const std::vector<Bytes> expected = {f.mode1, f.audio_a, f.audio_b};
  for (size_t t = 0; t < 3; ++t) {
    SectorLayout layout;
    layout.start = disc.tracks[t].start;
    layout.sector_bytes = static_cast<int32_t>(test::kChdFrameBytes);
    layout.data_offset = 0;
    layout.data_bytes = static_cast<int32_t>(test::kRawCdSectorBytes);
    layout.length = disc.tracks[t].length / layout.sector_bytes * layout.data_bytes;
    layout.feed = disc.feed;
    ByteSource source = ByteSource::open_in_image("disc.chd", layout);
    Bytes got(expected[t].size() + 100);
    got.resize(source.read(got.data(), got.size()));
    EXPECT_FALSE(source.error()) << source.damage();
    Bytes want = expected[t];
    if (t > 0)  // CHD keeps audio big-endian
      for (size_t i = 0; i + 1 < want.size(); i += 2) std::swap(want[i], want[i + 1]);
    EXPECT_TRUE(got == want) << "track " << t + 1;
    EXPECT_EQ(disc.tracks[t].big_endian, t > 0);
  }
  const ChdCounts counts = disc.counts();
  EXPECT_EQ(counts.restored, f.data_sectors()) << "chdman strips the parity it can make again";
  EXPECT_EQ(counts.unpacked, counts.distinct);
  EXPECT_GT(counts.distinct, 0);
  EXPECT_LE(counts.distinct, counts.hunks);
}

// The table-driven CRC16 equals the bit-by-bit one on lengths around its
// eight-byte steps, on a whole hunk, and on the known check value.
TEST(Chd, Crc16EqualsTheBitByBitOne) {
  Bytes bytes(test::kChdHunkBytes + 13);
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (const size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{17},
                             size_t{100}, test::kChdHunkBytes, bytes.size()}) {
    const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    EXPECT_EQ(chd_crc16(part.data(), part.size()), test::crc16(part)) << count << " bytes";
  }
  const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(chd_crc16(check.data(), check.size()), 0x29B1);  // CRC-16/CCITT-FALSE's check value
}

// A batch over a disc of more movies than the hunk cache holds, on one
// worker and on two: each hunk is unpacked once, only those the directories
// and the converted files lie in (not those of a file passed over, past
// another's end), and the files are the same.
TEST(Chd, ABatchUnpacksTheHunksItsFilesNeedEachOnce) {
  test::TempDir dir;
  const Bytes movie = test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk");
  fs::create_directories(dir.path("files/MOVIE"));
  for (int i = 1; i <= 8; ++i) test::write_file(dir.path("files/MOVIE/M" + std::to_string(i) + ".CPK"), movie);
  // A sound read straight through, whose last run of sectors would reach far
  // into the file after it, which is no media: only its first bytes are read.
  std::vector<int16_t> pcm(32 * 3'900);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 3000 - 1500);
  test::AdxRecipe sound;
  sound.channels = 1;
  sound.data = test::encode_adx_groups(pcm, 1, 500, 22050);
  test::write_file(dir.path("files/MOVIE/M4.SE"), sound.build());
  test::write_file(dir.path("files/MOVIE/M4.ZZZ"), Bytes(200'000, 0x5A));
  test::write_file(dir.path("files/SE.ADX"), adx_file(3));
  const Bytes iso = test::make_iso(dir.path("files"));
  if (iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso)";
  test::HandChd chd;
  chd.tracks = {{"MODE1_RAW", test::raw_sectors(iso, test::RawForm::Mode1), 2352, 0},
                {"AUDIO", test::cd_audio(40, 3), 2352, 0}};
  test::write_file(dir.path("many.chd"), chd.build());
  ASSERT_GT(8 * movie.size() / test::kChdHunkBytes, 96u) << "more movie hunks than the cache keeps";

  std::map<std::string, Bytes> first_files;
  for (const int32_t workers : {1, 2}) {
    SCOPED_TRACE(workers);
    const std::string out = dir.path("out" + std::to_string(workers));
    const BatchPlan plan = plan_batch({dir.path("many.chd")}, out);
    ASSERT_EQ(plan.items.size(), 11u);
    Console quiet = Console::quiet();
    EXPECT_EQ(run_batch(plan, BatchSettings{0, workers}, quiet), 0) << quiet.kept;
    // The hunks of the directories (ahead of every file) and of the items.
    std::set<int64_t> needed;
    int64_t files_start = plan.items[0].layout.start;
    for (const BatchItem& item : plan.items) files_start = std::min(files_start, item.layout.start);
    for (int64_t h = 0; h * static_cast<int64_t>(test::kChdHunkBytes) < files_start; ++h) needed.insert(h);
    for (const BatchItem& item : plan.items)
      for (int64_t at = item.layout.start; at < item.layout.start + item.layout.span(); at += test::kChdFrameBytes)
        needed.insert(at / static_cast<int64_t>(test::kChdHunkBytes));
    const ImageFeedCounts counts = plan.items[0].layout.feed->counts();
    EXPECT_EQ(counts.unpacked, counts.distinct);
    EXPECT_LE(counts.distinct, static_cast<int64_t>(needed.size()));
    EXPECT_LT(counts.distinct, counts.pieces);
    const auto files = tree(out + "/many");
    EXPECT_EQ(files.size(), 11u);
    if (first_files.empty()) first_files = files;
    EXPECT_TRUE(files == first_files) << "the outputs differ between one worker and two";
  }
}

// The parity made again for sectors chdman stripped equals the plain
// word-by-word computation, on sectors of varied bytes.
TEST(Chd, SectorParityEqualsThePlainOne) {
  uint32_t seed = 777;
  for (int32_t n = 0; n < 20; ++n) {
    Bytes sector(test::kRawCdSectorBytes);
    for (uint8_t& b : sector) {
      seed = seed * 1103515245 + 12345;
      b = static_cast<uint8_t>(seed >> 16);
    }
    if (n == 1) std::fill(sector.begin(), sector.end(), 0xFF);
    Bytes want = sector;
    test::reference_ecc(want.data());
    make_ecc(sector.data());
    EXPECT_TRUE(sector == want) << "sector " << n;
  }
}

// Hand-laid images: the CHD of the one-file-per-track set.
test::HandChd hand_chd(const ChdFixture& f) {
  test::HandChd chd;
  // Track 2's pregap (in no output file) silent: hunks of zeros to copy.
  chd.tracks = {{"MODE1_RAW", f.mode1, 2352, 0},
                {"AUDIO", concat({Bytes(f.pregap_a.size(), 0), f.audio_a}), 2352, 30},
                {"AUDIO", concat({f.pregap_b, f.audio_b}), 2352, 11}};
  return chd;
}

struct HandCase {
  const char* name;
  std::function<void(test::HandChd&)> shape;
};

const HandCase kHandForms[] = {
    {"cdzs", [](test::HandChd&) {}},
    {"cdzs_cdzl_stored_and_copies",
     [](test::HandChd& chd) {
       const Bytes frames = chd.frames();
       const size_t hunks = frames.size() / test::kChdHunkBytes;
       chd.forms.assign(hunks, test::HunkForm::Zstd);
       chd.forms[0] = test::HunkForm::Deflate;
       chd.forms[1] = test::HunkForm::Stored;
       size_t zero_hunks = 0;  // the second silent hunk a copy of the first, the third of the second
       for (size_t n = 0; n < hunks; ++n) {
         const auto at = frames.begin() + static_cast<std::ptrdiff_t>(n * test::kChdHunkBytes);
         if (std::all_of(at, at + test::kChdHunkBytes, [](uint8_t b) { return b == 0; }) && zero_hunks++ > 0)
           chd.forms[n] = test::HunkForm::Copy;
       }
       ASSERT_GE(zero_hunks, 3u);
       chd.map_first = false;
     }},
    {"uncompressed", [](test::HandChd& chd) { chd.uncompressed = true; }},
};

TEST(Chd, HandLaidFormsGiveTheFilesOfTheBinCueSet) {
  ChdFixture f;
  if (f.iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso)";
  const std::string cue = kSets[0].write(f);
  const auto from_cue = run_kestrel({"--out", f.dir.path("cue"), cue});
  ASSERT_EQ(from_cue.status, 0) << from_cue.out;
  const auto want = tree(f.dir.path("cue/Game"));
  for (const HandCase& form : kHandForms) {
    test::HandChd chd = hand_chd(f);
    form.shape(chd);
    test::write_file(f.dir.path("hand.chd"), chd.build());
    fs::remove_all(f.dir.path("out"));
    const auto r = run_kestrel({"--out", f.dir.path("out"), f.dir.path("hand.chd")});
    EXPECT_EQ(r.status, 0) << form.name << "\n" << r.out;
    EXPECT_TRUE(tree(f.dir.path("out/hand")) == want) << form.name << "\n" << r.out;
  }
}

// Which hunks hold a file of the disc, from its layout.
size_t first_hunk_of(const std::string& chd, const std::string& path) {
  DiscImage image;
  std::string refusal;
  EXPECT_TRUE(read_disc_image(chd.c_str(), image, refusal)) << refusal;
  for (const DiscFile& file : image.files) {
    std::string joined;
    for (const std::string& part : file.path) joined += (joined.empty() ? "" : "/") + part;
    if (joined == path) return static_cast<size_t>(file.layout.start) / test::kChdHunkBytes;
  }
  ADD_FAILURE() << path << " not on the disc";
  return 0;
}

struct DamageCase {
  const char* name;
  // Damages the image; returns the files expected to fail.
  std::function<std::vector<std::string>(test::HandChd&, Bytes&, size_t movie_hunk)> damage;
  const char* line_part;
};

const DamageCase kDamage[] = {
    {"hunk_flipped",
     [](test::HandChd& chd, Bytes& file, size_t hunk) {
       file[chd.hunk_offset(hunk + 2) + chd.hunk_length(hunk + 2) / 2] ^= 0x5A;
       return std::vector<std::string>{"MOVIE/OPENING.CPK"};
     },
     "the CHD image is damaged at hunk"},
    {"stored_hunk_flipped",  // only the CRC16 tells
     [](test::HandChd& chd, Bytes& file, size_t hunk) {
       chd.forms.assign(hunk + 3, test::HunkForm::Zstd);
       chd.forms[hunk + 2] = test::HunkForm::Stored;
       file = chd.build();
       file[chd.hunk_offset(hunk + 2) + 1000] ^= 0x01;
       return std::vector<std::string>{"MOVIE/OPENING.CPK"};
     },
     "its CRC16 does not match"},
    {"map_lies_about_a_codec",
     [](test::HandChd& chd, Bytes& file, size_t hunk) {
       chd.mislabelled = {hunk + 1};
       file = chd.build();
       return std::vector<std::string>{"MOVIE/OPENING.CPK"};
     },
     "its bytes do not unpack"},
    {"hunk_cut_short_by_the_end_of_the_file",
     [](test::HandChd& chd, Bytes& file, size_t) {
       const size_t last = (chd.frames().size() / test::kChdHunkBytes) - 1;
       file.resize(chd.hunk_offset(last) + chd.hunk_length(last) / 2);
       return std::vector<std::string>{"Track 03"};
     },
     "lies past the end of the file"},
    {"metadata_claims_frames_the_file_does_not_hold",
     [](test::HandChd& chd, Bytes& file, size_t) {
       chd.dropped_hunks = 2;
       file = chd.build();
       return std::vector<std::string>{"track 3: the CHD image holds"};
     },
     "of its 23 frames"},
};

TEST(Chd, DamageEndsTheFilesThatReadItEachInOneLine) {
  ChdFixture f;
  if (f.iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso)";
  test::HandChd clean = hand_chd(f);
  test::write_file(f.dir.path("clean.chd"), clean.build());
  const size_t movie_hunk = first_hunk_of(f.dir.path("clean.chd"), "MOVIE/OPENING.CPK");
  for (const DamageCase& c : kDamage) {
    test::HandChd chd = hand_chd(f);
    Bytes file = chd.build();
    const std::vector<std::string> failing = c.damage(chd, file, movie_hunk);
    test::write_file(f.dir.path("bad.chd"), file);
    fs::remove_all(f.dir.path("out"));
    const auto r = run_kestrel({"--out", f.dir.path("out"), f.dir.path("bad.chd")}, 60);
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    for (const std::string& name : failing) {
      const size_t at = r.out.find(name);
      ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.out;
      const size_t end = r.out.find('\n', at);
      EXPECT_NE(r.out.substr(at, end - at).find(c.line_part), std::string::npos) << c.name << "\n" << r.out;
    }
    // The rest of the disc goes on.
    EXPECT_TRUE(fs::exists(f.dir.path("out/bad/SOUND/BGM.wav"))) << c.name << "\n" << r.out;
    EXPECT_TRUE(fs::exists(f.dir.path("out/bad/Track 02.wav"))) << c.name << "\n" << r.out;
    for (const auto& entry : fs::recursive_directory_iterator(f.dir.path("out")))
      EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
}

// Damage that leaves no disc to read: refused in one line.
TEST(Chd, ChdmanImagesWithoutTheirMapAreRefusedInOneLine) {
  ChdFixture f;
  SKIP_WITHOUT_TOOLS(f);
  ASSERT_TRUE(test::chdman_createcd(kSets[0].write(f), f.dir.path("disc.chd")));
  const Bytes whole = test::read_file(f.dir.path("disc.chd"));
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
  Bytes map_flipped = whole;
  size_t map_at = 0;  // chdman's map lies past the hunks
  for (size_t i = 40; i < 48; ++i) map_at = map_at << 8 | whole[i];
  ASSERT_GT(map_at + 20, 200u);
  map_flipped[map_at + 18] ^= 0x10;
  for (const Bytes& bad : {cut, map_flipped}) {
    test::write_file(f.dir.path("bad.chd"), bad);
    const auto r = run_kestrel({f.dir.path("bad.chd")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(f.dir.path("bad.chd") + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("map"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("0 converted, 1 failed, 0 skipped\n")) << r.out;
  }
}

TEST(Chd, FormsNotReadAreRefusedInOneLine) {
  test::TempDir dir;
  struct Case {
    Bytes bytes;
    const char* part;
  };
  const Case cases[] = {
      {test::chd_header(4, "", 19584, 2448, false), "version 4, which is not read"},
      {test::chd_header(5, "cdlz", 19584, 2448, true), "needs its parent CHD (SHA-1 ab0000"},
      {test::chd_header(5, "zlib", 4096, 512, false), "holds no CD"},
      {test::chd_header(5, "avhu", 19584, 2448, false), "compressed with \"avhu\", which is not read"},
      {Bytes{'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D', 0, 0, 0, 124, 0, 0, 0, 5}, "header is cut short"},
      {test::chd_header(5, "", 19584, 2448, false), "holds no CD (no CD track list)"},
  };
  for (const Case& c : cases) {
    test::write_file(dir.path("game.chd"), c.bytes);
    DiscImage image;
    std::string refusal;
    EXPECT_FALSE(read_disc_image(dir.path("game.chd").c_str(), image, refusal));
    EXPECT_NE(refusal.find(c.part), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
  }
}

}  // namespace
}  // namespace kestrel
