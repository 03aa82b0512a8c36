#include "support/sound_fixture.h"

namespace kestrel::test {

FilePtr stream_of(const Bytes& bytes) {
  FilePtr file(std::tmpfile());
  if (!file) return file;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

}  // namespace kestrel::test
