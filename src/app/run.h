// The whole run of the program: banner, command line, job choice, conversion.
//
// src/app/ is the top floor: main, the command line, the choice of job
// (app/job.h) and the run. Nothing else includes it.
#pragma once

namespace kestrel {

inline constexpr const char* kBannerTitle =
    "kestrel ver. 1.06 - SEGA Saturn movie and sound converter\n";
inline constexpr const char* kBannerFormats =
    "       SEGA Saturn Cinepak (*.cpk) / ADPCM (*.adp) -> MS Windows AVI (*.avi)\n";
inline constexpr const char* kUsage =
    "usage: kestrel [-msadpcm] [+|-DELAY] <INPUT.cpk> [INPUT.adp|wav|adx] <OUTPUT.avi>\n"
    "       kestrel <INPUT.adp|adx> <OUTPUT.wav>\n";
inline constexpr const char* kCannotOpen = "%s: cannot open file.\n";

// Runs the program and returns its exit status.
int run_kestrel(int argc, const char* const* argv);

}  // namespace kestrel
