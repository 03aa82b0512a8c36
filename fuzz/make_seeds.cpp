// Writes the seed corpora of the fuzz targets, built with the test fixture
// writers: make_seeds <folder> fills <folder>/film, sound, sound_only,
// xa_decoder, adx, disc, forms and cinepak with small, valid inputs that reach
// every branch of the readers.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/adx_writer.h"
#include "support/avi_fixture.h"
#include "support/chd_writer.h"
#include "support/raw_avi.h"
#include "support/cinepak_frames.h"
#include "support/disc_writer.h"
#include "support/film_forms.h"
#include "support/film_writer.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace {

using kestrel::test::AdxRecipe;
using kestrel::test::Bytes;
using kestrel::test::FilmRecipe;
using kestrel::test::WaveRecipe;
using kestrel::test::XaAiffRecipe;

std::vector<int16_t> sine(size_t samples, double step) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(12000.0 * std::sin(step * static_cast<double>(i)));
  return pcm;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

Bytes with_control(uint8_t control, const Bytes& file) {
  Bytes b{control};
  b.insert(b.end(), file.begin(), file.end());
  return b;
}

FilmRecipe movie(uint8_t channels, uint8_t bits, uint16_t rate) {
  FilmRecipe m;
  m.channels = channels;
  m.bits = bits;
  m.rate = rate;
  const size_t chunk = channels == 0 ? 0 : static_cast<size_t>(channels) * bits / 8 * 100;
  for (int i = 0; i < 3; ++i) {
    if (chunk != 0) m.sound(pattern(chunk, static_cast<uint8_t>(i)));
    m.video(kestrel::test::test_frame(40, static_cast<uint8_t>(i)), 25, i != 1);
  }
  return m;
}

XaAiffRecipe xa_aiff(int channels, size_t frames) {
  XaAiffRecipe a;
  a.channels = static_cast<uint16_t>(channels);
  a.blocks = kestrel::test::encode_xa_blocks(sine(frames * static_cast<size_t>(channels), 0.05), channels);
  return a;
}

// CRI ADX of both header versions (the first with a loop), an end mark behind
// the groups.
AdxRecipe adx(int channels, size_t frames, uint8_t version) {
  AdxRecipe a;
  a.channels = static_cast<uint8_t>(channels);
  a.version = version;
  a.loop_flag = version == 3 ? 1 : 0;
  a.loop_start = 32;
  a.loop_end = static_cast<uint32_t>(frames / 2);
  a.data = kestrel::test::encode_adx_groups(sine(frames * static_cast<size_t>(channels), 0.05), channels, a.cutoff,
                                            a.rate);
  const Bytes end = kestrel::test::adx_end_group(channels);
  a.data.insert(a.data.end(), end.begin(), end.end());
  return a;
}

// A movie whose sound chunks hold one ADX stream, the first chunk ending
// inside the header.
FilmRecipe adx_movie(int channels) {
  const Bytes sound = adx(channels, 2000, 4).build();
  FilmRecipe m;
  m.channels = static_cast<uint8_t>(channels);
  m.bits = 16;
  m.rate = 22050;
  m.compression = 2;
  const size_t cuts[] = {0, 30, 500, sound.size()};
  for (size_t i = 0; i < 3; ++i) {
    m.sound(Bytes(sound.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                  sound.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1])));
    m.video(kestrel::test::test_frame(40, static_cast<uint8_t>(i)), 25, i != 1);
  }
  return m;
}

std::vector<Bytes> film_seeds() {
  FilmRecipe unmarked = movie(0, 0, 0);
  unmarked.magic = "\0\0\0\0";
  FilmRecipe sized_by_frame = movie(1, 8, 8000);
  sized_by_frame.width = 65535;
  sized_by_frame.height = 65535;
  const Bytes silent = movie(0, 0, 0).build();
  std::vector<Bytes> seeds;
  for (uint8_t control = 0; control < 8; ++control) seeds.push_back(with_control(control, silent));
  seeds.push_back(with_control(0, movie(2, 16, 11025).build()));
  seeds.push_back(with_control(1, movie(2, 16, 22050).build()));
  seeds.push_back(with_control(0, movie(1, 16, 8000).build()));
  seeds.push_back(with_control(1, movie(2, 8, 11025).build()));
  seeds.push_back(with_control(0, unmarked.build()));
  seeds.push_back(with_control(0, sized_by_frame.build()));
  seeds.push_back(with_control(0, kestrel::test::movie_in_form(movie(2, 16, 8000).build(),
                                                                 kestrel::test::CinepakForm::SaturnLong)));
  seeds.push_back(with_control(0, kestrel::test::movie_in_form(sized_by_frame.build(),
                                                                 kestrel::test::CinepakForm::Standard)));
  seeds.push_back(with_control(0, xa_aiff(1, 100).build()));
  seeds.push_back(with_control(0, adx_movie(2).build()));
  seeds.push_back(with_control(1, adx_movie(1).build()));
  seeds.push_back(with_control(0, adx(2, 300, 3).build()));
  return seeds;
}

std::vector<Bytes> sound_seeds() {
  WaveRecipe stereo;
  stereo.data = pattern(4000, 1);
  WaveRecipe mono8;
  mono8.channels = 1;
  mono8.bits = 8;
  mono8.rate = 8000;
  mono8.fmt_size = 18;
  mono8.chunks.push_back({"LIST", pattern(7, 2)});
  mono8.data = pattern(1001, 3);
  WaveRecipe wide;
  wide.bits = 24;
  wide.data = pattern(600, 4);
  std::vector<Bytes> seeds;
  for (uint8_t control = 0; control < 8; ++control) {
    seeds.push_back(with_control(control, xa_aiff(control % 2 + 1, 5000).build()));
    seeds.push_back(with_control(control, stereo.build()));
  }
  seeds.push_back(with_control(1, mono8.build()));
  seeds.push_back(with_control(2, wide.build()));
  seeds.push_back(with_control(0, adx(2, 3000, 4).build()));
  seeds.push_back(with_control(5, adx(1, 3000, 3).build()));
  return seeds;
}

std::vector<Bytes> adx_seeds() {
  std::vector<Bytes> seeds;
  for (const int control : {0, 1, 7, 16, 48, 17, 51}) {
    seeds.push_back(with_control(static_cast<uint8_t>(control), adx(2, 1500, 4).build()));
    seeds.push_back(with_control(static_cast<uint8_t>(control), adx(1, 1500, 3).build()));
  }
  AdxRecipe short_count = adx(2, 600, 3);
  short_count.sample_frames = 333;
  seeds.push_back(with_control(48, short_count.build()));
  // A count of 0: the data or an end mark ends the sound, from a file and from movie chunks.
  AdxRecipe no_count = adx(2, 2000, 4);
  no_count.sample_frames = 0;
  seeds.push_back(with_control(16, no_count.build()));
  seeds.push_back(with_control(17, no_count.build()));
  // Long enough for the decoder's lanes, against the plain decoder (64) and in
  // the WAVE job from a file and from movie chunks: sound, and loud groups then silence, where the lanes' guessed
  // starts stay wrong.
  AdxRecipe loud_then_silent;
  loud_then_silent.channels = 1;
  loud_then_silent.data = pattern(40 * 18, 9);
  for (size_t at = 0; at < loud_then_silent.data.size(); at += 18) loud_then_silent.data[at] &= 0x7F;
  loud_then_silent.data.resize(400 * 18, 0);
  for (const int control : {64, 16, 17}) {
    seeds.push_back(with_control(static_cast<uint8_t>(control), adx(2, 6000, 4).build()));
    seeds.push_back(with_control(static_cast<uint8_t>(control), adx(1, 10000, 3).build()));
    seeds.push_back(with_control(static_cast<uint8_t>(control), loud_then_silent.build()));
  }
  return seeds;
}

std::vector<Bytes> sound_only_seeds() {
  XaAiffRecipe odd_comm = xa_aiff(2, 300);
  odd_comm.comm_size = 19;
  odd_comm.trailer = pattern(30, 5);
  return {xa_aiff(1, 5000).build(), xa_aiff(2, 2000).build(), odd_comm.build()};
}

std::vector<Bytes> xa_decoder_seeds() {
  Bytes seed(8, 0);
  const auto rate = kestrel::test::extended_bytes(11025.0);
  seed.insert(seed.end(), rate.begin(), rate.end());
  const Bytes blocks = kestrel::test::encode_xa_blocks(sine(4032, 0.3), 1);
  seed.insert(seed.end(), blocks.begin(), blocks.begin() + 3 * 128);
  // The same groups through the lanes, mono and stereo, with and without groups
  // decoded ahead.
  Bytes mono_lanes = seed;
  mono_lanes[0] = 2;
  mono_lanes[1] = 8;
  Bytes stereo_lanes = seed;
  stereo_lanes[0] = 3;
  stereo_lanes[1] = 0;
  return {seed, mono_lanes, stereo_lanes};
}

// Disc sectors from 16 on: a volume whose root holds files, a folder, an
// interleaved file and a file of two extents.
Bytes disc_sectors() {
  using kestrel::test::dir_record;
  kestrel::test::HandIso iso = kestrel::test::HandIso::with_root(22, 18, 2048);
  iso.put_records(18, {dir_record(18, 2048, 2, std::string(1, '\0')), dir_record(18, 2048, 2, std::string(1, '\1')),
                       dir_record(19, 2048, 2, "MOVIE"), dir_record(20, 100, 0, "A.TXT;1"),
                       dir_record(21, 4096, 0, "XA.STR;1", 1, 4), dir_record(21, 2048, 0x80, "BIG.BIN;1"),
                       dir_record(20, 10, 0, "BIG.BIN;1"), dir_record(20, 1, 0, "NOEXT.;1")});
  iso.put_records(19, {dir_record(19, 2048, 2, std::string(1, '\0')), dir_record(18, 2048, 2, std::string(1, '\1')),
                       dir_record(21, 3000, 0, "OPENING.CPK;1")});
  return Bytes(iso.bytes.begin() + 16 * 2048, iso.bytes.end());
}

// CHD images of a small disc (the volume above, raw Mode 1, then a short
// audio track): hand-laid cdzs with every kind of hunk, an uncompressed map,
// and chdman's default codecs (cdlz, cdzl, cdfl) where chdman is installed.
std::vector<Bytes> chd_seeds() {
  Bytes volume(16 * 2048, 0);
  const Bytes upper = disc_sectors();
  volume.insert(volume.end(), upper.begin(), upper.end());
  Bytes raw = kestrel::test::raw_sectors(volume, kestrel::test::RawForm::Mode1);
  kestrel::test::add_mode1_ecc(raw);
  const Bytes audio = kestrel::test::cd_audio(12, 3);
  kestrel::test::HandChd chd;
  chd.tracks = {{"MODE1_RAW", raw, 2352, 0}, {"AUDIO", audio, 2352, 0}};
  chd.forms = {kestrel::test::HunkForm::Deflate, kestrel::test::HunkForm::Stored};
  std::vector<Bytes> seeds = {chd.build()};
  chd.uncompressed = true;
  seeds.push_back(chd.build());
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrel-chd-seed";
  std::filesystem::create_directories(dir);
  const auto put = [&](const std::string& name, const Bytes& bytes) {
    std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  put("seed.bin", raw);
  put("seed2.bin", audio);
  const std::string cue = "FILE seed.bin BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                          "FILE seed2.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n";
  put("seed.cue", Bytes(cue.begin(), cue.end()));
  if (kestrel::test::chdman_createcd((dir / "seed.cue").string(), (dir / "seed.chd").string())) {
    std::FILE* f = std::fopen((dir / "seed.chd").string().c_str(), "rb");
    Bytes made(1 << 16);
    made.resize(f == nullptr ? 0 : std::fread(made.data(), 1, made.size(), f));
    if (f != nullptr) std::fclose(f);
    if (!made.empty()) seeds.push_back(made);
  }
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return seeds;
}

std::vector<Bytes> disc_seeds() {
  const std::string per_track =
      "REM GENRE Game\nFILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
      "FILE \"Game (Track 2).bin\" MOTOROLA\n  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 00 00:00:00\n"
      "    INDEX 01 00:02:00\n";
  const std::string for_all =
      "FILE disc.bin BINARY\r\n TRACK 01 MODE1/2048\r\n  INDEX 01 00:00:00\r\n  POSTGAP 00:02:00\r\n"
      " TRACK 02 AUDIO\r\n  PREGAP 00:01:00\r\n  INDEX 00 00:00:30\r\n  INDEX 01 00:00:32\r\n"
      " TRACK 03 MODE2/2352\r\n  INDEX 01 00:00:34\r\n TRACK 04 MODE2/2336\r\n  INDEX 01 00:00:35\r\n";
  const std::string ccd = kestrel::test::ccd_sheet({{1, -1, 0}, {0, 300, 450}, {2, 500, 600}});
  const Bytes sectors = disc_sectors();
  const auto with_way = [](uint8_t way, const std::string& text) {
    Bytes seed{way};
    seed.insert(seed.end(), text.begin(), text.end());
    return seed;
  };
  Bytes cue_over_sectors = with_way(3, for_all);
  cue_over_sectors.push_back(0);
  cue_over_sectors.insert(cue_over_sectors.end(), sectors.begin(), sectors.end());
  // Alcohol and Nero images of the volume and a short audio track; their
  // system area (16 zero sectors) is left out, as the target puts it back.
  using kestrel::test::ImageTrack;
  Bytes volume(16 * 2048, 0);
  volume.insert(volume.end(), sectors.begin(), sectors.end());
  const std::vector<ImageTrack> tracks = {{1, 2048, volume, {}}, {0, 2352, kestrel::test::cd_audio(1, 3), {}}};
  const kestrel::test::MdsSet alcohol = kestrel::test::mds_image(tracks);
  Bytes mds = {5, static_cast<uint8_t>(alcohol.mds.size()), static_cast<uint8_t>(alcohol.mds.size() >> 8)};
  mds.insert(mds.end(), alcohol.mds.begin(), alcohol.mds.end());
  mds.insert(mds.end(), alcohol.mdf.begin() + 16 * 2048, alcohol.mdf.end());
  std::vector<Bytes> seeds = {with_way(0, per_track), with_way(0, for_all), with_way(1, ccd), with_control(2, sectors),
                              cue_over_sectors,      with_control(4, sectors), mds};
  for (const auto version : {kestrel::test::NrgVersion::V1, kestrel::test::NrgVersion::V2}) {
    for (const auto writing : {kestrel::test::NrgWriting::DiscAtOnce, kestrel::test::NrgWriting::TrackAtOnce}) {
      const Bytes nrg = kestrel::test::nrg_image(tracks, version, writing);
      seeds.push_back(with_control(6, Bytes(nrg.begin() + 16 * 2048, nrg.end())));
    }
  }
  for (Bytes& chd : chd_seeds()) {
    chd.insert(chd.begin(), 7);
    seeds.push_back(std::move(chd));
  }
  return seeds;
}

// Cinepak frames behind a control byte (bits 0-1 the form, 2-4 the picture
// size), each after its 16-bit length: the hand-built movies in the Saturn
// forms and as standard frames, and the first frames of the sample movie.
std::vector<Bytes> cinepak_seeds() {
  using kestrel::test::CinepakForm;
  const auto with_lengths = [](uint8_t control, const std::vector<Bytes>& frames) {
    Bytes seed{control};
    for (const Bytes& frame : frames) {
      seed.push_back(static_cast<uint8_t>(frame.size() >> 8));
      seed.push_back(static_cast<uint8_t>(frame.size()));
      seed.insert(seed.end(), frame.begin(), frame.end());
    }
    return seed;
  };
  std::vector<Bytes> seeds;
  const CinepakForm forms[] = {CinepakForm::Saturn, CinepakForm::SaturnLong, CinepakForm::Standard};
  for (const auto& movie : {kestrel::test::every_chunk_kind(), kestrel::test::entries_never_sent()}) {
    for (uint8_t f = 0; f < 3; ++f) {
      std::vector<Bytes> frames;
      for (const auto& frame : movie.frames) frames.push_back(kestrel::test::frame_of_form(frame.build(), forms[f]));
      // Decided from the first frame, then told; sizes 24x20 and 22x18.
      seeds.push_back(with_lengths(static_cast<uint8_t>(f == 0 ? 0 : f + 1), frames));
      seeds.push_back(with_lengths(static_cast<uint8_t>(4 | f), frames));
    }
  }
  const FilmRecipe sample = kestrel::test::film_recipe_of(kestrel::test::read_file(KESTREL_SOURCE_DIR "/samples/sample.cpk"));
  std::vector<Bytes> frames;
  for (const auto& row : sample.rows) {
    if (row.info == -1) continue;
    frames.emplace_back(sample.data.begin() + row.offset, sample.data.begin() + row.offset + row.length);
    if (frames.size() == 3) break;
  }
  seeds.push_back(with_lengths(5 << 2, frames));
  return seeds;
}

// kestrel's own AVIs (frames held over several periods, with and without
// sound), each with the four command lines of the control byte, and -adx.
std::vector<Bytes> avi_seeds() {
  using kestrel::test::avi_of_film;
  using kestrel::test::small_movie;
  const Bytes with_sound = avi_of_film(small_movie(6, {25, 40, 50}, 4000));
  const Bytes silent = avi_of_film(small_movie(4, {25, 75}, 0));
  std::vector<Bytes> seeds;
  for (uint8_t way = 0; way < 4; ++way) seeds.push_back(with_control(static_cast<uint8_t>(way << 1), with_sound));
  seeds.push_back(with_control(1, with_sound));
  seeds.push_back(with_control(0, silent));
  // Uncompressed pictures, which the Cinepak encoder takes: alone, with the
  // new sound, and at the least rate (bit 3).
  const Bytes pictures = kestrel::test::uncompressed_avi(16, 16, 4, 8);
  for (const int control : {0, 2, 8, 10}) seeds.push_back(with_control(static_cast<uint8_t>(control), pictures));
  return seeds;
}

bool write_all(const std::filesystem::path& dir, const std::vector<Bytes>& seeds) {
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string name = (dir / ("seed" + std::to_string(i))).string();
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size();
    if (std::fclose(f) != 0 || !written) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_seeds <folder>\n", stderr);
    return 1;
  }
  const std::filesystem::path root = argv[1];
  const bool ok = write_all(root / "film", film_seeds()) && write_all(root / "sound", sound_seeds()) &&
                  write_all(root / "sound_only", sound_only_seeds()) &&
                  write_all(root / "xa_decoder", xa_decoder_seeds()) && write_all(root / "adx", adx_seeds()) &&
                  write_all(root / "disc", disc_seeds()) &&
                  write_all(root / "forms", kestrel::test::forms_fuzz_seeds()) &&
                  write_all(root / "cinepak", cinepak_seeds()) && write_all(root / "avi", avi_seeds());
  if (!ok) std::fputs("make_seeds: cannot write the seeds\n", stderr);
  return ok ? 0 : 1;
}
