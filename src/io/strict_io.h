// Strict file operations: each one does exactly what it was asked or ends the
// conversion with a ConversionFailure carrying one short message, which the
// run prints as "kestrel: <message>." (status 1) or a batch reports for its item.
//
// src/io/ is the ground floor (byte sources, these operations, the console,
// io/byte_order.h and io/file_names.h): every other folder may include it, and
// it includes nothing of ours.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "io/byte_source.h"

namespace kestrel {

inline constexpr const char* kReadError = "read error";
inline constexpr const char* kSeekError = "seek error";
inline constexpr const char* kWriteError = "write error";

// How a failed conversion is told: the house's line "kestrel: <message>." on
// standard output, or the sound-only job's own line (message as it stands) on
// standard error.
enum class FailureVoice {
  Kestrel,  // "kestrel: <message>.\n" on standard output
  Stdout,   // the message as it stands, on standard output ("NAME: cannot open file.\n")
  Stderr,   // the message as it stands, on standard error (the sound-only job)
};

// A failure that ends one conversion, not the process: it carries its message
// and the exit status the single-file forms end with. Only the run (or a
// batch) catches it.
struct ConversionFailure {
  std::string message;
  int status = 1;
  FailureVoice voice = FailureVoice::Kestrel;
};

// Ends the conversion with "kestrel: <message>." and status 1.
[[noreturn]] void fatal_error(const char* message);
// Ends the conversion with "<name>: cannot open file." and status 1.
[[noreturn]] void cannot_open(const char* name);

// Ends the conversion after a short read: "read error", or the damage of a
// compressed image that cut the bytes short.
[[noreturn]] void read_failed(const ByteSource& source);

int32_t read_be32(ByteSource& source);
int32_t read_be16(ByteSource& source);
void read_exact(ByteSource& source, void* buffer, int32_t count);
void skip_bytes(ByteSource& source, int32_t count);
void seek_to(ByteSource& source, int64_t position);
// The length of the input in bytes. Used to refuse a size read from a file
// that the file cannot hold before memory is set aside for it. A source that
// cannot tell its length is a "seek error".
int64_t stream_length(ByteSource& source);
// An absolute seek in an output file; a failure is a "seek error".
void seek_to(std::FILE* stream, int64_t position);
// The position in an output file; a failure is a "write error".
int64_t output_position(std::FILE* stream);
// True when both names lead to one existing file, under any spelling or link.
// Opening an output with "wb" empties it, so an output that is one of the
// inputs is refused before it is opened. A name that does not exist (yet) is
// no input; a null name is none.
bool same_file(const char* a, const char* b);
void write_exact(std::FILE* stream, const void* data, int32_t count);
// True when the stream goes to a terminal, where someone watches text that is
// rewritten in place (a progress count) and each update must be flushed.
bool is_terminal(std::FILE* stream);
void write_le32(std::FILE* stream, uint32_t value);
void write_le16(std::FILE* stream, uint32_t value);

}  // namespace kestrel
