/*
 * Turns reads from a ByteSource and seeks, tells and writes on stdio output streams into
 * all-or-nothing operations: each either completes in full or throws a ConversionFailure with a
 * short message. Input integers are read big-endian and output integers written little-endian.
 * Output positions use the 64-bit seek and tell calls of each platform.
 */
#include "io/strict_io.h"

#include "io/byte_order.h"
#include "io/file_names.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <system_error>

namespace kestrel {

void fatal_error(const char* message) { throw ConversionFailure{message, 1, FailureVoice::Kestrel}; }

void cannot_open(const char* name) {
  // The message carries its own newline because the Stdout voice prints it exactly as it stands.
  throw ConversionFailure{std::string(name) + ": cannot open file.\n", 1, FailureVoice::Stdout};
}

void read_failed(const ByteSource& source) {
  // The damage text is copied into the failure's std::string, so the message does not depend on
  // the source after the throw.
  fatal_error(source.damage().empty() ? kReadError : source.damage().c_str());
}

int32_t read_be32(ByteSource& source) {
  uint8_t b[4];
  if (source.read(b, 4) < 4) read_failed(source);
  // Shifting in uint32_t keeps b[0] << 24 from overflowing a signed int; bytes 80 00 00 01 give
  // 0x80000001, which is -2147483647 as int32_t.
  const uint32_t value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return static_cast<int32_t>(value);
}

int32_t read_be16(ByteSource& source) {
  uint8_t b[2];
  if (source.read(b, 2) < 2) read_failed(source);
  // The result lies in 0..65535 and is never negative; bytes FF FF give 65535.
  return (int32_t{b[0]} << 8) | b[1];
}

void read_exact(ByteSource& source, void* buffer, int32_t count) {
  if (source.read(buffer, static_cast<size_t>(count)) < static_cast<size_t>(count)) read_failed(source);
}

void skip_bytes(ByteSource& source, int32_t count) {
  if (!source.skip(count)) fatal_error(kReadError);
}

void seek_to(ByteSource& source, int64_t position) {
  if (!source.seek(position)) fatal_error(kSeekError);
}

// Outputs may pass 2 GB (an AVI of decoded pictures): positions are 64-bit,
// which Windows' long is not.
void seek_to(std::FILE* stream, int64_t position) {
#ifdef _WIN32
  const int status = _fseeki64(stream, position, SEEK_SET);
#else
  const int status = fseeko(stream, static_cast<off_t>(position), SEEK_SET);
#endif
  if (status != 0) fatal_error(kSeekError);
}

int64_t output_position(std::FILE* stream) {
#ifdef _WIN32
  const int64_t position = _ftelli64(stream);
#else
  const int64_t position = ftello(stream);
#endif
  // ftello and _ftelli64 report failure as -1.
  if (position < 0) fatal_error(kWriteError);
  return position;
}

int64_t stream_length(ByteSource& source) {
  const int64_t end = source.size();
  if (end < 0) fatal_error(kSeekError);
  return end;
}

bool same_file(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  std::error_code error;
  // The error_code overload does not throw; a name that cannot be resolved sets the error and
  // counts as no match.
  return std::filesystem::equivalent(file_path(a), file_path(b), error) && !error;
}

void write_exact(std::FILE* stream, const void* data, int32_t count) {
  if (std::fwrite(data, 1, static_cast<size_t>(count), stream) < static_cast<size_t>(count))
    fatal_error(kWriteError);
}

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void write_le32(std::FILE* stream, uint32_t value) {
  uint8_t b[4];
  store_le32(b, value);
  // store_le32 puts the lowest byte first, so 0x12345678 goes out as 78 56 34 12.
  if (std::fwrite(b, 1, 4, stream) < 4) fatal_error(kWriteError);
}

void write_le16(std::FILE* stream, uint32_t value) {
  uint8_t b[2];
  store_le16(b, value);
  if (std::fwrite(b, 1, 2, stream) < 2) fatal_error(kWriteError);
}

}  // namespace kestrel
