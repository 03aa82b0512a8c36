/*
 * Gives the fuzz targets a private scratch folder, writes their inputs and a generated 16-bit PCM
 * WAVE into it, silences standard output, and runs the whole program from a list of words. The
 * folder is made on the first call to work_dir through a function-local static, and it is removed
 * when the process exits.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/run.h"

namespace kestrel::fuzz {

namespace {

// tmpfs when there is one: the runs write every input and output file.
std::string temp_root() {
  // A non-empty TMPDIR wins, then /dev/shm if it is a folder, then /tmp.
  if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return "/tmp";
}

// The folder lives as long as the process and goes with it.
struct WorkDir {
  WorkDir() : path(temp_root() + "/kestrel-fuzz-XXXXXX") {
    // mkdtemp fills in the XXXXXX in place inside the string, so path must hold writable
    // characters.
    if (mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~WorkDir() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  std::string path;
};

}  // namespace

const std::string& work_dir() {
  static const WorkDir dir;
  return dir.path;
}

std::string write_input(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = work_dir() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  // With size 0 there is no fwrite, so the file is left empty.
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
  return path;
}

void quiet_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

int run_program(const std::vector<std::string>& words) {
  std::vector<const char*> argv{"kestrel"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  // argc leaves out the closing nullptr: for the words {a, b}, argv is kestrel, a, b, nullptr, and
  // argc is 3.
  return run_kestrel(static_cast<int>(argv.size() - 1), argv.data());
}

std::string write_pcm_wave(const std::string& name, uint16_t channels, uint32_t rate, uint32_t data_bytes,
                           uint32_t fill) {
  std::vector<uint8_t> w;
  auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t block = 2u * channels;
  tag("RIFF");
  // The RIFF size covers the 36 bytes of header after this field plus the data; for example, 4000
  // data bytes give 4036.
  le(36 + data_bytes, 4);
  tag("WAVE");
  tag("fmt ");
  le(16, 4);
  le(1, 2);  // PCM
  le(channels, 2);
  le(rate, 4);
  le(rate * block, 4);
  le(block, 2);
  le(16, 2);
  tag("data");
  le(data_bytes, 4);
  for (uint32_t i = 0; i < data_bytes; ++i) w.push_back(static_cast<uint8_t>(i * fill));
  return write_input(name, w.data(), w.size());
}

}  // namespace kestrel::fuzz
