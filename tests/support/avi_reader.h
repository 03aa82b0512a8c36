// Reads an AVI file back into its chunks, so tests can assert on headers,
// movie chunks and index records instead of raw offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrel::test {

struct Chunk {
  std::string code;       // "LIST" for lists
  std::string list_type;  // for lists
  size_t position = 0;    // file offset of the code
  uint32_t size = 0;      // the size field
  Bytes data;             // the data (for lists: without the list type)
  bool padded = false;    // a zero pad byte follows an odd size
  std::vector<Chunk> children;

  const Chunk* find(const std::string& code_or_list_type) const;
  uint32_t u32(size_t at) const { return le32_at(data, at); }
  uint16_t u16(size_t at) const { return le16_at(data, at); }
};

struct IndexRecord {
  std::string code;
  uint32_t flags;
  uint32_t offset;
  uint32_t length;
};

struct AviFile {
  uint32_t riff_size = 0;
  size_t file_size = 0;
  Chunk hdrl;
  Chunk movi;
  size_t movi_code_position = 0;  // file offset of the "movi" list type code
  std::vector<IndexRecord> index;
  std::string error;  // empty when the file parsed

  const Chunk& avih() const { return *hdrl.find("avih"); }
  // Main header field at a byte offset in "avih".
  uint32_t main(size_t at) const { return avih().u32(at); }
  // The stream lists in order.
  std::vector<const Chunk*> strl() const;
  const Chunk& strh(size_t stream) const { return *strl().at(stream)->find("strh"); }
  const Chunk& strf(size_t stream) const { return *strl().at(stream)->find("strf"); }
  size_t count_index(const std::string& code) const;
};

AviFile read_avi(const Bytes& file);

}  // namespace kestrel::test
