// Damaged inputs, the way old discs, rips and hex editors deliver them: every
// prefix of the sample and test files (truncation) and header and table fields
// overwritten with boundary values one at a time (corruption). Whatever the
// damage, kestrel either converts, or ends with its failure status and a
// message; it never dies from a signal, never runs on, and never touches its
// inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/adx_writer.h"
#include "support/avi_fixture.h"
#include "support/avi_reader.h"
#include "support/files.h"
#include "support/film_writer.h"
#include "support/process.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;

// A run of a few small files takes milliseconds, even with the sanitizers.
constexpr int kRunSeconds = 5;

// MovieRgb and MoviePng decode the pictures: into an AVI (-rgb) and PNG files (--png).
enum class Job { Movie, MovieMsAdpcm, ExternalSound, SoundOnly, MovieRgb, MoviePng, AviToFilm };

std::string job_name(Job job) {
  switch (job) {
    case Job::Movie:
      return "movie";
    case Job::MovieMsAdpcm:
      return "movie -msadpcm";
    case Job::ExternalSound:
      return "external sound";
    case Job::AviToFilm:
      return "AVI into FILM";
    case Job::MovieRgb:
      return "movie -rgb";
    case Job::MoviePng:
      return "movie --png";
    default:
      return "sound only";
  }
}

// The last line of console text, without its line end; progress counts end
// in '\r' and a message follows whatever the line already holds.
std::string last_line(const std::string& text) {
  if (text.empty() || text.back() != '\n') return "";
  const std::string body = text.substr(0, text.size() - 1);
  const size_t end_of_previous = body.find_last_of('\n');
  return end_of_previous == std::string::npos ? body : body.substr(end_of_previous + 1);
}

bool sanitizer_report(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

// Runs one job on one damaged file and checks the promise; `what` names the
// damage in failure messages.
class DamageRunner {
 public:
  DamageRunner() : movie_(dir_.path("movie.cpk")), sound_(dir_.path("sound.in")), avi_(dir_.path("movie.avi")) {
    // In a sanitizer build the leak check at exit would double the cost of
    // each of these thousands of runs; the rest of the suite keeps it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = asan != nullptr ? asan : "";
    if (options.find("detect_leaks=0") == std::string::npos)
      setenv("ASAN_OPTIONS", (options.empty() ? "detect_leaks=0" : options + ":detect_leaks=0").c_str(), 1);
    // The movie beside a damaged external sound: silent, three short frames.
    test::FilmRecipe silent;
    for (int i = 0; i < 3; ++i) silent.video(test::test_frame(40, static_cast<uint8_t>(i)), 25);
    movie_bytes_ = silent.build();
    test::write_file(movie_, movie_bytes_);
  }

  void check(Job job, const Bytes& damaged, const std::string& what) {
    const bool damaged_is_movie = job != Job::ExternalSound && job != Job::SoundOnly;
    const std::string input = job == Job::AviToFilm ? avi_ : damaged_is_movie ? movie_ : sound_;
    test::write_file(input, damaged);
    const std::string output = dir_.path(job == Job::SoundOnly  ? "out.wav"
                                         : job == Job::MoviePng ? "frames"
                                         : job == Job::AviToFilm ? "out.cpk"
                                                                 : "out.avi");
    std::filesystem::remove_all(output);
    std::vector<std::string> words;
    if (job == Job::MovieMsAdpcm) words.push_back("-msadpcm");
    if (job == Job::MovieRgb) words.push_back("-rgb");
    if (job == Job::MoviePng) words.push_back("--png");
    if (job == Job::ExternalSound) words.push_back(movie_);
    words.insert(words.end(), {input, output});

    const test::ProcessResult r = test::run_kestrel(words, kRunSeconds);
    const std::string context = job_name(job) + ", " + what;
    ASSERT_FALSE(r.timed_out) << context << ": still running after " << kRunSeconds << " s";
    ASSERT_EQ(r.signal, 0) << context << ": ended by signal " << r.signal << "\n" << r.err;
    ASSERT_FALSE(sanitizer_report(r.err)) << context << "\n" << r.err;
    EXPECT_EQ(test::read_file(input), damaged) << context << ": the input was changed";
    if (job == Job::ExternalSound) {
      EXPECT_EQ(test::read_file(movie_), movie_bytes_) << context << ": the movie was changed";
    }
    if (job == Job::AviToFilm) {
      check_film(r, output, context);
    } else if (r.status == 0 && job == Job::MoviePng) {
      check_pictures(output, context);
    } else if (r.status == 0) {
      check_output(output, job == Job::SoundOnly, context);
    } else if (job == Job::SoundOnly && r.status == 255) {
      // The sound-only job: its banner, then one line saying what went wrong.
      const std::string line = last_line(r.err);
      EXPECT_TRUE(r.err.find('\n') < r.err.size() - 1 && line.size() > 8) << context << "\n" << r.err;
    } else {
      ASSERT_EQ(r.status, 1) << context << "\n" << r.out << r.err;
      const std::string line = last_line(r.out);
      EXPECT_TRUE(line.find("kestrel: ") != std::string::npos || line.find(": cannot open file.") != std::string::npos)
          << context << ": no message\n" << r.out;
      EXPECT_EQ(line.back(), '.') << context << "\n" << r.out;
    }
  }

 private:
  // A completed conversion is a whole RIFF file: its size field covers it.
  static void check_output(const std::string& path, bool wave, const std::string& context) {
    const Bytes out = test::read_file(path);
    ASSERT_GE(out.size(), 12u) << context;
    EXPECT_EQ(test::tag_at(out, 0), "RIFF") << context;
    // A movie whose damaged table keeps sound rows alone is a FILM of sound:
    // it becomes a WAVE.
    const std::string form = test::tag_at(out, 8);
    EXPECT_TRUE(form == (wave ? "WAVE" : "AVI ") || (!wave && form == "WAVE")) << context << ": " << form;
    EXPECT_EQ(test::le32_at(out, 4), out.size() - 8) << context;
  }

  // Completed PNG pictures: whole files behind the PNG signature, ending in IEND.
  static void check_pictures(const std::string& folder, const std::string& context) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const Bytes png = test::read_file(entry.path().string());
      ASSERT_GE(png.size(), 20u) << context;
      EXPECT_EQ(png[0], 0x89) << context;
      EXPECT_EQ(test::tag_at(png, 1), "PNG\r") << context;
      EXPECT_EQ(test::tag_at(png, png.size() - 8), "IEND") << context;
    }
  }

  // A FILM job: a whole FILM (its table inside the file), or one line and
  // nothing left in the folder but the inputs.
  void check_film(const test::ProcessResult& r, const std::string& output, const std::string& context) {
    if (r.status == 0) {
      const Bytes out = test::read_file(output);
      ASSERT_GE(out.size(), 64u) << context;
      EXPECT_EQ(test::tag_at(out, 0), "FILM") << context;
      const size_t header = size_t{out[4]} << 24 | size_t{out[5]} << 16 | size_t{out[6]} << 8 | out[7];
      EXPECT_LE(header, out.size()) << context;
      return;
    }
    ASSERT_EQ(r.status, 1) << context << "\n" << r.out << r.err;
    const std::string line = last_line(r.out);
    EXPECT_TRUE(line.find("kestrel: ") != std::string::npos) << context << ": no message\n" << r.out;
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.dir())) ++files;
    EXPECT_EQ(files, 2u) << context << ": a file was left behind";
  }

  test::TempDir dir_;
  std::string movie_;
  std::string sound_;
  std::string avi_;
  Bytes movie_bytes_;
};

// Every length up to `dense` (the headers), every 7th up to `sparse` (each
// offset within the 16-byte table rows and the 4-byte fields is met), then a
// spread to just short of the whole file.
std::vector<size_t> prefix_lengths(size_t size, size_t dense, size_t sparse) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n < size && n <= dense; ++n) lengths.push_back(n);
  for (size_t n = dense; n < size && n <= sparse; n += 7) lengths.push_back(n);
  for (double n = static_cast<double>(sparse) * 1.06; n < static_cast<double>(size); n *= 1.06)
    lengths.push_back(static_cast<size_t>(n));
  for (size_t back : {17u, 2u, 1u})
    if (size > back) lengths.push_back(size - back);
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

void sweep_prefixes(Job job, const Bytes& file, size_t dense, size_t sparse) {
  DamageRunner runner;
  for (const size_t n : prefix_lengths(file.size(), dense, sparse)) {
    runner.check(job, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)),
                 "first " + std::to_string(n) + " of " + std::to_string(file.size()) + " bytes");
    if (testing::Test::HasFatalFailure()) return;
  }
}

// A field of a header or table: where it is, how wide, in which byte order.
struct Field {
  std::string name;
  size_t at;
  int width;
  bool big_endian;
};

constexpr uint32_t kBoundaryValues[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 65535};

// The value's low bytes, as wide as the field: 0x80000000 in a 16-bit field is 0.
Bytes with_field(const Bytes& file, const Field& f, uint32_t value) {
  Bytes damaged = file;
  for (int i = 0; i < f.width; ++i) {
    const int shift = 8 * (f.big_endian ? f.width - 1 - i : i);
    damaged[f.at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> shift);
  }
  return damaged;
}

void sweep_fields(Job job, const Bytes& file, const std::vector<Field>& fields) {
  DamageRunner runner;
  for (const Field& f : fields) {
    std::vector<Bytes> tried;
    for (const uint32_t value : kBoundaryValues) {
      const Bytes damaged = with_field(file, f, value);
      if (damaged == file || std::find(tried.begin(), tried.end(), damaged) != tried.end()) continue;
      tried.push_back(damaged);
      char shown[16];
      std::snprintf(shown, sizeof shown, "0x%X", value);
      runner.check(job, damaged, f.name + " = " + shown);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// ---- the files ----

Bytes sample_movie() { return test::read_file(std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"); }

Bytes ramp(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29);
  return b;
}

// Sound chunks between the frames, a frame that is not a key frame.
Bytes movie_with_sound(uint8_t channels, uint8_t bits) {
  test::FilmRecipe m;
  m.channels = channels;
  m.bits = bits;
  m.rate = 8000;
  for (int i = 0; i < 4; ++i) {
    m.sound(ramp(static_cast<size_t>(channels) * bits / 8 * 20 + 1, static_cast<uint8_t>(i)));
    m.video(test::test_frame(48, static_cast<uint8_t>(i)), 30, i != 2);
  }
  return m.build();
}

std::vector<int16_t> sine(size_t samples) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(9000.0 * std::sin(0.07 * static_cast<double>(i)));
  return pcm;
}

Bytes xa_aiff(int channels) {
  test::XaAiffRecipe a;
  a.channels = static_cast<uint16_t>(channels);
  a.blocks = test::encode_xa_blocks(sine(4032 * 2), channels);
  return a.build();
}

Bytes wave_file() {
  test::WaveRecipe w;
  w.rate = 8000;
  w.chunks.push_back({"LIST", ramp(9, 3)});
  w.data = ramp(400, 5);
  return w.build();
}

// The first rows and the last one.
std::vector<Field> row_fields(const Bytes& movie) {
  std::vector<Field> fields;
  const size_t rows = (size_t{movie[60]} << 24 | size_t{movie[61]} << 16 | size_t{movie[62]} << 8 | movie[63]);
  for (const size_t row : {size_t{0}, size_t{1}, size_t{2}, rows - 1}) {
    const size_t at = 64 + 16 * row;
    const std::string name = "row " + std::to_string(row) + " ";
    fields.push_back({name + "offset", at, 4, true});
    fields.push_back({name + "length", at + 4, 4, true});
    fields.push_back({name + "info", at + 8, 4, true});
    fields.push_back({name + "duration", at + 12, 4, true});
  }
  return fields;
}

// CRI ADX, header version 4 with a loop (the data starts at 0x3E), an end mark
// after the groups.
Bytes adx_file(int channels) {
  test::AdxRecipe a;
  a.channels = static_cast<uint8_t>(channels);
  a.rate = 8000;
  a.loop_flag = 1;
  a.loop_start = 32;
  a.loop_end = 640;
  a.data = test::encode_adx_groups(sine(30 * 32 * static_cast<size_t>(channels)), channels, a.cutoff, a.rate);
  a.sample_frames = 30 * 32 - 5;
  const Bytes end = test::adx_end_group(channels);
  a.data.insert(a.data.end(), end.begin(), end.end());
  return a.build();
}

// A movie whose sound chunks hold ADX: the first chunk ends inside the
// header, the next ones inside groups.
Bytes movie_with_adx_sound() {
  const Bytes adx = adx_file(2);
  test::FilmRecipe m;
  m.channels = 2;
  m.bits = 16;
  m.rate = 8000;
  m.compression = 2;
  const size_t cuts[] = {0, 40, 300, 1000, adx.size()};
  for (int i = 0; i < 4; ++i) {
    m.sound(Bytes(adx.begin() + static_cast<std::ptrdiff_t>(cuts[i]), adx.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1])));
    m.video(test::test_frame(48, static_cast<uint8_t>(i)), 30, i != 2);
  }
  return m.build();
}

std::vector<Field> film_fields(const Bytes& movie) {
  std::vector<Field> fields = {
      {"header length", 4, 4, true}, {"description length", 20, 4, true}, {"height", 28, 4, true},
      {"width", 32, 4, true},        {"depth", 36, 1, true},               {"channels", 37, 1, true},
      {"sample bits", 38, 1, true},  {"sample rate", 40, 2, true},         {"table length", 52, 4, true},
      {"timescale", 56, 4, true},    {"row count", 60, 4, true}};
  const std::vector<Field> rows = row_fields(movie);
  fields.insert(fields.end(), rows.begin(), rows.end());
  return fields;
}

const std::vector<Field> kAiffFields = {
    {"FORM size", 4, 4, true},         {"COMM size", 16, 4, true},     {"channels", 20, 2, true},
    {"sample frames", 22, 4, true},    {"sample bits", 26, 2, true},   {"rate exponent", 28, 2, true},
    {"rate mantissa", 30, 4, true},    {"APCM size", 42, 4, true},     {"APCM unused", 46, 4, true},
    {"block size", 50, 4, true}};

const std::vector<Field> kWaveFields = {
    {"RIFF size", 4, 4, false},      {"fmt size", 16, 4, false},     {"format", 20, 2, false},
    {"channels", 22, 2, false},      {"rate", 24, 4, false},         {"bytes per second", 28, 4, false},
    {"block align", 32, 2, false},   {"sample bits", 34, 2, false},  {"LIST size", 40, 4, false},
    {"data size", 58, 4, false}};

// The ADX header of adx_file, and the scales of its first and of a later group.
std::vector<Field> adx_fields(size_t at, int channels) {
  const size_t data = at + 0x3E;
  return {{"ADX signature", at, 2, true},       {"ADX copyright offset", at + 2, 2, true},
          {"ADX encoding", at + 4, 1, true},     {"ADX frame size", at + 5, 1, true},
          {"ADX sample bits", at + 6, 1, true},  {"ADX channels", at + 7, 1, true},
          {"ADX rate", at + 8, 4, true},         {"ADX sample frames", at + 12, 4, true},
          {"ADX cutoff", at + 16, 2, true},      {"ADX version", at + 18, 1, true},
          {"ADX flags", at + 19, 1, true},       {"ADX loop flag", at + 0x24, 4, true},
          {"ADX loop start", at + 0x28, 4, true}, {"ADX loop end", at + 0x30, 4, true},
          {"ADX first scale", data, 2, true},    {"ADX later scale", data + 18 * static_cast<size_t>(channels) * 7, 2, true}};
}

// ---- truncation ----

// The sample's header and table take 1824 bytes.
TEST(TruncationSweep, SampleMovie) { sweep_prefixes(Job::Movie, sample_movie(), 256, 2048); }

// Decoded pictures: the header is the copy's, so the frames are what is new.
TEST(TruncationSweep, DecodedPictures) {
  sweep_prefixes(Job::MovieRgb, sample_movie(), 32, 1024);
  sweep_prefixes(Job::MoviePng, sample_movie(), 0, 512);
}

// Microsoft ADPCM changes only what is written, so every 7th length will do.
TEST(TruncationSweep, MoviesWithSound) {
  sweep_prefixes(Job::Movie, movie_with_sound(2, 16), 2048, 2048);
  sweep_prefixes(Job::MovieMsAdpcm, movie_with_sound(1, 16), 64, 2048);
}

// XA-ADPCM AIFF: a 54-byte header, then blocks of 2324 bytes.
TEST(TruncationSweep, ExternalSounds) {
  sweep_prefixes(Job::ExternalSound, xa_aiff(2), 128, 2500);
  sweep_prefixes(Job::ExternalSound, wave_file(), 2048, 2048);
}

TEST(TruncationSweep, SoundOnlyJob) { sweep_prefixes(Job::SoundOnly, xa_aiff(1), 128, 2500); }

// ADX into WAVE, as the external sound, and as a movie's own sound.
TEST(TruncationSweep, Adx) {
  sweep_prefixes(Job::SoundOnly, adx_file(2), 128, 2048);
  sweep_prefixes(Job::ExternalSound, adx_file(1), 128, 2048);
  sweep_prefixes(Job::Movie, movie_with_adx_sound(), 256, 2048);
}

// kestrel's own AVI: headers of 330 bytes, frames held over several periods,
// 16-bit stereo sound, the index at the end.
Bytes kestrels_avi() { return test::avi_of_film(test::small_movie(5, {25, 40, 50}, 1600)); }

TEST(TruncationSweep, AviIntoFilm) { sweep_prefixes(Job::AviToFilm, kestrels_avi(), 360, 1024); }

// ---- corruption ----

TEST(CorruptionSweep, Movies) {
  const Bytes sample = sample_movie();
  sweep_fields(Job::Movie, sample, film_fields(sample));
  const Bytes with_sound = movie_with_sound(2, 16);
  sweep_fields(Job::Movie, with_sound, film_fields(with_sound));
  sweep_fields(Job::MovieMsAdpcm, with_sound, film_fields(with_sound));
  const Bytes mono = movie_with_sound(1, 8);
  sweep_fields(Job::Movie, mono, film_fields(mono));
}

// Damaged rows move and cut the first frame, which decides the form of all.
TEST(CorruptionSweep, MoviesInOtherFrameForms) {
  for (const test::CinepakForm form : {test::CinepakForm::SaturnLong, test::CinepakForm::Standard}) {
    const Bytes movie = test::movie_in_form(movie_with_sound(2, 16), form);
    sweep_fields(Job::Movie, movie, row_fields(movie));
  }
}

TEST(CorruptionSweep, ExternalSounds) {
  sweep_fields(Job::ExternalSound, xa_aiff(2), kAiffFields);
  sweep_fields(Job::ExternalSound, wave_file(), kWaveFields);
}

TEST(CorruptionSweep, Adx) {
  sweep_fields(Job::SoundOnly, adx_file(2), adx_fields(0, 2));
  sweep_fields(Job::SoundOnly, adx_file(1), adx_fields(0, 1));
  sweep_fields(Job::ExternalSound, adx_file(2), adx_fields(0, 2));
  const Bytes movie = movie_with_adx_sound();
  std::vector<Field> fields = film_fields(movie);
  fields.push_back({"sound compression", 39, 1, true});
  // The first sound chunk starts the data behind the header and holds the
  // ADX header's first 40 bytes.
  const size_t header_length = 64 + 16 * 8;
  for (const Field& f : adx_fields(header_length, 2))
    if (f.at + static_cast<size_t>(f.width) <= header_length + 40) fields.push_back(f);
  sweep_fields(Job::Movie, movie, fields);
  sweep_fields(Job::MovieMsAdpcm, movie, fields);
}

// The header's picture size and rows, and bytes of the first Cinepak frame
// (its header, the Saturn bytes, the first strip's header and codebook chunk)
// and of a later inter frame: decoded as far as they go, or refused in one line.
TEST(CorruptionSweep, DecodedPictures) {
  const Bytes sample = sample_movie();
  sweep_fields(Job::MovieRgb, sample, film_fields(sample));
  sweep_fields(Job::MoviePng, sample, film_fields(sample));
  std::vector<Field> frame_bytes;
  const size_t data = 1824;  // the sample's header length: its first frame follows
  for (size_t at = 0; at < 48; at += 2) frame_bytes.push_back({"frame 1 byte " + std::to_string(at), data + at, 2, true});
  const size_t later = data + 12998;  // the third frame, an inter frame
  for (size_t at = 0; at < 40; at += 2) frame_bytes.push_back({"frame 3 byte " + std::to_string(at), later + at, 2, true});
  sweep_fields(Job::MovieRgb, sample, frame_bytes);
}

// The AVI's headers (sizes, rates, picture, sound format), the lists and
// the first index records.
TEST(CorruptionSweep, AviIntoFilm) {
  const Bytes avi = kestrels_avi();
  const test::AviFile parsed = test::read_avi(avi);
  ASSERT_EQ(parsed.error, "");
  std::vector<Field> fields = {{"RIFF size", 4, 4, false}, {"header list size", 16, 4, false}};
  const size_t avih = parsed.avih().position + 8;
  for (const size_t at : {size_t{0}, size_t{16}, size_t{32}, size_t{36}})
    fields.push_back({"avih +" + std::to_string(at), avih + at, 4, false});
  for (size_t stream = 0; stream < 2; ++stream) {
    const size_t strh = parsed.strh(stream).position;
    const size_t strf = parsed.strf(stream).position;
    fields.push_back({"strh size", strh + 4, 4, false});
    fields.push_back({"strf size", strf + 4, 4, false});
    for (const size_t at : {size_t{0}, size_t{20}, size_t{24}, size_t{32}})
      fields.push_back({"strh +" + std::to_string(at), strh + 8 + at, 4, false});
    for (const size_t at : {size_t{0}, size_t{2}, size_t{4}, size_t{8}, size_t{12}, size_t{14}, size_t{16}})
      fields.push_back({"strf +" + std::to_string(at), strf + 8 + at, at == 14 || at == 12 || at == 2 ? 2 : 4, false});
  }
  fields.push_back({"movi size", parsed.movi.position + 4, 4, false});
  const size_t idx1 = avi.size() - parsed.index.size() * 16;
  fields.push_back({"idx1 size", idx1 - 4, 4, false});
  for (size_t record = 0; record < 4; ++record)
    for (const size_t at : {size_t{0}, size_t{4}, size_t{8}, size_t{12}})
      fields.push_back({"idx1 record " + std::to_string(record) + " +" + std::to_string(at), idx1 + 16 * record + at, 4, false});
  fields.push_back({"first frame's size", parsed.movi.children.at(1).position + 4, 4, false});
  sweep_fields(Job::AviToFilm, avi, fields);
}

TEST(CorruptionSweep, SoundOnlyJob) {
  sweep_fields(Job::SoundOnly, xa_aiff(2), kAiffFields);
  sweep_fields(Job::SoundOnly, xa_aiff(1), kAiffFields);
}

}  // namespace
}  // namespace kestrel
