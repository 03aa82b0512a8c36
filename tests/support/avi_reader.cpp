/*
 * Parses an AVI into a tree of Chunk values. read_chunks recurses into RIFF and LIST chunks and
 * requires each child to fit its parent, each odd size to carry a zero pad byte, and nothing to
 * trail the last chunk. read_avi checks the RIFF header, picks out hdrl, movi and idx1 at the top
 * level, and splits idx1 into 16-byte records. Any failure is stored in AviFile::error instead of
 * thrown, and the accessors then look up headers by code or list type.
 */
#include "support/avi_reader.h"

#include <stdexcept>

namespace kestrel::test {

namespace {

// Reads the chunks in file[begin, end).
std::vector<Chunk> read_chunks(const Bytes& file, size_t begin, size_t end) {
  std::vector<Chunk> chunks;
  size_t at = begin;
  while (at + 8 <= end) {
    Chunk c;
    c.code = tag_at(file, at);
    c.position = at;
    c.size = le32_at(file, at + 4);
    const size_t data_start = at + 8;
    // A chunk's data must lie wholly inside its parent's range.
    if (data_start + c.size > end) throw std::runtime_error("chunk " + c.code + " runs past its parent");
    if (c.code == "LIST" || c.code == "RIFF") {
      c.list_type = tag_at(file, data_start);
      // A list's children start after its 4-byte list type, and the list's own data stays empty.
      c.children = read_chunks(file, data_start + 4, data_start + c.size);
    } else {
      c.data.assign(file.begin() + static_cast<long>(data_start), file.begin() + static_cast<long>(data_start + c.size));
    }
    c.padded = c.size % 2 != 0;
    // The pad byte must lie inside the parent and be zero: a size of 5 needs a zero at data_start
    // + 5.
    if (c.padded && (data_start + c.size >= end || file[data_start + c.size] != 0))
      throw std::runtime_error("chunk " + c.code + " lacks its zero pad byte");
    at = data_start + c.size + (c.padded ? 1 : 0);
    chunks.push_back(std::move(c));
  }
  // Between 1 and 7 leftover bytes cannot hold a chunk header, and they fail the whole parse.
  if (at != end) throw std::runtime_error("stray bytes after the last chunk");
  return chunks;
}

}  // namespace

const Chunk* Chunk::find(const std::string& code_or_list_type) const {
  for (const Chunk& c : children)
    if (c.code == code_or_list_type || (c.code == "LIST" && c.list_type == code_or_list_type)) return &c;
  return nullptr;
}

size_t AviFile::count_index(const std::string& code) const {
  size_t n = 0;
  for (const IndexRecord& r : index) n += r.code == code ? 1 : 0;
  return n;
}

std::vector<const Chunk*> AviFile::strl() const {
  std::vector<const Chunk*> lists;
  for (const Chunk& c : hdrl.children)
    if (c.code == "LIST" && c.list_type == "strl") lists.push_back(&c);
  return lists;
}

AviFile read_avi(const Bytes& file) {
  AviFile avi;
  avi.file_size = file.size();
  try {
    if (file.size() < 12 || tag_at(file, 0) != "RIFF" || tag_at(file, 8) != "AVI ")
      throw std::runtime_error("not a RIFF AVI file");
    avi.riff_size = le32_at(file, 4);
    // The RIFF size must equal the file length minus 8.
    if (static_cast<size_t>(avi.riff_size) + 8 != file.size()) throw std::runtime_error("RIFF size is not the file length - 8");
    const std::vector<Chunk> top = read_chunks(file, 12, file.size());
    bool have_index = false;
    for (const Chunk& c : top) {
      if (c.code == "LIST" && c.list_type == "hdrl") avi.hdrl = c;
      if (c.code == "LIST" && c.list_type == "movi") {
        avi.movi = c;
        // Adding 8 skips the LIST code and size, landing on the "movi" list type.
        avi.movi_code_position = c.position + 8;
      }
      if (c.code == "idx1") {
        have_index = true;
        // Trailing bytes too few for a whole 16-byte record are ignored.
        for (size_t at = 0; at + 16 <= c.data.size(); at += 16)
          avi.index.push_back({tag_at(c.data, at), le32_at(c.data, at + 4), le32_at(c.data, at + 8), le32_at(c.data, at + 12)});
      }
    }
    if (avi.hdrl.code.empty() || avi.movi.code.empty() || !have_index) throw std::runtime_error("hdrl, movi or idx1 missing");
    const Chunk* avih = avi.hdrl.find("avih");
    if (avih == nullptr || avih->data.size() != 56) throw std::runtime_error("no 56-byte avih");
  } catch (const std::exception& e) {
    // On failure, avi keeps whatever was filled in before the exception.
    avi.error = e.what();
  }
  return avi;
}

}  // namespace kestrel::test
