// Many inputs in one command: the batch forms of the command line, folders,
// output names, failures that end one item, and the rule that no file kestrel
// reads is written over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "convert/conversion.h"
#include "io/strict_io.h"
#include "support/adx_writer.h"
#include "support/console.h"
#include "support/files.h"
#include "support/process.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::run_kestrel;

// Builds the path from the KESTREL_SOURCE_DIR macro, so the sample movie is read from the source
// tree wherever the test binary runs.
std::string sample_path() { return std::string(KESTREL_SOURCE_DIR) + "/samples/sample.cpk"; }
// Reads the sample fresh on each call; tests compare files against it to show that no input was
// written over.
Bytes sample_movie() { return test::read_file(sample_path()); }

// Builds an XA AIFF sound file from 4032 * 2 generated samples. The difference is taken in size_t
// and then narrowed, so for i = 0 it gives -1000, and the samples stay in -1000..999.
Bytes xa_aiff() {
  std::vector<int16_t> pcm(4032 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  test::XaAiffRecipe recipe;
  recipe.blocks = test::encode_xa_blocks(pcm, 2);
  return recipe.build();
}

Bytes adx_file() {
  std::vector<int16_t> pcm(32 * 40);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 91) % 3000 - 1500);
  test::AdxRecipe recipe;
  recipe.channels = 1;
  recipe.data = test::encode_adx_groups(pcm, 1, 500, 22050);
  return recipe.build();
}

// The output the single-file form writes for `input`.
Bytes single_run(const std::string& input, const std::string& output, const std::vector<std::string>& before = {}) {
  // The words run as "before... input output", the single-file form. Its output is the reference
  // that batch outputs must equal byte for byte.
  std::vector<std::string> words = before;
  words.push_back(input);
  words.push_back(output);
  const auto r = run_kestrel(words);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return test::read_file(output);
}

bool exists(const std::string& path) { return fs::exists(path); }

// Lists every file below dir by its relative path with '/' separators, sorted so comparisons do
// not depend on directory order. A link to a folder is left out, because is_directory follows
// links, and it is not entered, because the iterator does not follow links by default.
std::vector<std::string> files_below(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), dir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BatchCommandLine, WhichWordsAreABatch) {
  // A stand-in for the file system: the names ending in ".cpk" or "/" convert alone.
  const auto converts = [](const std::string& p) { return p.ends_with(".cpk") || p.ends_with("/"); };
  // paths counts only the words a batch or a listing works on; the single-file and other modes are
  // expected to keep none.
  const struct {
    std::vector<const char*> words;
    Mode mode;
    size_t paths;
    int msadpcm;
  } cases[] = {
      {{"a.cpk"}, Mode::Batch, 1, 0},
      {{"-ms", "a.cpk"}, Mode::Batch, 1, 1},
      {{"a.cpk", "b.cpk"}, Mode::Batch, 2, 0},
      {{"a.cpk", "dir/"}, Mode::Batch, 2, 0},
      {{"a.cpk", "out.avi"}, Mode::Single, 0, 0},
      {{"a.cpk", "s.wav", "out.avi"}, Mode::Single, 0, 0},
      {{"+1", "a.cpk", "s.wav", "out.avi"}, Mode::Single, 0, 0},
      {{"a", "b", "c", "d", "e"}, Mode::Usage, 0, 0},
      {{"a", "b", "c", "d", "e.cpk"}, Mode::Batch, 5, 0},
      {{}, Mode::Usage, 0, 0},
      {{"-msadpcm"}, Mode::Usage, 0, 0},
      {{"--help"}, Mode::Help, 0, 0},
      {{"-h", "a.cpk"}, Mode::Help, 0, 0},
      {{"--version"}, Mode::Version, 0, 0},
      {{"--list", "x", "y"}, Mode::List, 2, 0},
      {{"--out", "o", "a.cpk", "out.avi"}, Mode::Batch, 2, 0},
      {{"-m", "--out=o", "x"}, Mode::Batch, 1, 1},
      {{"--out"}, Mode::BadOption, 0, 0},
      {{"--frobnicate", "a.cpk"}, Mode::BadOption, 0, 0},
      {{"--list", "--", "--odd name"}, Mode::List, 1, 0},
      {{"--list"}, Mode::Usage, 0, 0},
  };
  // argv starts with the program name, as main receives it, so read_invocation sees the words in
  // their real positions.
  for (const auto& c : cases) {
    std::vector<const char*> argv{"kestrel"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const Invocation call = read_invocation(static_cast<int>(argv.size()), argv.data(), converts);
    // Joins the words so that a failing case shows which command line it was.
    std::string shown;
    for (const char* w : c.words) shown += std::string(w) + " ";
    EXPECT_EQ(call.mode, c.mode) << shown;
    EXPECT_EQ(call.paths.size(), c.paths) << shown;
    EXPECT_EQ(call.msadpcm, c.msadpcm) << shown;
  }
}

// Two movies named together form a batch, because each converts alone. Each gets an output named
// after itself with ".avi", and the second input stays unchanged.
TEST(BatchProcess, TwoMoviesDroppedTogetherBecomeTwoAvisAndStayIntact) {
  test::TempDir dir;
  const Bytes movie = sample_movie();
  test::write_file(dir.path("A.CPK"), movie);
  test::write_file(dir.path("B.CPK"), movie);
  const auto r = run_kestrel({dir.path("A.CPK"), dir.path("B.CPK")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::read_file(dir.path("B.CPK")), movie);
  EXPECT_NE(r.out.find(dir.path("A.CPK") + " -> " + dir.path("A.avi") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dir.path("B.CPK") + " -> " + dir.path("B.avi") + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("2 converted, 0 failed, 0 skipped\n")) << r.out;
  // Both batch outputs must equal what the single-file form writes for the same movie.
  const Bytes alone = single_run(sample_path(), dir.path("alone.avi"));
  EXPECT_EQ(test::read_file(dir.path("A.avi")), alone);
  EXPECT_EQ(test::read_file(dir.path("B.avi")), alone);
}

TEST(BatchProcess, AnOutputHoldingAnInputIsRefusedAndKept) {
  test::TempDir dir;
  test::write_file(dir.path("M.CPK"), sample_movie());
  test::write_file(dir.path("S.ADP"), xa_aiff());
  test::write_file(dir.path("V.ADX"), adx_file());
  // Makes V.WAV a real WAVE file, so the cases below meet an existing sound file where a movie
  // output would go. The bytes are kept to show later that a sound job still replaces it.
  const Bytes wave = single_run(dir.path("S.ADP"), dir.path("V.WAV"));
  const struct {
    std::vector<std::string> words;
    std::string kept;
    int status;
    std::string line;  // on standard output, or for the sound-only job standard error
  } cases[] = {
      // The output name forgotten: the sound file is no output of a movie.
      {{dir.path("M.CPK"), dir.path("V.WAV")}, "V.WAV", 1,
       "kestrel: " + dir.path("V.WAV") + " holds a WAVE sound file: refusing to write over it.\n"},
      {{dir.path("M.CPK"), dir.path("S.ADP"), dir.path("V.WAV")}, "V.WAV", 1,
       "kestrel: " + dir.path("V.WAV") + " holds a WAVE sound file: refusing to write over it.\n"},
  };
  for (const auto& c : cases) {
    // Read per case, so each check shows that the refused file kept its own earlier bytes.
    const Bytes before = test::read_file(dir.path(c.kept));
    const auto r = run_kestrel(c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.ends_with(c.line)) << r.out;
    EXPECT_EQ(test::read_file(dir.path(c.kept)), before);
  }
  // A sound file named with a movie last: both are converted, neither written over.
  const Bytes movie = test::read_file(dir.path("M.CPK"));
  // With a movie named last, the words form a batch rather than the form "movie sound output", so
  // neither file is taken as an output.
  const auto r = run_kestrel({dir.path("S.ADP"), dir.path("M.CPK")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::read_file(dir.path("M.CPK")), movie);
  EXPECT_TRUE(exists(dir.path("S.wav")) && exists(dir.path("M.avi")));
  // An output of the job's own kind is replaced as before.
  EXPECT_EQ(single_run(dir.path("S.ADP"), dir.path("V.WAV")), wave);
}

// The sound-only jobs refuse an output that holds a movie each in its own
// conventions (the command line makes such words a batch, so they are run here
// as a conversion by itself).
TEST(BatchConversion, SoundJobsRefuseAnOutputHoldingAMovie) {
  test::TempDir dir;
  test::write_file(dir.path("M.CPK"), sample_movie());
  test::write_file(dir.path("S.ADP"), xa_aiff());
  test::write_file(dir.path("V.ADX"), adx_file());
  const struct {
    const char* input;
    int status;
    FailureVoice voice;
    std::string message;
  } cases[] = {
      {"S.ADP", 255, FailureVoice::Stderr,
       "Error: " + dir.path("M.CPK") + " holds a FILM movie: refusing to write over it.\n"},
      {"V.ADX", 1, FailureVoice::Kestrel, dir.path("M.CPK") + " holds a FILM movie: refusing to write over it"},
  };
  // Runs the conversion directly with a quiet console. It must throw ConversionFailure; a normal
  // return is reported as a failure.
  for (const auto& c : cases) {
    Console quiet = Console::quiet();
    Conversion conversion;
    conversion.input = ByteSource::open(dir.path(c.input).c_str());
    conversion.input_name = dir.path(c.input);
    conversion.output_name = dir.path("M.CPK");
    try {
      run_conversion(conversion, quiet);
      ADD_FAILURE() << c.input << " was converted";
    } catch (const ConversionFailure& failure) {
      // The two sound jobs report the refusal differently. The XA job uses status 255 and an
      // "Error:" line on standard error, while the ADX job uses status 1 and a kestrel message
      // without a newline.
      EXPECT_EQ(failure.status, c.status);
      EXPECT_EQ(failure.voice, c.voice);
      EXPECT_EQ(failure.message, c.message);
    }
  }
  // Whatever either job did, the movie named as output must keep the sample's bytes.
  EXPECT_EQ(test::read_file(dir.path("M.CPK")), sample_movie());
}

TEST(BatchProcess, AFolderIsWalkedOnceWithEveryOutputBesideItsInput) {
  test::TempDir dir;
  const std::string root = dir.path("GAME");
  fs::create_directories(root + "/MOVIE/SUB");
  fs::create_directories(root + "/SOUND");
  test::write_file(root + "/MOVIE/OPENING.CPK", sample_movie());
  test::write_file(root + "/MOVIE/SUB/ENDING.CPK", sample_movie());
  test::write_file(root + "/SOUND/VOICE.ADP", xa_aiff());
  test::write_file(root + "/SOUND/BGM.ADX", adx_file());
  // README.TXT and the empty 0.BIN are no media. They are the two items counted as skipped.
  test::write_file(root + "/README.TXT", {'h', 'i'});
  test::write_file(root + "/0.BIN", {});
  fs::create_directory_symlink("..", root + "/MOVIE/SUB/UP");  // leads back: walked once only

  // A single folder word is a batch. The link back up must not lead to the movies being found
  // twice, which the count of 4 converted shows.
  auto r = run_kestrel({root});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("4 converted, 0 failed, 2 skipped\n")) << r.out;
  EXPECT_EQ(files_below(root),
            (std::vector<std::string>{"0.BIN", "MOVIE/OPENING.CPK", "MOVIE/OPENING.avi", "MOVIE/SUB/ENDING.CPK",
                                      "MOVIE/SUB/ENDING.avi", "README.TXT", "SOUND/BGM.ADX", "SOUND/BGM.wav",
                                      "SOUND/VOICE.ADP", "SOUND/VOICE.wav"}));
  // Sound outputs found through the folder must equal the single-file form's.
  EXPECT_EQ(test::read_file(root + "/SOUND/VOICE.wav"), single_run(root + "/SOUND/VOICE.ADP", dir.path("v.wav")));
  EXPECT_EQ(test::read_file(root + "/SOUND/BGM.wav"), single_run(root + "/SOUND/BGM.ADX", dir.path("b.wav")));

  // Again: the outputs are kestrel's own kind, replaced under the same names,
  // and passed over as no input.
  r = run_kestrel({root});
  // The second run skips 6: the 2 non-media files plus the 4 outputs of the first run. The file
  // count stays 10, so outputs are replaced under their names, not numbered.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("4 converted, 0 failed, 6 skipped\n")) << r.out;
  EXPECT_EQ(files_below(root).size(), 10u);
}

TEST(BatchProcess, OutFolderMirrorsTheTreeAndListWritesNothing) {
  test::TempDir dir;
  const std::string root = dir.path("GAME");
  fs::create_directories(root + "/MOVIE");
  test::write_file(root + "/MOVIE/OPENING.CPK", sample_movie());
  test::write_file(dir.path("BGM.ADX"), adx_file());

  // Options may follow the paths. --list prints each item with its planned output and a summary,
  // but creates nothing, not even the --out folder.
  auto r = run_kestrel({"--list", root, dir.path("BGM.ADX"), "--out", dir.path("out")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, root + "/MOVIE/OPENING.CPK: SEGA Saturn Cinepak, 160x112(24), Stereo 16bits 22050Hz, 15fps, 3.00sec -> " +
                       dir.path("out") + "/GAME/MOVIE/OPENING.avi\n" + dir.path("BGM.ADX") +
                       ": CRI ADX, Monaural 4bits 22050Hz, 0.06sec -> " + dir.path("out") + "/BGM.wav\n" +
                       "2 to convert, 0 failing, 0 skipped\n");
  EXPECT_FALSE(exists(dir.path("out")));

  // With --out, the folder named on the command line keeps its own name under the output folder,
  // while a file named directly lands at the top of it.
  r = run_kestrel({"--out=" + dir.path("out"), root, dir.path("BGM.ADX")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(files_below(dir.path("out")), (std::vector<std::string>{"BGM.wav", "GAME/MOVIE/OPENING.avi"}));
}

TEST(BatchProcess, SameOutputNameIsNumberedAndNoInputIsAnOutput) {
  test::TempDir dir;
  for (const char* name : {"M.CPK", "M.CAK", "M.avi", "m.cpk2"}) test::write_file(dir.path(name), sample_movie());
  // Every input here would become M.avi or m.avi. M.avi already exists as an input, so every
  // output is numbered from (2).
  const auto r = run_kestrel({dir.dir()});
  EXPECT_EQ(r.status, 0) << r.out;
  // Sorted by name: M.CAK, M.CPK, M.avi (itself a movie, so never an output), m.cpk2.
  EXPECT_NE(r.out.find("/M.CAK -> " + dir.path("M (2).avi")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/M.CPK -> " + dir.path("M (3).avi")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/M.avi -> " + dir.path("M (4).avi")), std::string::npos) << r.out;
  // The counter runs across names that differ only in case: m.cpk2 gets (5) after the three M
  // names.
  EXPECT_NE(r.out.find("/m.cpk2 -> " + dir.path("m (5).avi")), std::string::npos) << r.out;
  EXPECT_EQ(test::read_file(dir.path("M.avi")), sample_movie());
}

TEST(BatchProcess, AFailedItemLeavesNoOutputAndTheRestGoOn) {
  test::TempDir dir;
  Bytes damaged = sample_movie();
  damaged.resize(2000);  // the table promises frames beyond the end
  test::write_file(dir.path("A.CPK"), sample_movie());
  test::write_file(dir.path("BAD.CPK"), damaged);
  test::write_file(dir.path("NOTES.TXT"), {'x', 'y', 'z', 'w'});
  // A plain file, so a folder below it cannot be created. It is used at the end of the test.
  test::write_file(dir.path("blocker"), {1});
  // A.CPK is named twice and MISSING.CPK does not exist. BAD.CPK, NOTES.TXT and MISSING.CPK make
  // the three failures.
  const auto r = run_kestrel({dir.path("A.CPK"), dir.path("BAD.CPK"), dir.path("NOTES.TXT"), dir.path("MISSING.CPK"),
                              dir.path("A.CPK")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(dir.path("BAD.CPK") + ": read error\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dir.path("NOTES.TXT") + ": not a movie or sound file that kestrel converts\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(dir.path("MISSING.CPK") + ": cannot open file\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("1 converted, 3 failed, 0 skipped\n")) << r.out;
  EXPECT_FALSE(exists(dir.path("BAD.avi")));
  EXPECT_TRUE(exists(dir.path("A.avi")));
  EXPECT_FALSE(exists(dir.path("A (2).avi")));  // named twice: converted once
  // A failed item must leave no ".part" file behind.
  for (const auto& name : files_below(dir.dir())) EXPECT_FALSE(name.ends_with(".part")) << name;

  // An output folder that cannot be made: each item fails, nothing is written.
  const auto blocked = run_kestrel({"--out", dir.path("blocker") + "/out", dir.path("A.CPK")});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.out.find(": cannot create " + dir.path("blocker") + "/out"), std::string::npos) << blocked.out;
}

// Named twice, under another spelling, through a link, by a folder and by
// name: each file is one item, converted once, its output where it was first
// reached.
TEST(BatchProcess, AFileReachedTwiceIsConvertedOnce) {
  test::TempDir dir;
  fs::create_directories(dir.path("game/SUB"));
  test::write_file(dir.path("game/A.CPK"), sample_movie());
  test::write_file(dir.path("game/SUB/BGM.ADX"), adx_file());
  fs::create_symlink(dir.path("game/A.CPK"), dir.path("link.cpk"));
  // Only three files remain once the folder, the ../ and ./ spellings, the link and the repeats
  // are merged: A.CPK, BGM.ADX and MISSING.CPK.
  const auto r = run_kestrel({"--out", dir.path("out"), dir.path("game/A.CPK"), dir.path("game"),
                              dir.path("game/SUB/../SUB/./BGM.ADX"), dir.path("link.cpk"), dir.path("game/A.CPK"),
                              dir.path("MISSING.CPK"), dir.path("./MISSING.CPK")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("3 files to convert"), std::string::npos) << r.out;  // the missing one among them
  EXPECT_TRUE(r.out.ends_with("2 converted, 1 failed, 0 skipped\n")) << r.out;
  // A.avi sits at the top of out because A.CPK was first reached by name, not through the game
  // folder, while BGM keeps its path under game.
  EXPECT_EQ(files_below(dir.path("out")), (std::vector<std::string>{"A.avi", "game/SUB/BGM.wav"}));
  EXPECT_NE(r.out.find(dir.path("game/A.CPK") + " -> " + dir.path("out") + "/A.avi\n"), std::string::npos) << r.out;
}

TEST(BatchProcess, MsadpcmAppliesToEveryMovieAndNamesInAnyScript) {
  test::TempDir dir;
  const std::string movie = dir.path("オープニング.CPK");
  test::write_file(movie, sample_movie());
  test::write_file(dir.path("BGM.ADX"), adx_file());
  // A non-ASCII file name must pass through to the output name unchanged.
  const auto r = run_kestrel({"-msadpcm", movie, dir.path("BGM.ADX")});
  EXPECT_EQ(r.status, 0) << r.out;
  // -msadpcm given once applies to the movie in a batch just as in the single-file form.
  EXPECT_EQ(test::read_file(dir.path("オープニング.avi")), single_run(sample_path(), dir.path("ms.avi"), {"-msadpcm"}));
  // The sound-only job ignores -msadpcm: its output equals the plain single-file form.
  EXPECT_EQ(test::read_file(dir.path("BGM.wav")), single_run(dir.path("BGM.ADX"), dir.path("b.wav")));
}

// A folder of damaged files, each a prefix of a good one: every item ends in
// its one line, converted or failed, none leaves a partial output, and the
// summary counts every one.
TEST(BatchProcess, SweepOfCutFilesEndsEveryItemCleanly) {
  test::TempDir dir;
  const Bytes inputs[] = {sample_movie(), xa_aiff(), adx_file()};
  const char* extensions[] = {".CPK", ".ADP", ".ADX"};
  size_t items = 0;
  for (size_t k = 0; k < 3; ++k) {
    const Bytes& whole = inputs[k];
    // Six cuts per kind, from 4 bytes to one short of the whole file, make 18 items in all.
    for (size_t cut : {size_t{4}, size_t{12}, size_t{40}, size_t{100}, whole.size() / 3, whole.size() - 1}) {
      test::write_file(dir.path("cut" + std::to_string(cut) + extensions[k]), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      ++items;
    }
  }
  // The run gets a time limit. A hang would show as timed_out, and a crash as a signal, rather
  // than as a failed item.
  const auto r = run_kestrel({dir.dir()}, 120);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1) << r.out;
  int converted = -1, failed = -1, skipped = -1;
  // Searching back from size() - 2 skips the final newline, so last lands on the newline before
  // the summary line.
  const size_t last = r.out.rfind('\n', r.out.size() - 2);
  ASSERT_EQ(std::sscanf(r.out.c_str() + last + 1, "%d converted, %d failed, %d skipped", &converted, &failed, &skipped), 3);
  // Cut before they show what they are, some are no media and are passed over.
  EXPECT_EQ(static_cast<size_t>(converted + failed + skipped), items);
  EXPECT_GE(failed, 6);  // every cut movie at least
  size_t lines = 0;
  for (size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1)) ++lines;
  // The banner is two lines. Skipped items print no line, so only converted and failed items add
  // one each.
  EXPECT_EQ(lines, static_cast<size_t>(2 + 1 + converted + failed + 1)) << r.out;  // banner, header, items, summary
  for (const auto& name : files_below(dir.dir())) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST(BatchProcess, HelpVersionAndUnknownOptions) {
  auto r = run_kestrel({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(test::banner() + "usage: kestrel")) << r.out;
  EXPECT_NE(r.out.find("--list"), std::string::npos);
  // Every input extension kestrel accepts must appear in the help text.
  for (const char* input : {".cpk", ".adp", ".aif", ".adx", ".snd", ".cue", ".iso", ".ccd", ".chd", ".mds", ".mdf",
                            ".nrg", ".bin", ".img"})
    EXPECT_NE(r.out.find(input), std::string::npos) << input;
  r = run_kestrel({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kestrel 1.06\nLicence: MIT (see the file LICENSE)\n");
  r = run_kestrel({"--frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "kestrel: unknown option --frobnicate (kestrel --help lists the options).\n");
  test::TempDir dir;
  // An empty folder is a valid batch that reports zero files and exits with 0.
  r = run_kestrel({dir.dir()});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("0 files to convert (0.00 MB)\n0 converted, 0 failed, 0 skipped\n")) << r.out;
}

}  // namespace
}  // namespace kestrel
