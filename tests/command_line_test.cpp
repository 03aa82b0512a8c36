/*
 * Checks how kestrel reads its command line and how the program answers it. parse_command_line
 * gets argv arrays directly: it counts the words after the program name, takes off an optional
 * leading -msadpcm prefix and a -rgb, and fills input, sound, output and a delay parsed as atof
 * does. read_invocation gets predicates that say whether a path is something to convert or a
 * folder, and it picks a single, batch, list, clash, usage or bad-option mode. The process tests
 * run the built program through run_kestrel and compare its exit status and its printed text in
 * full.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run.h"
#include "support/console.h"
#include "support/film_writer.h"
#include "support/process.h"

namespace kestrel {
namespace {

using test::run_kestrel;

// Every leading part of -msadpcm, down to - and the empty word, selects the option; a longer word,
// other letter case or other word does not.
TEST(CommandLine, OptionIsAnyLeadingPartOfMsadpcmInFirstPlace) {
  const struct {
    const char* word;
    bool selects;
  } cases[] = {
      {"-msadpcm", true}, {"-msad", true},      {"-m", true},        {"-", true},
      {"", true},         {"-msadpcmx", false}, {"-MSADPCM", false}, {"-mx", false},
      {"-5", false},      {"msadpcm", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_msadpcm_option(c.word), c.selects) << '"' << c.word << '"';
    const char* argv[] = {"kestrel", c.word, "a", "b"};
    // words counts what is left after the program name and any taken option: 2 when the option is
    // taken, 3 when not.
    const CommandLine line = parse_command_line(4, argv);
    EXPECT_EQ(line.msadpcm, c.selects ? 1 : 0) << c.word;
    EXPECT_EQ(line.words, c.selects ? 2 : 3) << c.word;
  }
}

TEST(CommandLine, FormsByNumberOfWords) {
  // Two words are the input and the output, with no sound file.
  const char* two[] = {"kestrel", "m.cpk", "o.avi"};
  CommandLine line = parse_command_line(3, two);
  EXPECT_TRUE(line.valid);
  EXPECT_STREQ(line.input, "m.cpk");
  EXPECT_EQ(line.sound, nullptr);
  EXPECT_STREQ(line.output, "o.avi");

  // The option anywhere but first is an ordinary word: here it is the output.
  const char* three[] = {"kestrel", "m.cpk", "s.adp", "-msadpcm"};
  line = parse_command_line(4, three);
  EXPECT_TRUE(line.valid);
  EXPECT_EQ(line.msadpcm, 0);
  EXPECT_STREQ(line.sound, "s.adp");
  EXPECT_STREQ(line.output, "-msadpcm");

  // With -msadpcm taken, four words are delay, input, sound and output.
  const char* four[] = {"kestrel", "-msadpcm", "-0.5", "m.cpk", "s.wav", "o.avi"};
  line = parse_command_line(6, four);
  EXPECT_TRUE(line.valid);
  EXPECT_EQ(line.msadpcm, 1);
  EXPECT_DOUBLE_EQ(line.delay, -0.5);
  EXPECT_STREQ(line.input, "m.cpk");
  EXPECT_STREQ(line.sound, "s.wav");
  EXPECT_STREQ(line.output, "o.avi");
}

// -rgb is taken once, only among the words before the files, in either order with the -msadpcm
// prefix; a second -rgb or an upper-case one is read as the input.
TEST(CommandLine, RgbStandsBeforeOrAfterMsadpcm) {
  const struct {
    std::vector<const char*> words;
    bool valid;
    int msadpcm;
    bool rgb;
    const char* input;
    const char* output;
  } cases[] = {
      {{"-rgb", "m.cpk", "o.avi"}, true, 0, true, "m.cpk", "o.avi"},
      {{"-rgb", "-msadpcm", "m.cpk", "o.avi"}, true, 1, true, "m.cpk", "o.avi"},
      {{"-ms", "-rgb", "-0.5", "m.cpk", "s.wav", "o.avi"}, true, 1, true, "m.cpk", "o.avi"},
      {{"-rgb", "+1", "m.cpk", "s.adp", "o.avi"}, true, 0, true, "m.cpk", "o.avi"},
      // Once only, and only ahead of the files: elsewhere it is a word.
      {{"-rgb", "-rgb", "m.cpk", "o.avi"}, true, 0, true, "-rgb", "o.avi"},
      {{"m.cpk", "-rgb"}, true, 0, false, "m.cpk", "-rgb"},
      {{"-RGB", "m.cpk"}, true, 0, false, "-RGB", "m.cpk"},
      {{"-rgb", "m.cpk"}, false, 0, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"kestrel"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    // The single word left after -rgb m.cpk is too few, so that line is not valid and its files
    // are not checked.
    const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    for (const char* w : c.words) shown += std::string(w) + " ";
    EXPECT_EQ(line.valid, c.valid) << shown;
    EXPECT_EQ(line.msadpcm, c.msadpcm) << shown;
    EXPECT_EQ(line.rgb, c.rgb) << shown;
    if (c.input != nullptr) {
      EXPECT_STREQ(line.input, c.input) << shown;
      EXPECT_STREQ(line.output, c.output) << shown;
    }
  }
}

// --png with a movie and a folder (or a name not taken) is one conversion;
// other words are a batch of movies into folders of PNG pictures.
TEST(CommandLine, PngTakesAMovieAndAFolderElseIsABatch) {
  // A path ending in .cpk or / counts as something to convert, and one ending in / as a folder.
  const auto converts = [](const std::string& path) { return path.ends_with(".cpk") || path.ends_with("/"); };
  const auto folder = [](const std::string& path) { return path.ends_with("/"); };
  const struct {
    std::vector<const char*> words;
    Mode mode;
    size_t paths;
  } cases[] = {
      {{"--png", "m.cpk", "frames"}, Mode::Single, 0},
      {{"m.cpk", "--png", "frames/"}, Mode::Single, 0},
      {{"--png", "m.cpk", "n.cpk"}, Mode::Batch, 2},
      {{"--png", "m.cpk"}, Mode::Batch, 1},
      {{"--png", "dir/", "frames"}, Mode::Batch, 2},
      {{"--png", "a.cpk", "b.cpk", "frames"}, Mode::Batch, 3},
      {{"--png", "--list", "m.cpk", "frames"}, Mode::List, 2},
      {{"--png", "-rgb", "m.cpk", "frames"}, Mode::Clash, 0},
      {{"-msadpcm", "--png", "m.cpk", "frames"}, Mode::Clash, 0},
      {{"-rgb", "--out", "o", "m.cpk"}, Mode::Batch, 1},
  };
  // Single calls keep no paths; batch and list calls keep each word left after the options.
  for (const auto& c : cases) {
    std::vector<const char*> argv{"kestrel"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const Invocation call = read_invocation(static_cast<int>(argv.size()), argv.data(), converts, folder);
    std::string shown;
    for (const char* w : c.words) shown += std::string(w) + " ";
    EXPECT_EQ(call.mode, c.mode) << shown;
    EXPECT_EQ(call.paths.size(), c.paths) << shown;
    if (c.mode == Mode::Single) {
      EXPECT_TRUE(call.line.png) << shown;
      EXPECT_STREQ(call.line.input, "m.cpk") << shown;
      // Only the start is compared, since the second case names the folder frames/.
      EXPECT_EQ(std::string(call.line.output).substr(0, 6), "frames") << shown;
    }
    if (c.mode == Mode::Batch) {
      // In batch mode rgb follows whether -rgb was the first word.
      EXPECT_EQ(call.rgb, std::string(c.words[0]) == "-rgb") << shown;
    }
  }
}

// The expected values follow atof: leading white space is skipped, trailing text ignored, hex
// floats read (0x1p-1 is 0.5), an incomplete exponent dropped (1.5e is 1.5), and no number at all
// gives 0.
TEST(CommandLine, DelayConvertsAsAtofDoes) {
  const struct {
    const char* word;
    double delay;
  } cases[] = {{"+1.5", 1.5},      {"-0.5", -0.5}, {"abc", 0.0},      {"  2x", 2.0},
               {"1e-1s", 0.1},     {"+-1", 0.0},   {"0x1p-1", 0.5},   {"\t-0X1P1x", -2.0},
               {"1.5e", 1.5},      {"0x", 0.0}};
  for (const auto& c : cases) {
    // With five words the first one is the delay.
    const char* argv[] = {"kestrel", c.word, "m", "s", "o"};
    EXPECT_DOUBLE_EQ(parse_command_line(5, argv).delay, c.delay) << c.word;
  }
}

TEST(CommandLineProcess, WrongNumberOfWordsPrintsBannerAndUsage) {
  // One word is a batch now, and so is any number whose last is a file or
  // folder kestrel converts alone (none of these exists).
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-msadpcm"}, {"a", "b", "c", "d", "e"}, {"-m", "a", "b", "c", "d", "e"}};
  for (const auto& words : cases) {
    const auto r = run_kestrel(words);
    // Each case exits with 1, prints the banner and usage text on standard output, and prints
    // nothing on standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, test::banner() + kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLineProcess, InputThatCannotBeOpened) {
  test::TempDir dir;
  auto r = run_kestrel({dir.path("missing.cpk"), dir.path("o.avi")});
  EXPECT_EQ(r.status, 1);
  // The failure goes to standard output after the banner: the path, then cannot open file.
  EXPECT_EQ(r.out, test::banner() + dir.path("missing.cpk") + ": cannot open file.\n");

  // A delay needs a sound file: with three words "+2" is the input name.
  r = run_kestrel({"+2", "movie.cpk", "out.avi"}, 60, dir.dir());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, test::banner() + "+2: cannot open file.\n");
}

TEST(CommandLineProcess, ShortInputIsAReadErrorRightAfterItsName) {
  test::TempDir dir;
  // An empty file and a three-byte one give the same message.
  for (const test::Bytes& content : {test::Bytes{}, test::Bytes{'F', 'I', 'L'}}) {
    test::write_file(dir.path("short.cpk"), content);
    const auto r = run_kestrel({dir.path("short.cpk"), dir.path("o.avi")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, test::banner() + dir.path("short.cpk") + ": kestrel: read error.\n");
  }
}

TEST(CommandLineProcess, AiffInputWithASoundFileEndsAfterItsName) {
  test::TempDir dir;
  // Twelve bytes: FORM, a big-endian length of 4 covering only the type, and AIFF.
  test::write_file(dir.path("a.adp"), {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'});
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{dir.path("a.adp"), dir.path("s.wav"), dir.path("o.avi")},
        std::vector<std::string>{"+1", dir.path("a.adp"), dir.path("s.wav"), dir.path("o.avi")}}) {
    const auto r = run_kestrel(words);
    EXPECT_EQ(r.status, 1);
    // Output ends right after the input's name and a colon and space.
    EXPECT_EQ(r.out, test::banner() + dir.path("a.adp") + ": ");
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The Cinepak encoder's options make the words around them one conversion,
// with -adx and a delay as ever; values out of range are unknown options.
TEST(CommandLine, EncoderOptions) {
  // When no option sets them, the cases expect rate_kb 290, keyint 2.0 and blocks 0; v4 gives
  // blocks 1 and v1 gives 2.
  struct Case {
    std::vector<const char*> words;
    Mode mode;
    int rate_kb;
    double keyint;
    int blocks;
    int adx;
    const char* sound;
  };
  // The bad options are a rate of 0 or a fractional rate, a keyint that is no number, an unknown
  // block kind, and --rate with nothing after it; too many words is a usage error instead.
  const Case cases[] = {
      {{"--rate", "200", "a.avi", "o.cpk"}, Mode::Single, 200, 2.0, 0, 0, nullptr},
      {{"a.avi", "--keyint=0.5", "o.cpk"}, Mode::Single, 290, 0.5, 0, 0, nullptr},
      {{"--rate=150", "--blocks", "v1", "-adx", "-0.25", "a.avi", "s.wav", "o.cpk"}, Mode::Single, 150, 2.0, 2, 1, "s.wav"},
      {{"--blocks=v4", "a.avi", "s.wav", "o.cpk"}, Mode::Single, 290, 2.0, 1, 0, "s.wav"},
      {{"--rate", "0", "a.avi", "o.cpk"}, Mode::BadOption, 0, 0, 0, 0, nullptr},
      {{"--rate", "12.5", "a.avi", "o.cpk"}, Mode::BadOption, 0, 0, 0, 0, nullptr},
      {{"--keyint", "soon", "a.avi", "o.cpk"}, Mode::BadOption, 0, 0, 0, 0, nullptr},
      {{"--blocks", "v2", "a.avi", "o.cpk"}, Mode::BadOption, 0, 0, 0, 0, nullptr},
      {{"a.avi", "o.cpk", "--rate"}, Mode::BadOption, 0, 0, 0, 0, nullptr},
      {{"--rate", "100", "a", "b", "c", "d", "e.cpk"}, Mode::Usage, 0, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kestrel"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const Invocation call =
        read_invocation(static_cast<int>(argv.size()), argv.data(), [](const std::string&) { return false; });
    SCOPED_TRACE(c.words.front());
    // A wrong mode stops the case, and only single calls are checked further.
    ASSERT_EQ(call.mode, c.mode);
    if (c.mode != Mode::Single) continue;
    EXPECT_TRUE(call.encoder_options);
    EXPECT_EQ(call.rate_kb, c.rate_kb);
    EXPECT_EQ(call.keyint_seconds, c.keyint);
    EXPECT_EQ(call.blocks, c.blocks);
    EXPECT_EQ(call.line.adx, c.adx);
    EXPECT_STREQ(call.line.output, "o.cpk");
    EXPECT_STREQ(call.line.input, "a.avi");
    if (c.sound != nullptr) {
      EXPECT_STREQ(call.line.sound, c.sound);
    }
  }
}

}  // namespace
}  // namespace kestrel
