// Strict file operations: each one does exactly what it was asked or ends the
// process with one line "kestrel: <message>." on standard output and status 1.
//
// src/io/ is the ground floor (these operations, io/byte_order.h and
// io/file_names.h): every other folder may include it, and it includes nothing
// of ours.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kestrel {

inline constexpr const char* kReadError = "read error";
inline constexpr const char* kSeekError = "seek error";
inline constexpr const char* kWriteError = "write error";

// Ends the process with the given status. Every way out of the program that is
// not a return from main goes through here, so a fuzzing build can swap the
// exit for an exception (KESTREL_EXIT_THROWS) and keep running.
[[noreturn]] void end_process(int status);

// Thrown by end_process in builds with KESTREL_EXIT_THROWS.
struct ProcessExit {
  int status;
};

// Prints "kestrel: <message>.\n" on standard output and ends with status 1.
[[noreturn]] void fatal_error(const char* message);

int32_t read_be32(std::FILE* stream);
int32_t read_be16(std::FILE* stream);
void read_exact(std::FILE* stream, void* buffer, int32_t count);
void skip_bytes(std::FILE* stream, int32_t count);
void seek_to(std::FILE* stream, long position);
// The length of the file in bytes; the position is kept. Used to refuse a
// size read from a file that the file cannot hold before memory is set aside
// for it. A stream that cannot tell its length is a "seek error".
long stream_length(std::FILE* stream);
// True when both names lead to one existing file, under any spelling or link.
// Opening an output with "wb" empties it, so an output that is one of the
// inputs is refused before it is opened. A name that does not exist (yet) is
// no input; a null name is none.
bool same_file(const char* a, const char* b);
void write_exact(std::FILE* stream, const void* data, int32_t count);
void write_le32(std::FILE* stream, uint32_t value);
void write_le16(std::FILE* stream, uint32_t value);

}  // namespace kestrel
