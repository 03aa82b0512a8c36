/*
 * File helpers for tests. TempDir makes a unique folder with mkdtemp and deletes it with its
 * contents when destroyed. write_file and read_file move whole files and throw std::runtime_error
 * when a file cannot be opened. ByteWriter appends through chained calls whose wide writes are
 * built from u8, and the *_at readers go the other way.
 */
#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kestrel::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the pattern then holds the new folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are dropped so the destructor never throws.
  std::filesystem::remove_all(dir_, ignored);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // A short write or a failed close, which may flush buffered data, both count as failure.
  if (std::fclose(f) != 0 || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  Bytes out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// Wide writes split into halves: be32(0x11223344) gives 11 22 33 44, le32 gives 44 33 22 11.
ByteWriter& ByteWriter::be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
ByteWriter& ByteWriter::be16(uint32_t v) { return u8(v >> 8).u8(v); }
ByteWriter& ByteWriter::le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
ByteWriter& ByteWriter::le16(uint32_t v) { return u8(v).u8(v >> 8); }
ByteWriter& ByteWriter::u8(uint32_t v) {
  bytes.push_back(static_cast<uint8_t>(v & 0xFF));
  return *this;
}
ByteWriter& ByteWriter::tag(const char* four) {
  for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(four[i]));
  return *this;
}
ByteWriter& ByteWriter::raw(const Bytes& b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}
ByteWriter& ByteWriter::zeros(size_t n) {
  bytes.insert(bytes.end(), n, 0);
  return *this;
}

uint32_t le32_at(const Bytes& b, size_t at) {
  // at() throws std::out_of_range when fewer than four bytes remain.
  return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
         uint32_t{b.at(at + 3)} << 24;
}
uint16_t le16_at(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::string tag_at(const Bytes& b, size_t at) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 4));
}

}  // namespace kestrel::test
