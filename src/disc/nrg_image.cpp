/*
 * Reads the chunk table of an NRG image into a table of each track's byte range. The table is
 * found through an offset in a mark at the very end of the file. read_nrg_table tries the 12-byte
 * NER5 footer before the 8-byte NERO one, and a Walker then steps chunk by chunk from the table's
 * start until END! or the footer, reading only DAO and TAO chunks. Every track entry goes through
 * add, which checks its number, order, mode code and range. TAO chunks number their tracks from
 * next_tao_track, which carries across chunks.
 */
#include "disc/nrg_image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "disc/sectors.h"
#include "disc/table_bytes.h"

namespace kestrel {

namespace {

constexpr std::string_view kVersion1Mark = "NERO";  // then the table's offset, 32-bit big-endian
constexpr std::string_view kVersion2Mark = "NER5";  // then the table's offset, 64-bit big-endian
// The four-byte mark plus a 32-bit offset; the NER5 footer has a 64-bit offset.
constexpr int64_t kVersion1FooterBytes = 8;
constexpr int64_t kVersion2FooterBytes = 12;

constexpr size_t kChunkHeaderBytes = 8;  // id, then the size of the chunk's data, 32-bit big-endian
constexpr std::string_view kEndChunk = "END!";
constexpr std::string_view kDao1Chunk = "DAOI";
constexpr std::string_view kDao2Chunk = "DAOX";
constexpr std::string_view kTao1Chunk = "ETNF";
constexpr std::string_view kTao2Chunk = "ETN2";
// Bounds the walk even when chunk sizes of 0 would keep it within the table.
constexpr int32_t kMostChunks = 4096;
constexpr uint32_t kLargestTrackChunk = 64 * 1024;  // 99 tracks take 4180 bytes at most

// A DAO chunk: a header, then one entry per track.
constexpr size_t kDaoHeaderBytes = 22;
constexpr size_t kDaoFirstTrackOffset = 20;
constexpr size_t kDaoLastTrackOffset = 21;
constexpr size_t kDaoModeOffset = 14;  // after the ISRC and the sector size
// dao reads the second and third of these three positions.
constexpr size_t kDaoPositionsOffset = 18;   // INDEX 00, INDEX 01, end
constexpr size_t kDao1EntryBytes = 30;
constexpr size_t kDao2EntryBytes = 42;

// A TAO chunk entry: offset, length, mode, start sector, ...
constexpr size_t kTao1EntryBytes = 20;
constexpr size_t kTao2EntryBytes = 32;

// Audio samples as the drive reads them, little-endian, as in a BIN's BINARY
// tracks.
constexpr bool kAudioBigEndian = false;

constexpr int32_t kFirstTrack = 1;
constexpr int32_t kLastTrack = 99;

struct NrgMode {
  uint32_t code;
  TrackMode mode;
};

// Nero's mode codes: the sector size and what the sectors hold.
constexpr std::array<NrgMode, 9> kModes = {{
    {0x00, {kUserDataBytes, 0, false}},                  // Mode 1, 2048 bytes
    {0x02, {kUserDataBytes, 0, false}},                  // Mode 2 Form 1, 2048 bytes
    {0x03, {kMode2SectorBytes, kMode2DataOffset, false}},  // Mode 2, 2336 bytes
    {0x05, {kRawSectorBytes, kRawMode1DataOffset, false}},
    {0x06, {kRawSectorBytes, kRawMode2DataOffset, false}},
    {0x07, {kRawSectorBytes, 0, true}},                  // audio
    {0x0F, {kSubchannelSectorBytes, kRawMode1DataOffset, false}},         // the same, each with 96 bytes of subchannel
    {0x10, {kSubchannelSectorBytes, 0, true}},
    {0x11, {kSubchannelSectorBytes, kRawMode2DataOffset, false}},
}};

struct Walker {
  ByteSource& image;
  int64_t table_end;  // where the footer begins
  NrgTable& table;
  // Carries across TAO chunks, so the tracks of a second chunk follow on from the first.
  int32_t next_tao_track = kFirstTrack;

  // Offsets above INT64_MAX / 2 are clamped there, so start + length cannot overflow.
  int64_t position(const uint8_t* at, bool wide) const {
    const uint64_t value = wide ? load_be64(at) : load_be32(at);
    return value > uint64_t{INT64_MAX / 2} ? INT64_MAX / 2 : static_cast<int64_t>(value);
  }

  // The checks on number, order, mode and range each drop only this entry and record a problem.
  // Order is judged against the last kept track, so a refused track does not raise the bar.
  void add(int32_t number, uint32_t code, int64_t start, int64_t end) {
    const std::string track = "track " + std::to_string(number);
    if (number < kFirstTrack || number > kLastTrack) {
      table.problems.push_back(track + ": a track number past 1 to 99; passed over");
      return;
    }
    if (!table.tracks.empty() && number <= table.tracks.back().number) {
      table.problems.push_back(track + " is listed after track " + std::to_string(table.tracks.back().number) +
                               "; passed over");
      return;
    }
    const auto known = std::find_if(kModes.begin(), kModes.end(), [code](const NrgMode& m) { return m.code == code; });
    if (known == kModes.end()) {
      table.problems.push_back(track + ": mode " + std::to_string(code) + ", which is not read");
      return;
    }
    if (end < start) {
      table.problems.push_back(track + " ends before it begins; passed over");
      return;
    }
    // Every track is in file 0; its length is end − start.
    table.tracks.push_back({number, 0, known->mode, kAudioBigEndian, start, end - start});
  }

  void dao(const std::vector<uint8_t>& body, bool wide) {
    if (body.size() < kDaoHeaderBytes) return;
    const size_t entry_bytes = wide ? kDao2EntryBytes : kDao1EntryBytes;
    const int32_t first = body[kDaoFirstTrackOffset];
    const int32_t last = body[kDaoLastTrackOffset];
    // count is what the body holds, lowered to last − first + 1 when that range is sane: a body of
    // 22 + 3 × 30 bytes naming tracks 1 to 2 yields 2 entries.
    size_t count = (body.size() - kDaoHeaderBytes) / entry_bytes;
    if (last >= first) count = std::min(count, static_cast<size_t>(last - first + 1));
    const size_t value_bytes = wide ? 8 : 4;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = body.data() + kDaoHeaderBytes + i * entry_bytes;
      // The track starts at INDEX 01, so bytes before it are left out of its range.
      const int64_t start = position(entry + kDaoPositionsOffset + value_bytes, wide);
      const int64_t end = position(entry + kDaoPositionsOffset + 2 * value_bytes, wide);
      add(first + static_cast<int32_t>(i), entry[kDaoModeOffset], start, end);
    }
  }

  void tao(const std::vector<uint8_t>& body, bool wide) {
    const size_t entry_bytes = wide ? kTao2EntryBytes : kTao1EntryBytes;
    const size_t value_bytes = wide ? 8 : 4;
    // A trailing partial entry is ignored.
    for (size_t at = 0; at + entry_bytes <= body.size(); at += entry_bytes) {
      const uint8_t* entry = body.data() + at;
      const int64_t start = position(entry, wide);
      const int64_t length = position(entry + value_bytes, wide);
      // Numbers come from the counter, not from the entry; the mode code follows the offset and
      // length.
      add(next_tao_track++, load_be32(entry + 2 * value_bytes), start, start + length);
    }
  }

  bool walk(int64_t first, std::string& refusal) {
    int64_t at = first;
    for (int32_t chunks = 0; chunks < kMostChunks && at + int64_t{kChunkHeaderBytes} <= table_end; ++chunks) {
      std::array<uint8_t, kChunkHeaderBytes> header{};
      // A failed header read ends the walk without refusal, and the tracks found so far are kept.
      if (!image.seek(at) || image.read(header.data(), header.size()) != header.size()) break;
      const std::string_view id(reinterpret_cast<const char*>(header.data()), 4);
      const uint32_t size = load_be32(header.data() + 4);
      if (id == kEndChunk) return true;
      // at is at most table_end and size is 32-bit, so this sum cannot overflow.
      if (at + int64_t{kChunkHeaderBytes} + size > table_end) {
        table.problems.push_back("its chunk " + printable(id) + " at byte " + std::to_string(at) +
                                 " runs past the chunk table; the rest is passed over");
        return true;
      }
      const bool is_dao = id == kDao1Chunk || id == kDao2Chunk;
      const bool is_tao = id == kTao1Chunk || id == kTao2Chunk;
      // Other chunks, and track chunks over 64 KiB, are stepped over by their size without being
      // read.
      if ((is_dao || is_tao) && size <= kLargestTrackChunk) {
        std::vector<uint8_t> body(size);
        // The read continues right after the header, so no seek is needed.
        if (image.read(body.data(), body.size()) != body.size()) {
          refusal = "its chunk table cannot be read";
          return false;
        }
        const bool wide = id == kDao2Chunk || id == kTao2Chunk;
        if (is_dao) dao(body, wide);
        else tao(body, wide);
      }
      at += int64_t{kChunkHeaderBytes} + size;
    }
    return true;
  }

  static std::string printable(std::string_view id) {
    std::string text = "\"";
    // Bytes outside printable ASCII become '?' so that the problem stays on one line.
    for (const char c : id) text += c >= 0x20 && c < 0x7F ? c : '?';
    return text + "\"";
  }
};

bool tail_is(ByteSource& image, int64_t size, int64_t footer_bytes, std::string_view mark, std::vector<uint8_t>& tail) {
  // The mark must open the footer, and the footer must end exactly at the end of the file.
  tail.assign(static_cast<size_t>(footer_bytes), 0);
  return size >= footer_bytes && image.seek(size - footer_bytes) && image.read(tail.data(), tail.size()) == tail.size() &&
         std::string_view(reinterpret_cast<const char*>(tail.data()), mark.size()) == mark;
}

}  // namespace

bool read_nrg_table(ByteSource& image, NrgTable& table, std::string& refusal) {
  table = NrgTable{};
  const int64_t size = image.size();
  std::vector<uint8_t> tail;
  int64_t first = 0;
  int64_t table_end = 0;
  if (tail_is(image, size, kVersion2FooterBytes, kVersion2Mark, tail)) {
    // The 64-bit offset is clamped to INT64_MAX / 2 before it is compared with the table's end.
    first = static_cast<int64_t>(std::min<uint64_t>(load_be64(tail.data() + 4), uint64_t{INT64_MAX / 2}));
    table_end = size - kVersion2FooterBytes;
  } else if (tail_is(image, size, kVersion1FooterBytes, kVersion1Mark, tail)) {
    first = load_be32(tail.data() + 4);
    table_end = size - kVersion1FooterBytes;
  } else {
    refusal = "its last bytes hold no NERO or NER5 mark";
    return false;
  }
  // An offset at or past the footer leaves no room for a table.
  if (first >= table_end) {
    refusal = "its chunk table (at byte " + std::to_string(first) + ") lies past its end";
    return false;
  }
  table.data_end = first;
  Walker walker{image, table_end, table};
  if (!walker.walk(first, refusal)) return false;
  if (table.tracks.empty()) {
    // With no track kept, the first problem becomes the reason, when there is one.
    refusal = table.problems.empty() ? "its chunk table names no track" : table.problems.front();
    return false;
  }
  return true;
}

}  // namespace kestrel
