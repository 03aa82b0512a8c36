// Whole discs in one command: a preservation set's BIN/CUE (the data track
// and each audio track in its own file), an ISO and a CCD/IMG set converted
// as a batch, each file read in place from the image into exactly the bytes
// of its single-file run, and the CD audio tracks into WAVE.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

constexpr size_t kWaveHeader = 44;

Bytes sample_movie() { return test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"); }

Bytes adx_file() {
  std::vector<int16_t> pcm(32 * 64);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 53) % 4000 - 2000);
  test::AdxSpec spec;
  spec.channels = 1;
  spec.data = test::encode_adx_groups(pcm, 1, 500, 22050);
  return spec.build();
}

Bytes slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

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

  DiscFixture() {
    fs::create_directories(dir.path("files/MOVIE"));
    fs::create_directories(dir.path("files/SOUND"));
    test::write_file(dir.path("files/MOVIE/OPENING.CPK"), sample_movie());
    test::write_file(dir.path("files/SOUND/BGM.ADX"), adx_file());
    test::write_file(dir.path("files/ABS.TXT"), {'h', 'i'});
    iso = test::make_iso(dir.path("files"));
    if (iso.empty()) return;
    const Bytes area = test::saturn_system_area("T-12345G", "V1.000", "KESTREL TEST DISC");
    std::copy(area.begin(), area.end(), iso.begin());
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

  const auto r = run_kestrel({f.dir.path("Game.cue")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(f.dir.path("Game.cue") + ": SEGA Saturn disc T-12345G V1.000 KESTREL TEST DISC\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("4 converted, 0 failed, 1 skipped\n")) << r.out;
  EXPECT_EQ(test::read_file(f.dir.path("Game/MOVIE/OPENING.avi")), f.opening_avi);
  EXPECT_EQ(test::read_file(f.dir.path("Game/SOUND/BGM.wav")), f.bgm_wav);
  const Bytes wav2 = test::read_file(f.dir.path("Game/Track 02.wav"));
  const Bytes wav3 = test::read_file(f.dir.path("Game/Track 03.wav"));
  ASSERT_EQ(wav2.size(), kWaveHeader + track2.size());
  EXPECT_EQ(slice(wav2, kWaveHeader, track2.size()), track2);
  EXPECT_EQ(test::le32_at(wav2, 24), 44100u);
  EXPECT_EQ(test::le16_at(wav2, 22), 2u);
  EXPECT_EQ(slice(wav3, kWaveHeader, wav3.size() - kWaveHeader), track3);
}

TEST(DiscBatch, IsoAndCcdImgGiveTheSameFilesAndMotorolaAudioIsSwapped) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  test::write_file(f.dir.path("plain.iso"), f.iso);
  // CCD/IMG: the data track, then an audio track, in one image.
  Bytes img = test::raw_sectors(f.iso, test::RawForm::Mode1);
  const size_t data_sectors = img.size() / test::kRawCdSectorBytes;
  const Bytes audio = test::cd_audio(20, 5);
  img.insert(img.end(), audio.begin(), audio.end());
  test::write_file(f.dir.path("set.img"), img);
  const std::string ccd = test::ccd_sheet({{1, -1, 0}, {0, -1, static_cast<int64_t>(data_sectors)}});
  test::write_file(f.dir.path("set.ccd"), Bytes(ccd.begin(), ccd.end()));
  // One file for all with big-endian audio.
  test::write_file(f.dir.path("be.bin"), img);
  const std::string cue = "FILE \"be.bin\" MOTOROLA\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                          "  TRACK 02 AUDIO\n    INDEX 01 " + test::msf(static_cast<int64_t>(data_sectors)) + "\n";
  test::write_file(f.dir.path("be.cue"), Bytes(cue.begin(), cue.end()));

  const auto r = run_kestrel({"--out", f.dir.path("out"), f.dir.path("plain.iso"), f.dir.path("set.ccd"),
                              f.dir.path("be.cue")});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* disc : {"plain", "set", "be"}) {
    EXPECT_EQ(test::read_file(f.dir.path("out/") + disc + "/MOVIE/OPENING.avi"), f.opening_avi) << disc;
    EXPECT_EQ(test::read_file(f.dir.path("out/") + disc + "/SOUND/BGM.wav"), f.bgm_wav) << disc;
  }
  EXPECT_EQ(slice(test::read_file(f.dir.path("out/set/Track 02.wav")), kWaveHeader, audio.size()), audio);
  EXPECT_EQ(slice(test::read_file(f.dir.path("out/be/Track 02.wav")), kWaveHeader, audio.size()), swapped(audio));
  EXPECT_FALSE(fs::exists(f.dir.path("out/plain/Track 02.wav")));
}

TEST(DiscBatch, ListNamesTheDiscAndRefusedFormsFailInOneLine) {
  DiscFixture f;
  SKIP_WITHOUT_XORRISO(f);
  test::write_file(f.dir.path("GAME.iso"), f.iso);
  Bytes chd = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
  chd.resize(256);
  test::write_file(f.dir.path("GAME.chd"), chd);
  auto r = run_kestrel({"--list", f.dir.path("GAME.iso")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, f.dir.path("GAME.iso") + ": SEGA Saturn disc T-12345G V1.000 KESTREL TEST DISC\n" +
                       f.dir.path("GAME.iso") + ": MOVIE/OPENING.CPK: SEGA Saturn Cinepak, 160x112(24), Stereo 16bits " +
                       "22050Hz, 15fps, 3.00sec -> " + f.dir.path("GAME/MOVIE/OPENING.avi") + "\n" +
                       f.dir.path("GAME.iso") + ": SOUND/BGM.ADX: CRI ADX, Monaural 4bits 22050Hz, 0.09sec -> " +
                       f.dir.path("GAME/SOUND/BGM.wav") + "\n2 to convert, 0 failing, 1 skipped\n");
  EXPECT_FALSE(fs::exists(f.dir.path("GAME")));

  r = run_kestrel({f.dir.path("GAME.chd")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(f.dir.path("GAME.chd") + ": "), std::string::npos);
  EXPECT_NE(r.out.find("chdman extractcd"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("0 converted, 1 failed, 0 skipped\n")) << r.out;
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
  for (size_t cut : {size_t{0}, size_t{100}, 16 * test::kRawCdSectorBytes + 50, 17 * test::kRawCdSectorBytes,
                     20 * test::kRawCdSectorBytes + 7, bin.size() / 2, bin.size() - 1})
    images.emplace_back(bin.begin(), bin.begin() + static_cast<std::ptrdiff_t>(cut));
  // Bytes of the volume descriptor and of the first directory sectors set to
  // extremes: sizes, extents and lengths beyond anything the image holds.
  for (size_t sector = 16; sector < 24; ++sector) {
    for (size_t at : {size_t{0}, size_t{2}, size_t{10}, size_t{33}, size_t{80}, size_t{156}, size_t{160}}) {
      for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
        Bytes damaged = bin;
        const size_t where = sector * test::kRawCdSectorBytes + 16 + at;
        if (where < damaged.size()) damaged[where] = value;
        images.push_back(std::move(damaged));
      }
    }
  }
  for (size_t i = 0; i < images.size(); ++i) {
    test::write_file(f.dir.path("GAME.bin"), images[i]);
    fs::remove_all(f.dir.path("GAME"));
    const auto r = run_kestrel({f.dir.path("GAME.cue")}, 60);
    ASSERT_FALSE(r.timed_out) << "image " << i;
    EXPECT_EQ(r.signal, 0) << "image " << i;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "image " << i << r.out;
    if (!fs::exists(f.dir.path("GAME"))) continue;
    for (const auto& entry : fs::recursive_directory_iterator(f.dir.path("GAME"))) {
      EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace kestrel
