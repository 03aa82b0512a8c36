// Writes a Saturn XA-ADPCM AIFF file of a chosen length for timing whole runs
// of the sound-only job. Standalone on purpose (built by soundconv_bench.sh with
// g++ alone). The sound is pseudo-random units with varied ranges and filters,
// so that the decoder does its full work; both parameter copies agree.
//
// usage: make_xa_aiff OUTPUT.adp SECONDS [RATE] [CHANNELS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kBlockBytes = 2324;
constexpr int kGroupBytes = 128;
constexpr int kGroupsPerBlock = 18;
constexpr int kSamplesPerBlock = 4032;

struct Out {
  std::vector<uint8_t> bytes;
  void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
  void be32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
  }
  void be16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
};

// The 80-bit extended form of a positive whole rate.
void extended(Out& out, uint32_t rate) {
  int exponent = 31;
  while ((rate & 0x80000000U) == 0) {
    rate <<= 1;
    --exponent;
  }
  out.be16(static_cast<uint32_t>(16383 + exponent));
  out.be32(rate);
  out.be32(0);
}

uint32_t next_random(uint32_t& state) {
  state = state * 1664525U + 1013904223U;
  return state >> 8;
}

void fill_block(uint8_t* block, uint32_t& state) {
  for (int g = 0; g < kGroupsPerBlock; ++g) {
    uint8_t* group = block + g * kGroupBytes;
    for (int u = 0; u < 8; ++u) {
      // Ranges 4..12 keep the sound mostly below the clamp limits.
      const auto param = static_cast<uint8_t>(((next_random(state) % 4) << 4) | (4 + next_random(state) % 9));
      const int first = (u / 4) * 8 + u % 4;
      group[first] = param;
      group[first + 4] = param;
    }
    for (int i = 16; i < kGroupBytes; ++i) group[i] = static_cast<uint8_t>(next_random(state));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_xa_aiff OUTPUT.adp SECONDS [RATE] [CHANNELS]\n");
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const uint32_t rate = argc > 3 ? static_cast<uint32_t>(std::atol(argv[3])) : 44100U;
  const uint32_t channels = argc > 4 ? static_cast<uint32_t>(std::atol(argv[4])) : 2U;
  const auto frames_wanted = static_cast<uint64_t>(seconds * rate);
  const uint64_t blocks = (frames_wanted * channels + kSamplesPerBlock - 1) / kSamplesPerBlock;

  Out header;
  header.tag("FORM");
  header.be32(static_cast<uint32_t>(4 + 26 + 16 + blocks * kBlockBytes));
  header.tag("AIFF");
  header.tag("COMM");
  header.be32(18);
  header.be16(channels);
  header.be32(static_cast<uint32_t>(blocks * kSamplesPerBlock / channels));
  header.be16(4);
  extended(header, rate);
  header.tag("APCM");
  header.be32(static_cast<uint32_t>(8 + blocks * kBlockBytes));
  header.be32(0);
  header.be32(kBlockBytes);

  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(header.bytes.data(), 1, header.bytes.size(), f) == header.bytes.size();
  std::vector<uint8_t> block(kBlockBytes, 0);
  uint32_t state = 12345;
  for (uint64_t b = 0; b < blocks && ok; ++b) {
    fill_block(block.data(), state);
    ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
  }
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "make_xa_aiff: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
