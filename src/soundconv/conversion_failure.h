// Failures of the sound-only job: one line on standard error and status 255
// (this job's own convention, apart from the AVI job's 1).
#pragma once

namespace kestrel {

inline constexpr int kConversionFailed = 255;

inline constexpr const char* kWrenBanner =
    "wren ver. 0.22 - SEGA Saturn ADPCM (*.adp) -> MS Windows WAVE (*.wav)\n";
inline constexpr const char* kCannotOpenFile = "Error: cannot open file.\n";
inline constexpr const char* kSameFile =
    "Error: the output file is the input file; refusing to overwrite it.\n";
inline constexpr const char* kNotAiff = "not aiff file.\n";
inline constexpr const char* kUnsupportedAiff = "unsupported aiff file.\n";
inline constexpr const char* kNotXaAdpcm = "not ADPCM(XA) file.\n";
inline constexpr const char* kUnsupportedXa = "unsupported XA format.\n";
inline constexpr const char* kTruncatedHeader = "Error: the file ends inside its header.\n";
inline constexpr const char* kHeaderReadError = "Error: cannot read the header.\n";
inline constexpr const char* kHeaderSeekError = "Error: cannot seek in the input file.\n";
inline constexpr const char* kUnsupportedChannels =
    "Error: unsupported channel count; only 1 (mono) or 2 (stereo) can be converted.\n";
inline constexpr const char* kInputReadFailed = "Error: cannot read the input file.\n";
inline constexpr const char* kWriteFailed = "Error: cannot write the output file.\n";
inline constexpr const char* kSeekFailed = "Error: cannot seek in the output file.\n";
inline constexpr const char* kCloseFailed = "Error: cannot finish the output file.\n";
inline constexpr const char* kTooLong =
    "Error: the sound is too long for one WAVE file.\n";

// Ends the job with a ConversionFailure: `message` for standard error, status 255.
[[noreturn]] void fail_conversion(const char* message);

}  // namespace kestrel
