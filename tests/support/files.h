// Small file helpers for tests: a temporary folder, whole-file read/write and a
// byte writer that makes the byte order visible at the call site.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

struct ByteWriter {
  Bytes bytes;
  ByteWriter& be32(uint32_t v);
  ByteWriter& be16(uint32_t v);
  ByteWriter& le32(uint32_t v);
  ByteWriter& le16(uint32_t v);
  ByteWriter& u8(uint32_t v);
  ByteWriter& tag(const char* four);  // four ASCII characters
  ByteWriter& raw(const Bytes& b);
  ByteWriter& zeros(size_t n);
  size_t size() const { return bytes.size(); }
};

uint32_t le32_at(const Bytes& b, size_t at);
uint16_t le16_at(const Bytes& b, size_t at);
std::string tag_at(const Bytes& b, size_t at);

}  // namespace kestrel::test
