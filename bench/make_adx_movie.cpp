// Makes a FILM movie with CRI ADX sound for the benchmarks: the video frames
// of a FILM movie, its own sound left out, and an ADX file cut into one sound
// chunk before each frame, the compression byte of the stream description set
// to 2 (ADX).
//   make_adx_movie IN.cpk IN.adx OUT.cpk
// Standalone: built by bench/adx_bench.sh with the system compiler.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kDescriptionEnd = 64;  // header up to the sample table's rows
constexpr uint32_t kSoundInfo = 0xFFFFFFFFu;

Bytes read_all(const char* path) {
  Bytes bytes;
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(in);
  return bytes;
}

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

struct Row {
  uint32_t offset, length, info, duration;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make_adx_movie IN.cpk IN.adx OUT.cpk\n", stderr);
    return 2;
  }
  const Bytes movie = read_all(argv[1]);
  const Bytes adx = read_all(argv[2]);
  if (movie.size() < kDescriptionEnd || adx.size() < 16) return 1;
  const uint32_t header_length = be32(movie, 4);
  const uint32_t count = be32(movie, 60);
  std::vector<Row> frames;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kDescriptionEnd + 16 * size_t{i};
    const Row r{be32(movie, at), be32(movie, at + 4), be32(movie, at + 8), be32(movie, at + 12)};
    if (r.info != kSoundInfo) frames.push_back(r);
  }
  if (frames.empty()) return 1;

  std::vector<Row> rows;
  Bytes data;
  for (size_t k = 0; k < frames.size(); ++k) {
    const size_t from = adx.size() * k / frames.size();
    const size_t to = adx.size() * (k + 1) / frames.size();
    rows.push_back({static_cast<uint32_t>(data.size()), static_cast<uint32_t>(to - from), kSoundInfo, 0});
    data.insert(data.end(), adx.begin() + static_cast<std::ptrdiff_t>(from),
                adx.begin() + static_cast<std::ptrdiff_t>(to));
    const Row& f = frames[k];
    rows.push_back({static_cast<uint32_t>(data.size()), f.length, f.info, f.duration});
    const auto at = movie.begin() + static_cast<std::ptrdiff_t>(header_length + f.offset);
    data.insert(data.end(), at, at + f.length);
  }

  Bytes out(movie.begin(), movie.begin() + kDescriptionEnd);
  put_be32(out, 4, static_cast<uint32_t>(kDescriptionEnd + 16 * rows.size()));
  out[37] = adx[7];  // channels
  out[38] = 16;      // bits of the PCM it becomes
  out[39] = 2;       // CRI ADX
  out[40] = adx[10];  // the rate's low 16 bits
  out[41] = adx[11];
  put_be32(out, 52, static_cast<uint32_t>(16 + 16 * rows.size()));
  put_be32(out, 60, static_cast<uint32_t>(rows.size()));
  for (const Row& r : rows) {
    out.resize(out.size() + 16);
    const size_t at = out.size() - 16;
    put_be32(out, at, r.offset);
    put_be32(out, at + 4, r.length);
    put_be32(out, at + 8, r.info);
    put_be32(out, at + 12, r.duration);
  }
  out.insert(out.end(), data.begin(), data.end());
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) return 1;
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
