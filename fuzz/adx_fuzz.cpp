// CRI ADX: a fuzzed ADX file read by the one ADX reader, either from the file
// itself or cut into a movie's sound chunks, and drained refill by refill as
// the AVI writer drains it, or converted into a WAVE file; or its groups
// decoded in vector lanes and plainly, which must agree to the byte. The
// first byte picks the way, the rest is the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/adx.h"
#include "audio/adx_lanes.h"
#include "audio/adx_reader.h"
#include "fuzz_support.h"
#include "io/byte_source.h"
#include "io/strict_io.h"
#include "soundconv/adx_to_wave.h"

namespace {

volatile unsigned g_sink;

using kestrel::FileHandle;

// Read what refill handed out, so that the sanitizers see every byte.
void drain(kestrel::AdxReader& adx) {
  std::unique_ptr<uint8_t[]> buffer;
  int32_t capacity = 0;
  int32_t bytes = 0;
  while (adx.refill(kestrel::PcmPiece{buffer, capacity}, bytes)) {
    if (bytes <= 0 || bytes > capacity) std::abort();
    unsigned sum = 0;
    for (int32_t i = 0; i < bytes; ++i) sum += buffer[static_cast<size_t>(i)];
    g_sink = sum;
  }
}

// The movie's sound chunks over the file: equal lengths of 1 to 260 bytes.
std::vector<kestrel::SampleEntry> chunks_of(size_t size, uint8_t control) {
  const auto length = static_cast<int32_t>(1 + ((control >> 1) & 7) * 37);
  std::vector<kestrel::SampleEntry> rows;
  for (size_t at = 0; at < size; at += static_cast<size_t>(length)) {
    const auto left = static_cast<int32_t>(size - at);
    rows.push_back({static_cast<int32_t>(at), left < length ? left : length, -1, 0});
  }
  return rows;
}

// The groups before the first end mark, decoded in lanes (as far as they
// take them) and plainly: the PCM and the history left must be the same.
void compare_lanes(const kestrel::AdxReader& adx, const uint8_t* file, size_t size) {
  const size_t start = static_cast<size_t>(kestrel::adx_header_bytes(adx.header.copyright_offset));
  if (start >= size) return;
  const auto group_bytes = static_cast<size_t>(kestrel::kAdxFrameBytes * adx.header.channels);
  int32_t count = 0;
  while ((static_cast<size_t>(count) + 1) * group_bytes <= size - start &&
         !kestrel::adx_group_ends(file + start + static_cast<size_t>(count) * group_bytes, adx.header.channels))
    ++count;
  const uint8_t* groups = file + start;
  const size_t group_pcm =
      static_cast<size_t>(kestrel::kAdxFrameSamples) * 2 * static_cast<size_t>(adx.header.channels);
  const size_t pcm_bytes = static_cast<size_t>(count) * group_pcm;
  std::vector<uint8_t> plain_pcm(pcm_bytes);
  std::vector<uint8_t> lanes_pcm(pcm_bytes);
  kestrel::AdxDecoder plain = adx.decoder;
  kestrel::AdxDecoder lanes = adx.decoder;
  plain.decode_whole_groups(groups, count, plain_pcm.data());
  const int32_t done = kestrel::decode_groups_in_lanes(lanes, groups, count, lanes_pcm.data()).groups;
  lanes.decode_whole_groups(groups + static_cast<size_t>(done) * group_bytes, count - done,
                            lanes_pcm.data() + static_cast<size_t>(done) * group_pcm);
  if (plain_pcm != lanes_pcm || std::memcmp(plain.h1, lanes.h1, sizeof plain.h1) != 0 ||
      std::memcmp(plain.h2, lanes.h2, sizeof plain.h2) != 0)
    std::abort();
}

void run(const std::string& path, uint8_t control, const uint8_t* bytes, size_t size) {
  kestrel::ByteSource file = kestrel::ByteSource::open(path.c_str());
  if (!file.is_open()) std::abort();
  const bool from_chunks = (control & 1) != 0;
  std::vector<kestrel::SampleEntry> rows;
  if (from_chunks) rows = chunks_of(static_cast<size_t>(kestrel::stream_length(file)), control);
  kestrel::AdxReader adx = from_chunks ? kestrel::AdxReader::over_chunks(file, rows.data(),
                                                                         static_cast<int32_t>(rows.size()))
                                       : kestrel::AdxReader::over_file(file);
  if (adx.open() != kestrel::AdxOpen::Ok) return;
  if ((control & 64) != 0) {
    compare_lanes(adx, bytes, size);
    return;
  }
  if ((control & 16) == 0) {
    drain(adx);
    return;
  }
  FileHandle out(std::fopen((kestrel::fuzz::work_dir() + "/out.wav").c_str(), "wb"));
  if (out == nullptr) std::abort();
  kestrel::write_adx_wave(out.get(), adx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestrel::fuzz::quiet_stdout();
  return 0;
}

// Control byte: bit 0 the movie's sound chunks (bits 1-3 their length), else
// the file; bit 4 the WAVE writer, else refill by refill; bit 6 the lanes
// against the plain decoder instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = kestrel::fuzz::write_input("sound.adx", data + 1, size - 1);
  kestrel::fuzz::expect_clean_end([&] { run(path, data[0], data + 1, size - 1); }, {1});
  return 0;
}
