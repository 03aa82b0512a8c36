// The whole run of the program: banner, command line, job choice, conversion.
//
// src/app/ is the top floor: main, the command line, the choice of job
// (app/job.h) and the run. Nothing else includes it.
#pragma once

namespace kestrel {

// The first banner line; it spells out the version as "1.06", the same text as kVersion, so the
// two must be changed together.
inline constexpr const char* kBannerTitle =
    "kestrel ver. 1.06 - SEGA Saturn movie and sound converter\n";
inline constexpr const char* kBannerFormats =
    "       SEGA Saturn Cinepak (*.cpk) / ADPCM (*.adp) -> MS Windows AVI (*.avi)\n";
// Two usage lines. The second is indented by seven spaces, the width of "usage: ", so that it
// lines up under the first form.
inline constexpr const char* kUsage =
    "usage: kestrel [-msadpcm] [+|-DELAY] <INPUT.cpk> [INPUT.adp|wav|adx] <OUTPUT.avi>\n"
    "       kestrel <INPUT.adp|adx> <OUTPUT.wav>\n";
// A printf-style format whose single %s takes a string, so it must be given exactly one string
// argument.
inline constexpr const char* kCannotOpen = "%s: cannot open file.\n";
// The bare version number, which must match the one written into kBannerTitle.
inline constexpr const char* kVersion = "1.06";
// It opens with more command forms at the same seven-space indent as kUsage's second line, then
// explains one option per line. Most descriptions begin at column 13, and their continuation lines
// repeat that indent so the text stays in one column. The defaults shown in parentheses (290 and
// 2) are literal text.
inline constexpr const char* kHelp =
    "       kestrel -rgb [-msadpcm] [+|-DELAY] <INPUT.cpk> [SOUND] <OUTPUT.avi>\n"
    "       kestrel --png <INPUT.cpk> <FOLDER>\n"
    "       kestrel [+|-DELAY] <INPUT.cpk> [SOUND] <OUTPUT.wav>\n"
    "       kestrel <MOVIE.avi> <OUTPUT.cpk|cak>\n"
    "       kestrel [-adx] [+|-DELAY] <VIDEO.avi|cpk> <SOUND> <OUTPUT.cpk|cak>\n"
    "       kestrel [--rate KB] [--keyint S] [--blocks v4|v1] [-adx] [DELAY] <EDITED.avi> [SOUND] <OUTPUT.cpk>\n"
    "       kestrel [-msadpcm] [-rgb|--png] [--out DIR] PATH...\n"
    "       kestrel --list PATH...\n"
    "\n"
    "PATH...      movies (FILM: .cpk, .cak, ...), sound files (XA-ADPCM and PCM AIFF:\n"
    "             .adp, .aif; CRI ADX: .adx; FILM sound: .snd), folders, and disc\n"
    "             images (.cue with its .bin files, .iso, .ccd with its .img, .chd,\n"
    "             .mds with its .mdf, .nrg, a lone raw .bin or .img): every movie\n"
    "             becomes an AVI and every sound file a WAVE beside it, a disc's\n"
    "             files and CD audio tracks in a folder named after the image; one\n"
    "             word, or several whose last is such a path, converts them all\n"
    "-msadpcm     store the sound of the movies as Microsoft ADPCM\n"
    "-rgb         decode the pictures: an AVI of uncompressed 24-bit RGB pictures\n"
    "             (OpenDML past 1 GB) that editors open, index and sound as ever\n"
    "--png        the pictures as PNG files, one per frame period: FOLDER/000001.png,\n"
    "             ...; in a batch each movie's go into a folder named after it\n"
    "OUTPUT.wav   a movie's output ending in .wav: the sound its AVI would get\n"
    "OUTPUT.cpk   back to the Saturn: a FILM of an AVI's Cinepak frames and PCM\n"
    "             sound, or of a movie (AVI or FILM) with new SOUND, its video kept\n"
    "             an AVI of uncompressed pictures (RGB 24/32-bit, UYVY, YUY2, I420,\n"
    "             YV12) is encoded as Cinepak for the Saturn\n"
    "--rate KB    the encoded FILM's kilobytes a second, sound included (290)\n"
    "--keyint S   a key frame at least every S seconds (2)\n"
    "--blocks v4|v1  V4 or V1 vectors only, for players that reject mixed frames\n"
    "-adx         store a FILM's sound as CRI ADX\n"
    "+|-DELAY     shift the external sound against the picture by DELAY seconds\n"
    "--out DIR    put the outputs into DIR (created), a folder's tree mirrored below it\n"
    "--list       show what would be converted and into what; write nothing\n"
    "-h, --help   show this text\n"
    "--version    show the version and the licence\n"
    "--           the words after it are paths, even when they begin with dashes\n"
    "\n"
    "examples:    kestrel -rgb OPENING.CPK opening.avi\n"
    "             kestrel --png OPENING.CPK opening\n"
    "             kestrel OPENING.CPK opening.wav\n"
    "             kestrel OPENING.avi OPENING.CPK\n"
    "             kestrel OPENING.CPK english.wav OPENING_EN.CPK\n"
    "             kestrel --rate 250 subtitled.avi OPENING_EN.CPK\n";

// Runs the program and returns its exit status.
int run_kestrel(int argc, const char* const* argv);

}  // namespace kestrel
