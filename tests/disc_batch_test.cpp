// Whole discs in one command: a preservation set's BIN/CUE (the data track
// and each audio track in its own file), an ISO and a CCD/IMG set converted
// as a batch, each file read in place from the image into exactly the bytes
// of its single-file run, and the CD audio tracks into WAVE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/adx_writer.h"
#include "support/disc_writer.h"
#include "support/files.h"
#include "support/process.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::run_kestrel;

// The size of the WAVE header the program writes, 12 bytes of RIFF header, 24 of fmt chunk and 8
// of data chunk header; the tests find the PCM right after it.
constexpr size_t kWaveHeader = 44;

// The sample movie is read from the source tree, so these tests depend on that file being present
// there.
Bytes sample_movie() { return test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"); }

// 2048 mono samples of (i*53)%4000-2000, between -2000 and 1999, encoded as ADX at 22050Hz.
// 2048/22050 is 0.0929 s, shown as 0.09sec in the list output.
Bytes adx_file() {
  std::vector<int16_t> pcm(32 * 64);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 53) % 4000 - 2000);
  test::AdxRecipe recipe;
  recipe.channels = 1;
  recipe.data = test::encode_adx_groups(pcm, 1, 500, 22050);
  return recipe.build();
}

// Copies count bytes starting at from; it does no bounds check, so callers keep from+count within
// b.
Bytes slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Swaps each pair of bytes, turning big-endian 16-bit samples into little-endian ones; an odd last
// byte is left in place.
Bytes swapped(Bytes b) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// A Saturn disc's files and, for comparison, what their single-file runs write.
struct DiscFixture {
  test::TempDir dir;
  Bytes iso;
  Bytes opening_avi;
  Bytes bgm_wav;

  // Lays out a small folder tree: a movie, an ADX and a text file that the batch has no conversion
  // for. It is turned into an ISO image, and the single-file conversions of the movie and the ADX
  // are run as the reference for every disc form.
  DiscFixture() {
    fs::create_directories(dir.path("files/MOVIE"));
    fs::create_directories(dir.path("files/SOUND"));
    test::write_file(dir.path("files/MOVIE/OPENING.CPK"), sample_movie());
    test::write_file(dir.path("files/SOUND/BGM.ADX"), adx_file());
    test::write_file(dir.path("files/ABS.TXT"), {'h', 'i'});
    iso = test::make_iso(dir.path("files"));
    // make_iso gives an empty image when xorriso is missing; the fixture stops here with empty
    // references, and SKIP_WITHOUT_XORRISO then skips the test.
    if (iso.empty()) return;
    const Bytes area = test::saturn_system_area("T-12345G", "V1.000", "KESTREL TEST DISC");
    std::copy(area.begin(), area.end(), iso.begin());
    // The references are written outside files/, so they are not part of the ISO built above.
    EXPECT_EQ(run_kestrel({dir.path("files/MOVIE/OPENING.CPK"), dir.path("opening.avi")}).status, 0);
    EXPECT_EQ(run_kestrel({dir.path("files/SOUND/BGM.ADX"), dir.path("bgm.wav")}).status, 0);
    opening_avi = test::read_file(dir.path("opening.avi"));
    bgm_wav = test::read_file(dir.path("bgm.wav"));
  }
};

#define SKIP_WITHOUT_XORRISO(fixture) \
  if ((fixture).iso.empty()) GTEST_SKIP() << "xorriso is not installed (Debian package xorriso); the disc images need it"

TEST(DiscBatch, PreservationSetBinCueWithAudioTracks) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  // The second argument of cd_audio varies the content; the pregap is laid in front of track 3
  // inside its file, and INDEX 01 at msf(10) marks where the track's own audio starts.
  const Bytes track2 = test::cd_audio(40, 2);
  const Bytes pregap = test::cd_audio(10, 9);  // INDEX 00: not part of track 3's audio
  const Bytes track3 = test::cd_audio(30, 3);
  test::write_file(f.dir.path("Game (Track 1).bin"), test::raw_sectors(f.iso, test::RawForm::Mode1));
  test::write_file(f.dir.path("Game (Track 2).bin"), track2);
  Bytes third = pregap;
  third.insert(third.end(), track3.begin(), track3.end());
  test::write_file(f.dir.path("Game (Track 3).bin"), third);
  std::string cue = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  cue += "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  cue += "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " +
         test::msf(10) + "\n";
  test::write_file(f.dir.path("Game.cue"), Bytes(cue.begin(), cue.end()));

  // A cue sheet alone converts the whole disc into a folder named after the sheet, beside it.
  const auto r = run_kestrel({f.dir.path("Game.cue")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(f.dir.path("Game.cue") + ": SEGA Saturn disc T-12345G V1.000 KESTREL TEST DISC\n"),
            std::string::npos)
      << r.out;
  // Four conversions are the movie, the ADX and two audio tracks; the one skipped file is ABS.TXT.
  EXPECT_TRUE(r.out.ends_with("4 converted, 0 failed, 1 skipped\n")) << r.out;
  EXPECT_EQ(test::read_file(f.dir.path("Game/MOVIE/OPENING.avi")), f.opening_avi);
  EXPECT_EQ(test::read_file(f.dir.path("Game/SOUND/BGM.wav")), f.bgm_wav);
  const Bytes wav2 = test::read_file(f.dir.path("Game/Track 02.wav"));
  const Bytes wav3 = test::read_file(f.dir.path("Game/Track 03.wav"));
  // Track 2 has no pregap, so its WAVE is the header followed by every byte of the track file.
  ASSERT_EQ(wav2.size(), kWaveHeader + track2.size());
  EXPECT_EQ(slice(wav2, kWaveHeader, track2.size()), track2);
  // Offsets 24 and 22 of the WAVE header hold the sample rate and channel count: CD audio is
  // 44100Hz stereo.
  EXPECT_EQ(test::le32_at(wav2, 24), 44100u);
  EXPECT_EQ(test::le16_at(wav2, 22), 2u);
  // Track 3's WAVE starts after its ten pregap sectors, so it holds exactly track3.
  EXPECT_EQ(slice(wav3, kWaveHeader, wav3.size() - kWaveHeader), track3);
}

TEST(DiscBatch, IsoAndCcdImgGiveTheSameFilesAndMotorolaAudioIsSwapped) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  test::write_file(f.dir.path("plain.iso"), f.iso);
  // CCD/IMG: the data track, then an audio track, in one image.
  Bytes img = test::raw_sectors(f.iso, test::RawForm::Mode1);
  // Counted before the audio is appended, so data_sectors is also the first sector of the audio
  // track in the image.
  const size_t data_sectors = img.size() / test::kRawCdSectorBytes;
  const Bytes audio = test::cd_audio(20, 5);
  img.insert(img.end(), audio.begin(), audio.end());
  test::write_file(f.dir.path("set.img"), img);
  // The sheet's second entry starts the audio at data_sectors, where the audio bytes were
  // appended.
  const std::string ccd = test::ccd_sheet({{1, -1, 0}, {0, -1, static_cast<int64_t>(data_sectors)}});
  test::write_file(f.dir.path("set.ccd"), Bytes(ccd.begin(), ccd.end()));
  // One file for all with big-endian audio.
  test::write_file(f.dir.path("be.bin"), img);
  // The MOTOROLA file type marks the sheet's audio as big-endian; the expected WAVE holds the same
  // audio with each sample's bytes swapped.
  const std::string cue = "FILE \"be.bin\" MOTOROLA\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 01 " + test::msf(static_cast<int64_t>(data_sectors)) + "\n";
  test::write_file(f.dir.path("be.cue"), Bytes(cue.begin(), cue.end()));

  // With --out, each disc gets a folder inside out named after its image file without the
  // extension.
  const auto r = run_kestrel({"--out", f.dir.path("out"), f.dir.path("plain.iso"), f.dir.path("set.ccd"),
                              f.dir.path("be.cue")});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* disc : {"plain", "set", "be"}) {
    EXPECT_EQ(test::read_file(f.dir.path("out/") + disc + "/MOVIE/OPENING.avi"), f.opening_avi) << disc;
    EXPECT_EQ(test::read_file(f.dir.path("out/") + disc + "/SOUND/BGM.wav"), f.bgm_wav) << disc;
  }
  EXPECT_EQ(slice(test::read_file(f.dir.path("out/set/Track 02.wav")), kWaveHeader, audio.size()), audio);
  EXPECT_EQ(slice(test::read_file(f.dir.path("out/be/Track 02.wav")), kWaveHeader, audio.size()), swapped(audio));
  // The plain ISO holds only the data track, so its folder has no track WAVE.
  EXPECT_FALSE(fs::exists(f.dir.path("out/plain/Track 02.wav")));
}

TEST(DiscBatch, ListNamesTheDiscAndRefusedFormsFailInOneLine) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  test::write_file(f.dir.path("GAME.iso"), f.iso);
  // A file that starts with the CHD magic bytes, padded to 256 bytes, so it is taken as a CHD
  // image and then refused for its version.
  Bytes chd = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
  chd.resize(256);
  test::write_file(f.dir.path("GAME.chd"), chd);
  // --list prints the disc line, each file's description and target path, and a summary, and
  // writes nothing: the GAME folder must not exist afterwards.
  auto r = run_kestrel({"--list", f.dir.path("GAME.iso")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, f.dir.path("GAME.iso") + ": SEGA Saturn disc T-12345G V1.000 KESTREL TEST DISC\n" +
                       f.dir.path("GAME.iso") + ": MOVIE/OPENING.CPK: SEGA Saturn Cinepak, 160x112(24), Stereo 16bits " +
                       "22050Hz, 15fps, 3.00sec -> " + f.dir.path("GAME/MOVIE/OPENING.avi") + "\n" +
                       f.dir.path("GAME.iso") + ": SOUND/BGM.ADX: CRI ADX, Monaural 4bits 22050Hz, 0.09sec -> " +
                       f.dir.path("GAME/SOUND/BGM.wav") + "\n2 to convert, 0 failing, 1 skipped\n");
  EXPECT_FALSE(fs::exists(f.dir.path("GAME")));

  // The refused CHD counts as one failed item, and the run exits with status 1.
  r = run_kestrel({f.dir.path("GAME.chd")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(f.dir.path("GAME.chd") + ": "), std::string::npos);
  EXPECT_NE(r.out.find("a CHD image of version 0, which is not read"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("0 converted, 1 failed, 0 skipped\n")) << r.out;
}

// The files below `folder`, each with its bytes, the names with "/".
std::vector<std::pair<std::string, Bytes>> tree_of(const std::string& folder) {
  // Sorting the path and byte pairs makes two trees compare equal whatever order the directory
  // walk returns them in; a missing folder gives an empty list.
  std::vector<std::pair<std::string, Bytes>> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.emplace_back(fs::relative(entry.path(), folder).generic_string(), test::read_file(entry.path()));
  std::sort(files.begin(), files.end());
  return files;
}

// The disc of the fixture with two audio tracks, as a BIN/CUE set and as the
// Alcohol and Nero images of it; named together with the MDS's own MDF.
struct ImageSets {
  // The data track, track 2, then track 3 with its ten-sector pregap in front of it; the same
  // bytes are laid out in all three image forms.
  Bytes track2 = test::cd_audio(40, 2);
  Bytes track3 = test::cd_audio(30, 3);
  Bytes pregap = test::cd_audio(10, 9);

  std::vector<std::string> write(const DiscFixture& f) const {
    const Bytes data = test::raw_sectors(f.iso, test::RawForm::Mode1);
    Bytes all = data;
    for (const Bytes* part : {&track2, &pregap, &track3}) all.insert(all.end(), part->begin(), part->end());
    test::write_file(f.dir.path("cue.bin"), all);
    // Whole 2352-byte sectors of data; track 2 starts there, track 3's INDEX 00 follows track 2's
    // 40 sectors and its INDEX 01 the 10 pregap sectors.
    const int64_t data_sectors = static_cast<int64_t>(data.size() / test::kRawCdSectorBytes);
    const std::string cue = "FILE \"cue.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 " + test::msf(data_sectors) + "\n  TRACK 03 AUDIO\n    INDEX 00 " +
                            test::msf(data_sectors + 40) + "\n    INDEX 01 " + test::msf(data_sectors + 50) + "\n";
    test::write_file(f.dir.path("cue.cue"), Bytes(cue.begin(), cue.end()));
    // A data sector size of 2048 takes the ISO's own sectors; any other size is given the raw
    // 2352-byte sectors, with track 3's pregap passed as its own part.
    const auto tracks = [&](size_t data_bytes, size_t audio_bytes) {
      const Bytes sectors = data_bytes == 2048 ? f.iso : data;
      return std::vector<test::ImageTrack>{
          {1, data_bytes, sectors, {}}, {0, audio_bytes, track2, {}}, {0, audio_bytes, track3, pregap}};
    };
    const test::MdsSet alcohol = test::mds_image(tracks(2448, 2448));
    test::write_file(f.dir.path("alcohol.mds"), alcohol.mds);
    test::write_file(f.dir.path("alcohol.mdf"), alcohol.mdf);
    test::write_file(f.dir.path("nero1.nrg"),
                     test::nrg_image(tracks(2352, 2352), test::NrgVersion::V1, test::NrgWriting::DiscAtOnce));
    test::write_file(f.dir.path("nero5.nrg"),
                     test::nrg_image(tracks(2048, 2448), test::NrgVersion::V2, test::NrgWriting::TrackAtOnce));
    // The MDF is named as well as its MDS, so the batch must treat the pair as one disc.
    return {f.dir.path("cue.cue"), f.dir.path("alcohol.mds"), f.dir.path("alcohol.mdf"), f.dir.path("nero1.nrg"),
            f.dir.path("nero5.nrg")};
  }
};

TEST(DiscBatch, AlcoholAndNeroImagesGiveTheFilesOfTheBinCue) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  std::vector<std::string> words = ImageSets{}.write(f);
  words.insert(words.begin(), {"--out", f.dir.path("out")});
  const auto r = run_kestrel(words);
  EXPECT_EQ(r.status, 0) << r.out;
  // Four discs (the cue, the MDS with its MDF and the two NRG files) each give the movie, the ADX
  // and two tracks, 16 in all, and each skips ABS.TXT, 4 in all.
  EXPECT_TRUE(r.out.ends_with("16 converted, 0 failed, 4 skipped\n")) << r.out;  // the MDF stands for its MDS
  for (const char* image : {"alcohol.mds", "nero1.nrg", "nero5.nrg"}) {
    EXPECT_NE(r.out.find(f.dir.path(image) + ": SEGA Saturn disc T-12345G V1.000 KESTREL TEST DISC\n"), std::string::npos)
        << r.out;
  }
  const auto from_cue = tree_of(f.dir.path("out/cue"));
  // The four outputs are OPENING.avi, BGM.wav, Track 02.wav and Track 03.wav.
  ASSERT_EQ(from_cue.size(), 4u);
  EXPECT_EQ(test::read_file(f.dir.path("out/cue/MOVIE/OPENING.avi")), f.opening_avi);
  EXPECT_EQ(test::read_file(f.dir.path("out/cue/SOUND/BGM.wav")), f.bgm_wav);
  // Track 3's WAVE holds its 30 sectors of audio and none of its pregap.
  EXPECT_EQ(slice(test::read_file(f.dir.path("out/cue/Track 03.wav")), kWaveHeader, 30 * test::kRawCdSectorBytes),
            test::cd_audio(30, 3));
  for (const char* image : {"alcohol", "nero1", "nero5"})
    EXPECT_TRUE(tree_of(f.dir.path("out/") + image) == from_cue) << image;
}

// A disc's item is named by its file's name on the disc, its output by the
// safe name; the header counts the bytes the image holds, not what a damaged
// directory claims.
TEST(DiscBatch, ItemsShowTheNameOnTheDiscAndCountWhatTheImageHolds) {
  test::TempDir dir;
  const Bytes movie = sample_movie();
  const Bytes adx = adx_file();
  const uint32_t movie_sector = 20;
  // The movie's length rounded up to whole 2048-byte sectors; the ADX is placed right after it.
  const auto movie_sectors = static_cast<uint32_t>((movie.size() + 2047) / 2048);
  const uint32_t adx_sector = movie_sector + movie_sectors;
  test::HandIso iso = test::HandIso::with_root(adx_sector + 2, 18, 2048);
  // The first two records are the root's own entry and its parent, named by the bytes 0 and 1.
  // CON.ADX uses a reserved device name. LONG.CPK claims 0xFFFFF000 bytes, far more than the image
  // holds.
  iso.put_records(18, {test::dir_record(18, 2048, 2, std::string(1, '\0')), test::dir_record(18, 2048, 2, std::string(1, '\1')),
                       test::dir_record(adx_sector, static_cast<uint32_t>(adx.size()), 0, "CON.ADX;1"),
                       test::dir_record(movie_sector, 0xFFFFF000u, 0, "LONG.CPK;1")});
  iso.put(size_t{movie_sector} * 2048, movie);
  iso.put(size_t{adx_sector} * 2048, adx);
  test::write_file(dir.path("hand.iso"), iso.bytes);
  const auto r = run_kestrel({"--list", dir.path("hand.iso")});
  // The list line shows the name as it is on the disc, but the output path uses the safe name
  // CON_.wav.
  EXPECT_NE(r.out.find(dir.path("hand.iso") + ": CON.ADX: CRI ADX, Monaural 4bits 22050Hz, 0.09sec -> " +
                       dir.path("hand/CON_.wav") + "\n"),
            std::string::npos)
      << r.out;
  const auto run = run_kestrel({dir.path("hand.iso")});
  // LONG.CPK can hold only the bytes from its first sector to the end of the image, so the
  // expected total is that span plus the ADX's size, printed in millions of bytes with two
  // decimals.
  const double held = static_cast<double>(iso.bytes.size() - size_t{movie_sector} * 2048 + adx.size()) / 1e6;
  char header[64];
  std::snprintf(header, sizeof header, "2 files to convert (%.2f MB)", held);
  EXPECT_NE(run.out.find(header), std::string::npos) << header << "\n" << run.out;
  EXPECT_NE(run.out.find(dir.path("hand.iso") + ": CON.ADX -> " + dir.path("hand/CON_.wav") + "\n"), std::string::npos)
      << run.out;
  // The cut-short movie is reported with a line rather than failing the run.
  EXPECT_NE(run.out.find("LONG.CPK: cut short by the end of the image"), std::string::npos) << run.out;
}

// Images cut anywhere, and images with damaged bytes in their volume and
// directory sectors: each run ends in its lines, converting what the image
// holds and reporting the rest, with no crash, hang or partial output.
TEST(DiscBatch, SweepOfCutAndDamagedImages) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  const Bytes bin = test::raw_sectors(f.iso, test::RawForm::Mode1);
  const std::string cue = "FILE \"GAME.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  test::write_file(f.dir.path("GAME.cue"), Bytes(cue.begin(), cue.end()));
  std::vector<Bytes> images;
  // Cuts at no bytes, inside the first sector, inside sector 16 where the volume descriptor lies,
  // exactly at the end of sector 16, inside a later sector, halfway and one byte short of the end.
  for (size_t cut : {size_t{0}, size_t{100}, 16 * test::kRawCdSectorBytes + 50, 17 * test::kRawCdSectorBytes,
                     20 * test::kRawCdSectorBytes + 7, bin.size() / 2, bin.size() - 1})
    images.emplace_back(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(cut));
  // Bytes of the volume descriptor and of the first directory sectors set to
  // extremes: sizes, extents and lengths beyond anything the image holds.
  for (size_t sector = 16; sector < 24; ++sector) {
    for (size_t at : {size_t{0}, size_t{2}, size_t{10}, size_t{33}, size_t{80}, size_t{156}, size_t{160}}) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
        Bytes damaged = bin;
        // Each raw Mode1 sector starts with 16 bytes of sync and header, so this is byte at of
        // sector's 2048 user bytes; positions past a short image are left as they are.
        const size_t where = sector * test::kRawCdSectorBytes + 16 + at;
        if (where < damaged.size()) damaged[where] = value;
        images.push_back(std::move(damaged));
      }
    }
  }
  for (size_t i = 0; i < images.size(); ++i) {
    test::write_file(f.dir.path("GAME.bin"), images[i]);
    // The output folder is removed before each run, so .part files can only come from the current
    // image.
    fs::remove_all(f.dir.path("GAME"));
    // Runs under a time limit given as the second argument, so a loop in a damaged directory shows
    // as timed_out rather than a hung test.
    const auto r = run_kestrel({f.dir.path("GAME.cue")}, 60);
    ASSERT_FALSE(r.timed_out) << "image " << i;
    EXPECT_EQ(r.signal, 0) << "image " << i;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "image " << i << r.out;
    // A damaged image may create nothing; where a folder exists, no file in it may still carry the
    // .part ending of an unfinished output.
    if (!fs::exists(f.dir.path("GAME"))) continue;
    for (const auto& entry : fs::recursive_directory_iterator(f.dir.path("GAME"))) {
      EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
  }
}

// Reads four bytes as a big-endian unsigned value; the caller keeps at+4 within b.
uint32_t be32_at(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// One damaged image run as a batch: it ends in its lines, with no crash, hang
// or partial output.
void expect_clean_run(const DiscFixture& f, const std::string& image, const std::string& label) {
  // Clears the previous run's outputs so the .part check sees only this run's files.
  fs::remove_all(f.dir.path("out"));
  const auto r = run_kestrel({"--out", f.dir.path("out"), image}, 60);
  ASSERT_FALSE(r.timed_out) << label;
  EXPECT_EQ(r.signal, 0) << label;
  EXPECT_TRUE(r.status == 0 || r.status == 1) << label << r.out;
  // The summary line must be printed even when the image is refused, showing that the batch ran to
  // its end.
  EXPECT_NE(r.out.find(" converted, "), std::string::npos) << label << r.out;
  if (!fs::exists(f.dir.path("out"))) return;
  for (const auto& entry : fs::recursive_directory_iterator(f.dir.path("out")))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << label << entry.path();
}

// Alcohol and Nero images cut anywhere, and with the fields of their tables
// set to extremes: offsets, counts, sizes, modes and positions past anything
// the files hold.
TEST(DiscBatch, SweepOfCutAndDamagedAlcoholAndNeroImages) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  ImageSets sets;
  sets.write(f);
  const Bytes mds = test::read_file(f.dir.path("alcohol.mds"));
  const Bytes mdf = test::read_file(f.dir.path("alcohol.mdf"));
  const std::string mds_name = f.dir.path("alcohol.mds");
  const std::string mdf_name = f.dir.path("alcohol.mdf");
  // Overwrites four bytes (fewer at the end of the file) with 0x00 and then with 0xFF at each
  // field offset, skipping offsets past the end, and hands each damaged copy with a label to run.
  const auto with_extremes = [](const Bytes& whole, const std::vector<size_t>& fields, auto&& run) {
    for (const size_t at : fields) {
      for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
        if (at >= whole.size()) continue;
        Bytes damaged = whole;
        for (size_t i = at; i < std::min(at + 4, damaged.size()); ++i) damaged[i] = value;
        run(damaged, "byte " + std::to_string(at) + " = " + std::to_string(value));
      }
    }
  };

  // Header offsets of the MDS; each of tracks 1 and 3 adds the listed offsets inside its track
  // block.
  std::vector<size_t> mds_fields = {16, 20, 80, 88, 92, 98, 108};
  for (const size_t track : {size_t{1}, size_t{3}}) {
    const size_t block = test::kMdsFirstTrackBlock + (track - 1) * test::kMdsTrackBlockBytes;
    for (const size_t field : {0u, 4u, 12u, 16u, 36u, 40u, 44u, 48u, 52u}) mds_fields.push_back(block + field);
  }
  mds_fields.push_back(mds.size() - 16);  // the footer's name offset, with the name behind it
  with_extremes(mds, mds_fields, [&](const Bytes& damaged, const std::string& what) {
    test::write_file(mds_name, damaged);
    expect_clean_run(f, mds_name, "MDS " + what);
  });
  // The undamaged MDS is restored before cutting it, and again before the MDF is cut, so each
  // sweep changes one file only.
  test::write_file(mds_name, mds);
  for (const size_t cut : {size_t{0}, size_t{17}, size_t{100}, size_t{300}, mds.size() - 3}) {
    test::write_file(mds_name, Bytes(mds.begin(), mds.begin() + static_cast<std::ptrdiff_t>(cut)));
    expect_clean_run(f, mds_name, "MDS cut at " + std::to_string(cut));
  }
  test::write_file(mds_name, mds);
  // Cuts inside the data track after the sixteenth 2448-byte sector, halfway and one byte short of
  // the end.
  for (const size_t cut : {size_t{0}, 16 * size_t{2448} + 20, mdf.size() / 2, mdf.size() - 1}) {
    test::write_file(mdf_name, Bytes(mdf.begin(), mdf.begin() + static_cast<std::ptrdiff_t>(cut)));
    expect_clean_run(f, mds_name, "MDF cut at " + std::to_string(cut));
  }

  for (const char* nero : {"nero1.nrg", "nero5.nrg"}) {
    const std::string name = f.dir.path(nero);
    const Bytes nrg = test::read_file(name);
    const bool v2 = std::string(nero) == "nero5.nrg";
    // A V2 file ends with the mark and an 8-byte offset, a V1 file with the mark and a 4-byte
    // offset, so the mark starts 12 or 8 bytes before the end.
    const size_t mark = nrg.size() - (v2 ? 12 : 8);  // "NERO" or "NER5", then the table's offset
    // The last four bytes are the low half of the table's offset in either version.
    const size_t first = be32_at(nrg, nrg.size() - 4);
    std::vector<size_t> fields = {mark, mark + 4, nrg.size() - 4};
    // Walks the chunk table from its offset: each chunk is a 4-byte id and a 4-byte big-endian
    // size followed by size bytes, and the walk stops once a header would reach the mark.
    for (size_t at = first; at + 8 <= mark;) {  // every chunk's size, and the track table's words
      const std::string id(nrg.begin() + static_cast<std::ptrdiff_t>(at), nrg.begin() + static_cast<std::ptrdiff_t>(at + 4));
      const size_t size = be32_at(nrg, at + 4);
      fields.push_back(at + 4);
      // For the track table chunks, every eighth byte after the first eight of the body is damaged
      // too, up to 104 bytes in.
      if (id == "DAOI" || id == "DAOX" || id == "ETNF" || id == "ETN2")
        for (size_t k = 8; k < std::min<size_t>(size, 104); k += 8) fields.push_back(at + 8 + k);
      at += 8 + size;
    }
    with_extremes(nrg, fields, [&](const Bytes& damaged, const std::string& what) {
      test::write_file(name, damaged);
      expect_clean_run(f, name, std::string(nero) + " " + what);
    });
    // first cuts the file just before its chunk table, so the table and the mark are both gone.
    for (const size_t cut : {size_t{0}, size_t{100}, first, nrg.size() / 2, nrg.size() - 1}) {
      test::write_file(name, Bytes(nrg.begin(), nrg.begin() + static_cast<std::ptrdiff_t>(cut)));
      expect_clean_run(f, name, std::string(nero) + " cut at " + std::to_string(cut));
    }
  }
}

}  // namespace
}  // namespace kestrel
