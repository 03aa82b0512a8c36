/*
 * Writes the fixture bytes to a file in its own folder and opens it.
 */
#include "support/sound_fixture.h"

namespace kestrel::test {

InputFile::InputFile(const Bytes& bytes) : path(dir.path("input")) {
  write_file(path, bytes);
  source = ByteSource::open(path.c_str());
}

}  // namespace kestrel::test
