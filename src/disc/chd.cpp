/*
 * Opens a version 5 CHD image of a CD and serves its logical bytes to readers. open_chd reads the
 * header, the hunk map and the CHT2 or CHTR track metadata in that order, stopping with a refusal
 * at the first part it cannot accept, then lays the tracks out as byte ranges of the image. Its
 * ImageFeed's callbacks all hold the one shared ChdReader. Reads go hunk by hunk through a cache:
 * resolve follows copy entries to the hunk that has bytes, and hunk lets one caller unpack it
 * while the others wait. make_room evicts by least recent use in two pools, one of them kept apart
 * for the hunks that expect marks as wanted again.
 */
#include "disc/chd.h"
#include "disc/safe_names.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "disc/chd_codecs.h"
#include "disc/chd_map.h"
#include "disc/sectors.h"
#include "io/file_names.h"

namespace kestrel {

namespace {

// The first 8 bytes of the file; only the first 16 bytes are read before this and the version are
// checked.
constexpr std::string_view kMagic = "MComprHD";
constexpr uint32_t kVersion = 5;
// The whole header is read only once the version is known to be 5.
constexpr size_t kHeaderBytes = 124;
// Byte offsets of big-endian header fields; the four 4-byte codec codes fill bytes 16 to 31.
constexpr size_t kCodecsAt = 16;
constexpr size_t kCodecSlots = 4;
constexpr size_t kLogicalBytesAt = 32;
constexpr size_t kMapOffsetAt = 40;
constexpr size_t kMetadataOffsetAt = 48;
constexpr size_t kHunkBytesAt = 56;
constexpr size_t kUnitBytesAt = 60;
constexpr size_t kParentShaAt = 104;
constexpr size_t kShaBytes = 20;

// The compressed map's header precedes its stream; its first 4 bytes give the stream's length.
constexpr size_t kMapHeaderBytes = 16;
constexpr size_t kUncompressedEntryBytes = 4;
constexpr size_t kMetadataHeaderBytes = 16;
constexpr size_t kMetadataLengthAt = 5;  // 24 bits, after the tag and a flags byte
// The 8-byte offset of the next metadata entry; 0 ends the chain.
constexpr size_t kMetadataNextAt = 8;

constexpr uint32_t kTagCht2 = 0x43485432;  // "CHT2"
constexpr uint32_t kTagChtr = 0x43485452;  // "CHTR"
constexpr uint32_t kTagChcd = 0x43484344;  // "CHCD": the old binary track list
constexpr uint32_t kTagChgd = 0x43484744;  // "CHGD": a GD-ROM

// Bounds that keep a damaged or hostile file cheap: a CD's frames fit well
// inside them.
constexpr uint64_t kLargestImage = uint64_t{4} << 30;
// 1 MiB: a larger hunk_bytes is refused, so that no single hunk buffer grows past it.
constexpr uint32_t kLargestHunk = 1 << 20;
// Checked against the map header's stream length before anything is allocated for the stream.
constexpr uint64_t kLargestMap = 64 << 20;
// The metadata chain is walked at most this many entries, which also stops a chain whose next
// offsets loop.
constexpr int32_t kMostMetadata = 1024;
constexpr uint32_t kLargestMetadata = 64 * 1024;
constexpr int64_t kMostTrackFrames = 10'000'000;
// resolve gives up after this many hops, which also ends copy cycles such as 2 to 5 to 2.
constexpr int32_t kMostCopyHops = 16;
// For example, a track of 301 frames is followed by the next track 304 frames later.
constexpr int32_t kTrackPadFrames = 4;  // each track is padded to a multiple of 4 frames
constexpr int32_t kFirstTrack = 1;
constexpr int32_t kLastTrack = 99;

// Hunks kept unpacked: the runs of sectors that sources read at once, for
// several sources at a time; 96 hunks of a CD are 1.8 MB. Besides them, up to
// 64 hunks (1.2 MB) where readers told to come will read again: the hunks
// where one file ends and the next begins, and the first hunks of files
// looked at before they are converted.
constexpr size_t kCachedHunks = 96;
// The bound for the pool of expected hunks; make_room checks it apart from kCachedHunks.
constexpr size_t kExpectedHunks = 64;

// Big-endian value of `count` bytes (at most 8): {0x01, 0x02} gives 258.
uint64_t be(const uint8_t* p, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | p[i];
  return value;
}

// A codec code as four characters for refusals, with unprintable bytes shown as '?'.
std::string four_cc(uint32_t code) {
  std::string text;
  for (int32_t shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((code >> shift) & 0xFF);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

// Lowercase hex, two digits a byte, used to show the parent's SHA-1.
std::string hex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Stores the reason and returns false, so that a check can end with return refuse(...).
bool refuse(std::string& refusal, std::string why) {
  refusal = std::move(why);
  return false;
}

struct ChdHeader {
  std::array<uint32_t, kCodecSlots> codecs{};
  uint64_t logical_bytes = 0;
  uint64_t map_offset = 0;
  uint64_t metadata_offset = 0;
  uint32_t hunk_bytes = 0;
  uint32_t unit_bytes = 0;
  // Derived, not read: logical_bytes divided by hunk_bytes, rounded up.
  uint64_t hunks = 0;
};

// One hunk as the cache keeps it: its bytes, or why it cannot be read.
struct CachedHunk {
  uint64_t index = 0;
  // Shared, so a reader still holding a hunk keeps its bytes after the cache drops the entry.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  // Empty on success; a failure is kept as well, so waiters and later askers get the same message
  // without unpacking again.
  std::string damage;
  // The clock value at the last hit or insert; the smallest is dropped first.
  uint64_t last_use = 0;
  // False while the first asker unpacks the hunk without holding the lock; make_room never drops
  // such an entry.
  bool ready = false;
};

}  // namespace

// The state behind one opened image, shared by the feed's callbacks and by ChdDisc.
struct ChdReader {
  std::string name;
  ChdHeader header;
  // One entry per hunk, indexed by hunk number.
  std::vector<HunkEntry> map;
  // read_file refuses any read that would pass this size.
  int64_t file_size = 0;

  // Serializes the seek and read pair on the one FILE that every thread shares.
  std::mutex file_mutex;
  FileHandle file;

  // Guards the cache, clock, seen, expected, told, unpacked and distinct.
  std::mutex cache_mutex;
  std::condition_variable cache_filled;
  std::vector<CachedHunk> cache;
  uint64_t clock = 0;
  std::vector<uint8_t> seen;  // per hunk: unpacked at least once
  std::unordered_map<uint64_t, int32_t> expected;  // hunk -> readers told to come that will read it
  // A multimap, since two readers may tell the same range of hunks.
  std::multimap<std::pair<uint64_t, uint64_t>, std::vector<uint64_t>> told;  // a reader's hunks -> those kept for it
  // Counts every unpack, repeats included; distinct counts hunks unpacked at least once.
  int64_t unpacked = 0;
  int64_t distinct = 0;
  // Atomic, because unpack adds to it outside cache_mutex.
  std::atomic<int64_t> restored_sectors{0};

  size_t read(int64_t position, uint8_t* into, size_t count, FeedPiece& last, std::string& damage);
  void expect(int64_t position, int64_t count, int32_t change);
  void make_room();
  ChdCounts counts();
  bool read_file(uint64_t offset, uint8_t* into, size_t count);
  std::shared_ptr<const std::vector<uint8_t>> hunk(uint64_t index, std::string& damage);
  bool resolve(uint64_t index, uint64_t& target, std::string& damage) const;
  std::shared_ptr<const std::vector<uint8_t>> unpack(uint64_t index, std::string& damage);
};

namespace {

std::string damaged_at(uint64_t hunk, const std::string& why) {
  return "the CHD image is damaged at hunk " + std::to_string(hunk) + ": " + why;
}

}  // namespace

bool ChdReader::read_file(uint64_t offset, uint8_t* into, size_t count) {
  const std::lock_guard<std::mutex> lock(file_mutex);
  // count is compared with file_size - offset, not offset + count with file_size, so the sum
  // cannot overflow.
  if (offset > static_cast<uint64_t>(file_size) || count > static_cast<uint64_t>(file_size) - offset) return false;
#ifdef _WIN32
  if (_fseeki64(file.get(), static_cast<int64_t>(offset), SEEK_SET) != 0) return false;
#else
  if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
  const bool whole = std::fread(into, 1, count, file.get()) == count;
  // Clears the end-of-file and error flags, so that a short read leaves no flag set on the shared
  // FILE for the next call.
  std::clearerr(file.get());
  return whole;
}

// The hunk whose bytes a hunk has: itself, or the one it copies.
bool ChdReader::resolve(uint64_t index, uint64_t& target, std::string& damage) const {
  target = index;
  // A Self entry's offset holds the index of the hunk it copies: if hunk 7 copies 3 and hunk 3
  // copies stored hunk 1, target ends as 1 after two hops.
  for (int32_t hop = 0; map[target].kind == HunkKind::Self; ++hop) {
    // The index is checked before map is indexed with it again.
    if (hop == kMostCopyHops || map[target].offset >= map.size()) {
      damage = damaged_at(index, "it copies a hunk that is not there");
      return false;
    }
    target = map[target].offset;
  }
  return true;
}

std::shared_ptr<const std::vector<uint8_t>> ChdReader::unpack(uint64_t index, std::string& damage) {
  const HunkEntry& entry = map[index];
  // Starts zero-filled, so a Zeros hunk is returned as it is.
  auto bytes = std::make_shared<std::vector<uint8_t>>(header.hunk_bytes);
  if (entry.kind == HunkKind::Zeros) return bytes;
  if (entry.kind == HunkKind::Parent) {
    damage = damaged_at(index, "it lies in a parent image");
    return nullptr;
  }
  const bool stored = entry.kind == HunkKind::Stored;
  // A Stored hunk is read straight into its buffer; a compressed one reads entry.length packed
  // bytes first.
  std::vector<uint8_t> packed(stored ? 0 : entry.length);
  if (!read_file(entry.offset, stored ? bytes->data() : packed.data(), stored ? bytes->size() : packed.size())) {
    damage = damaged_at(index, "it lies past the end of the file");
    return nullptr;
  }
  std::string why;
  int32_t restored = 0;
  // For compressed kinds the kind is the codec slot; read_map made sure that slot names a codec.
  if (!stored && !cd_unpack(header.codecs[static_cast<size_t>(entry.kind)], packed.data(), packed.size(),
                            bytes->data(), bytes->size(), restored, why)) {
    damage = damaged_at(index, why);
    return nullptr;
  }
  // The CRC is checked on the unpacked bytes, after decoding.
  if (entry.has_crc && chd_crc16(bytes->data(), bytes->size()) != entry.crc) {
    damage = damaged_at(index, "its CRC16 does not match");
    return nullptr;
  }
  // Restored sectors are added only for a hunk that passed every check.
  restored_sectors += restored;
  return bytes;
}

// A hunk from the cache, unpacked by the first source that asks for it while
// the others that want it wait.
std::shared_ptr<const std::vector<uint8_t>> ChdReader::hunk(uint64_t index, std::string& damage) {
  uint64_t target = 0;
  if (!resolve(index, target, damage)) return nullptr;
  // The cache is keyed by the resolved target, so copies share one entry.
  std::unique_lock<std::mutex> lock(cache_mutex);
  // After a wait the entry may have been dropped once it became ready; the search then fails and
  // this caller unpacks it again.
  for (;;) {
    const auto found = std::find_if(cache.begin(), cache.end(), [&](const CachedHunk& c) { return c.index == target; });
    if (found == cache.end()) break;
    if (found->ready) {
      found->last_use = ++clock;
      damage = found->damage;
      return found->bytes;
    }
    cache_filled.wait(lock);
  }
  // Room is made before the new entry is added, so the pools stay within their bounds.
  make_room();
  // The placeholder, not yet ready, makes later askers wait instead of unpacking the same hunk.
  cache.push_back(CachedHunk{target, nullptr, "", ++clock, false});
  // Reading and decoding run unlocked, so other hunks can be served meanwhile.
  lock.unlock();
  std::string why;
  std::shared_ptr<const std::vector<uint8_t>> bytes = unpack(target, why);
  lock.lock();
  ++unpacked;
  if (seen[target] == 0) ++distinct;
  seen[target] = 1;
  // Searched again, because the vector may have changed while unlocked; make_room never erases an
  // unready entry, so it is found.
  const auto slot = std::find_if(cache.begin(), cache.end(), [&](const CachedHunk& c) { return c.index == target; });
  slot->bytes = bytes;
  slot->damage = why;
  slot->ready = true;
  // Every waiter wakes and searches again, whichever hunk it wants.
  cache_filled.notify_all();
  damage = why;
  return bytes;
}

// Drops the hunk used longest ago of a kind that is over its bound: the
// expected ones, or the others; hunks being unpacked stay.
void ChdReader::make_room() {
  for (;;) {
    size_t held_expected = 0;
    auto oldest_expected = cache.end();
    auto oldest_other = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      // Entries being unpacked are neither counted as expected nor dropped.
      if (!it->ready) continue;
      const bool is_expected = expected.count(it->index) != 0;
      if (is_expected) ++held_expected;
      auto& oldest = is_expected ? oldest_expected : oldest_other;
      if (oldest == cache.end() || it->last_use < oldest->last_use) oldest = it;
    }
    // Unready entries count in this pool, though they cannot be dropped.
    const size_t held_other = cache.size() - held_expected;  // those in the making count here
    // The expected pool is checked first; the loop repeats until both pools are under their
    // bounds. With 96 others held, one is dropped and the coming push makes 96 again.
    if (held_expected >= kExpectedHunks && oldest_expected != cache.end()) {
      cache.erase(oldest_expected);
    } else if (held_other >= kCachedHunks && oldest_other != cache.end()) {
      cache.erase(oldest_other);
    } else {
      return;
    }
  }
}

// A reader to come is told by the hunks at the ends of its bytes, which
// neighbouring files share, and by those of its hunks already unpacked, which
// the first look at its file read; the same ones are let go when it is done.
void ChdReader::expect(int64_t position, int64_t count, int32_t change) {
  const auto total = static_cast<int64_t>(header.logical_bytes);
  // Ranges that are empty or begin outside the image are ignored, in telling and in letting go
  // alike.
  if (count <= 0 || position < 0 || position >= total) return;
  const auto first = static_cast<uint64_t>(position / header.hunk_bytes);
  // The end is clamped to the image: with hunks of 18816 bytes, position 20000 and count 40000
  // give hunks 1 to 3.
  const auto last = static_cast<uint64_t>((std::min(position + count, total) - 1) / header.hunk_bytes);
  const std::lock_guard<std::mutex> lock(cache_mutex);
  const auto key = std::make_pair(first, last);
  std::vector<uint64_t> hunks;
  if (change > 0) {
    // The ends are resolved, since the cache holds targets; an end that cannot be resolved is left
    // out.
    for (const uint64_t index : {first, last}) {
      uint64_t target = 0;
      std::string damage;
      if (resolve(index, target, damage)) hunks.push_back(target);
    }
    // Only hunks already held between the ends count, as those the first look at the file
    // unpacked.
    for (const CachedHunk& c : cache)
      if (c.index > first && c.index < last) hunks.push_back(c.index);
    // Sorted and deduplicated, so a hunk is counted once when the ends coincide or resolve to the
    // same target.
    std::sort(hunks.begin(), hunks.end());
    hunks.erase(std::unique(hunks.begin(), hunks.end()), hunks.end());
    // The exact set is recorded, so that letting go lowers the same hunks even after the cache has
    // changed.
    told.emplace(key, hunks);
  } else {
    const auto found = told.find(key);
    // Letting go of a range that was never told does nothing.
    if (found == told.end()) return;
    hunks = std::move(found->second);
    told.erase(found);
  }
  for (const uint64_t target : hunks) {
    const int32_t readers = (expected[target] += change > 0 ? 1 : -1);
    // Removed at zero, so make_room treats as expected only hunks some reader still wants.
    if (readers <= 0) expected.erase(target);
  }
}

// Copies until count is met, the image ends or a hunk cannot be read, and returns the bytes
// copied; a short count with damage set tells the caller why.
size_t ChdReader::read(int64_t position, uint8_t* into, size_t count, FeedPiece& last, std::string& damage) {
  const auto total = static_cast<int64_t>(header.logical_bytes);
  size_t done = 0;
  while (done < count && position >= 0 && position < total) {
    const auto index = static_cast<uint64_t>(position / header.hunk_bytes);
    const auto within = static_cast<size_t>(position % header.hunk_bytes);
    const auto first = static_cast<int64_t>(index * header.hunk_bytes);
    // `last` keeps the current hunk between calls, so reads within it skip the cache lock.
    if (last.bytes == nullptr || last.first != first) {
      last.bytes = hunk(index, damage);
      last.first = first;
    }
    const std::shared_ptr<const std::vector<uint8_t>>& bytes = last.bytes;
    if (bytes == nullptr) break;
    // The smallest of what is left to copy, of this hunk and of the image, since the last hunk may
    // run past logical_bytes. With hunks of 18816 bytes, position 18000 and count 5000 copy 816
    // bytes, then 4184 from hunk 1.
    const size_t piece = std::min({count - done, bytes->size() - within, static_cast<size_t>(total - position)});
    std::memcpy(into + done, bytes->data() + within, piece);
    done += piece;
    position += static_cast<int64_t>(piece);
  }
  return done;
}

ChdCounts ChdReader::counts() {
  // Read under the lock, so the counts agree with one another.
  const std::lock_guard<std::mutex> lock(cache_mutex);
  ChdCounts counts;
  counts.hunks = static_cast<int64_t>(map.size());
  counts.unpacked = unpacked;
  counts.distinct = distinct;
  counts.restored = restored_sectors;
  return counts;
}

// A disc that was never opened reports zeros.
ChdCounts ChdDisc::counts() const { return reader == nullptr ? ChdCounts{} : reader->counts(); }

namespace {

// The %s takes the parent's SHA-1 in hex.
constexpr const char* kParentNeeded =
    "a CHD image that needs its parent CHD (SHA-1 %s), which is not read: chdman copy -i CHILD.chd -ip PARENT.chd "
    "-o WHOLE.chd makes one that holds all";

bool read_header(ChdReader& chd, std::string& refusal) {
  std::array<uint8_t, kHeaderBytes> bytes{};
  // Only 16 bytes come first, so a shorter file of another version gets a version refusal and not
  // "cut short".
  if (!chd.read_file(0, bytes.data(), 16)) return refuse(refusal, "its CHD header is cut short");
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return refuse(refusal, "not a CHD image (no CHD signature)");
  const auto version = static_cast<uint32_t>(be(bytes.data() + 12, 4));
  if (version != kVersion)
    return refuse(refusal, "a CHD image of version " + std::to_string(version) +
                               ", which is not read (version 5 is): chdman copy makes a version 5 one");
  if (!chd.read_file(0, bytes.data(), bytes.size())) return refuse(refusal, "its CHD header is cut short");
  ChdHeader& h = chd.header;
  for (size_t i = 0; i < kCodecSlots; ++i) h.codecs[i] = static_cast<uint32_t>(be(bytes.data() + kCodecsAt + 4 * i, 4));
  h.logical_bytes = be(bytes.data() + kLogicalBytesAt, 8);
  h.map_offset = be(bytes.data() + kMapOffsetAt, 8);
  h.metadata_offset = be(bytes.data() + kMetadataOffsetAt, 8);
  h.hunk_bytes = static_cast<uint32_t>(be(bytes.data() + kHunkBytesAt, 4));
  h.unit_bytes = static_cast<uint32_t>(be(bytes.data() + kUnitBytesAt, 4));
  const uint8_t* parent = bytes.data() + kParentShaAt;
  // Any nonzero byte of the parent SHA-1 marks a child image, whose missing hunks this reader
  // cannot get.
  if (std::any_of(parent, parent + kShaBytes, [](uint8_t b) { return b != 0; })) {
    char text[512];
    std::snprintf(text, sizeof text, kParentNeeded, hex(parent, kShaBytes).c_str());
    return refuse(refusal, text);
  }
  // A unit must be one CD frame and a hunk a whole number of frames, at most kLargestHunk.
  if (h.unit_bytes != static_cast<uint32_t>(kCdFrameBytes) || h.hunk_bytes == 0 || h.hunk_bytes > kLargestHunk ||
      h.hunk_bytes % kCdFrameBytes != 0)
    return refuse(refusal, "a CHD image that holds no CD (its hunks are not CD frames)");
  if (h.logical_bytes > kLargestImage) return refuse(refusal, "its CHD header claims more bytes than a CD holds");
  // Rounded up: 100000 bytes in hunks of 18816 make 6 hunks.
  h.hunks = (h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes;
  // Empty slots (0) are allowed; any named codec must be one of the CD codecs.
  for (size_t i = 0; i < kCodecSlots; ++i)
    if (h.codecs[i] != 0 && !is_cd_codec(h.codecs[i]))
      return refuse(refusal, "a CHD image compressed with \"" + four_cc(h.codecs[i]) +
                                 "\", which is not read (cdlz, cdzl, cdfl and cdzs are)");
  return true;
}

bool read_map(ChdReader& chd, std::string& refusal) {
  const ChdHeader& h = chd.header;
  // A zero first codec marks an uncompressed image, whose map is a plain table.
  if (h.codecs[0] == 0) {  // not compressed: a hunk's place, in hunks, 4 bytes each
    std::vector<uint8_t> bytes(h.hunks * kUncompressedEntryBytes);
    if (!chd.read_file(h.map_offset, bytes.data(), bytes.size())) return refuse(refusal, "its hunk map is cut short");
    chd.map.assign(h.hunks, HunkEntry{});
    for (uint64_t i = 0; i < h.hunks; ++i) {
      const uint64_t place = be(bytes.data() + i * kUncompressedEntryBytes, 4);
      // Place 0 marks a hunk of zeros; otherwise place times hunk_bytes is its file offset.
      chd.map[i].kind = place == 0 ? HunkKind::Zeros : HunkKind::Stored;
      chd.map[i].offset = place * h.hunk_bytes;
    }
    return true;
  }
  std::array<uint8_t, kMapHeaderBytes> header{};
  if (!chd.read_file(h.map_offset, header.data(), header.size())) return refuse(refusal, "its hunk map is cut short");
  const uint64_t stream_bytes = be(header.data(), 4);
  if (stream_bytes > kLargestMap) return refuse(refusal, "its hunk map is damaged");
  std::vector<uint8_t> stream(stream_bytes);
  if (!chd.read_file(h.map_offset + kMapHeaderBytes, stream.data(), stream.size()))
    return refuse(refusal, "its hunk map is cut short");
  const MapShape shape{h.hunks, h.hunk_bytes, h.unit_bytes};
  if (!expand_chd_map(header.data(), stream, shape, chd.map, refusal)) return false;
  // Parent entries are refused here, since no parent is ever opened.
  for (const HunkEntry& entry : chd.map)
    if (entry.kind == HunkKind::Parent) return refuse(refusal, "its hunk map names hunks of a parent CHD it does not name");
  // Kinds below Stored index codec slots; an empty slot would leave a hunk with no codec.
  for (const HunkEntry& entry : chd.map)
    if (entry.kind < HunkKind::Stored && chd.header.codecs[static_cast<size_t>(entry.kind)] == 0)
      return refuse(refusal, "its hunk map names a codec the header does not");
  return true;
}

// One CD track of the metadata, as CHT2 (or CHTR) writes it.
struct MetaTrack {
  int64_t number = 0;
  std::string type;
  int64_t frames = 0;
  int64_t pregap = 0;
  bool pregap_held = false;  // PGTYPE with a V: the pregap's frames are in the image, counted in FRAMES
};

// Digits only, at most 9 of them, so the value stays below 10^9; empty text fails.
bool number_of(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Reads space-separated KEY:VALUE words; words without a colon and unknown keys are skipped, and a
// repeated key overwrites. "TRACK:2 TYPE:AUDIO FRAMES:4500 PREGAP:150" gives track 2, 4500 frames,
// pregap 150, not held.
bool parse_track(std::string_view text, MetaTrack& track) {
  bool has_number = false;
  bool has_frames = false;
  while (!text.empty()) {
    // With no space left, find gives npos, and the rest of the text is the last word.
    const size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t colon = word.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = word.substr(0, colon);
    const std::string_view value = word.substr(colon + 1);
    if (key == "TRACK") {
      if (!number_of(value, track.number)) return false;
      has_number = true;
    } else if (key == "TYPE") {
      track.type = value;
    } else if (key == "FRAMES") {
      if (!number_of(value, track.frames)) return false;
      has_frames = true;
    } else if (key == "PREGAP") {
      if (!number_of(value, track.pregap)) return false;
    } else if (key == "PGTYPE") {
      track.pregap_held = !value.empty() && value.front() == 'V';
    }
  }
  return has_number && has_frames && !track.type.empty();
}

// Follows the metadata chain from the header's offset until a next offset of 0, gathering CHT2 and
// CHTR tracks apart; CHCD and CHGD entries only choose the refusal's wording.
bool read_tracks(ChdReader& chd, std::vector<MetaTrack>& tracks, std::string& refusal) {
  std::vector<MetaTrack> cht2;
  std::vector<MetaTrack> chtr;
  bool other_form = false;
  uint64_t at = chd.header.metadata_offset;
  for (int32_t count = 0; at != 0; ++count) {
    std::array<uint8_t, kMetadataHeaderBytes> head{};
    if (count == kMostMetadata || !chd.read_file(at, head.data(), head.size()))
      return refuse(refusal, "its metadata is damaged");
    const auto tag = static_cast<uint32_t>(be(head.data(), 4));
    const auto length = static_cast<uint32_t>(be(head.data() + kMetadataLengthAt, 3));
    const uint64_t next = be(head.data() + kMetadataNextAt, 8);
    if (tag == kTagCht2 || tag == kTagChtr) {
      if (length > kLargestMetadata) return refuse(refusal, "its metadata is damaged");
      std::string text(length, '\0');
      if (!chd.read_file(at + kMetadataHeaderBytes, reinterpret_cast<uint8_t*>(text.data()), text.size()))
        return refuse(refusal, "its metadata is damaged");
      // The text ends at its first NUL, if any.
      text.resize(std::min(text.find('\0'), text.size()));
      MetaTrack track;
      if (!parse_track(text, track)) return refuse(refusal, "its CD track list is damaged");
      (tag == kTagCht2 ? cht2 : chtr).push_back(track);
    } else if (tag == kTagChcd || tag == kTagChgd) {
      other_form = true;
    }
    at = next;
  }
  // CHT2 tracks win when both forms are present.
  tracks = cht2.empty() ? chtr : cht2;
  if (tracks.empty())
    return refuse(refusal, other_form ? "a CHD image whose CD track list is in a form that is not read (CHT2 and CHTR are)"
                                      : "a CHD image that holds no CD (no CD track list)");
  std::sort(tracks.begin(), tracks.end(), [](const MetaTrack& a, const MetaTrack& b) { return a.number < b.number; });
  for (size_t i = 0; i < tracks.size(); ++i) {
    // Duplicates are found by comparing neighbours after the sort; a held pregap may not exceed
    // FRAMES, so lay_out's frame count never goes negative.
    if (tracks[i].number < kFirstTrack || tracks[i].number > kLastTrack || (i > 0 && tracks[i].number == tracks[i - 1].number) ||
        tracks[i].frames > kMostTrackFrames || (tracks[i].pregap_held && tracks[i].pregap > tracks[i].frames))
      return refuse(refusal, "its CD track list is damaged");
  }
  return true;
}

// The sector form of a track's frames: the sector as the source image had it
// (2048, 2336 or 2352 bytes), from the frame's start.
bool mode_of(const std::string& type, TrackMode& mode) {
  struct Form {
    std::string_view type;
    int32_t data_offset;
    bool audio;
  };
  // Each type's data offset within a 2352-byte frame; every CHD CD frame has kCdFrameBytes.
  static constexpr std::array<Form, 7> kForms = {{{"MODE1", 0, false},
                                                  {"MODE1_RAW", kRawMode1DataOffset, false},
                                                  {"MODE2", kMode2DataOffset, false},
                                                  {"MODE2_FORM1", 0, false},
                                                  {"MODE2_FORM_MIX", kMode2DataOffset, false},
                                                  {"MODE2_RAW", kRawMode2DataOffset, false},
                                                  {"AUDIO", 0, true}}};
  for (const Form& form : kForms) {
    if (form.type == type) {
      mode = {kCdFrameBytes, form.data_offset, form.audio};
      return true;
    }
  }
  return false;
}

bool lay_out(const std::vector<MetaTrack>& meta, ChdDisc& disc, std::string& refusal) {
  // Whole frames the image's logical bytes hold.
  const int64_t held_frames = disc.image_bytes / kCdFrameBytes;
  int64_t frame = 0;
  for (const MetaTrack& track : meta) {
    LocatedTrack located;
    located.number = static_cast<int32_t>(track.number);
    if (!mode_of(track.type, located.mode))
      return refuse(refusal, "track " + std::to_string(track.number) + " is of type " + iso_shown_name(track.type) + ", which is not read");
    located.big_endian = located.mode.audio;  // CHD keeps CD audio big-endian
    // A pregap that is not held is not in the image, so nothing is skipped for it.
    const int64_t pregap = track.pregap_held ? track.pregap : 0;
    // With frame 0, FRAMES 1000 and a held pregap of 150, the track starts at frame 150 with 850
    // frames, and the next track starts at 1000.
    const int64_t first = frame + pregap;
    const int64_t frames = track.frames - pregap;
    located.start = first * kCdFrameBytes;
    located.length = frames * kCdFrameBytes;
    // A track running past the image is kept; the problem records how many of its frames the image
    // holds, clamped to 0 through frames.
    if (first + frames > held_frames)
      disc.problems.push_back("track " + std::to_string(track.number) + ": the CHD image holds " +
                              std::to_string(std::clamp<int64_t>(held_frames - first, 0, frames)) + " of its " +
                              std::to_string(frames) + " frames");
    disc.tracks.push_back(located);
    frame += (track.frames + kTrackPadFrames - 1) / kTrackPadFrames * kTrackPadFrames;
  }
  return true;
}

}  // namespace

bool open_chd(const std::string& name, ChdDisc& disc, std::string& refusal) {
  // Cleared first, so a failure leaves an empty disc.
  disc = ChdDisc{};
  auto reader = std::make_shared<ChdReader>();
  reader->name = name;
  reader->file.reset(open_file(name.c_str(), "rb"));
  if (reader->file == nullptr) return refuse(refusal, "the CHD image cannot be read");
#ifdef _WIN32
  // The file's size comes from seeking to its end; read_file checks every read against it.
  const bool ended = _fseeki64(reader->file.get(), 0, SEEK_END) == 0;
  reader->file_size = ended ? _ftelli64(reader->file.get()) : -1;
#else
  const bool ended = fseeko(reader->file.get(), 0, SEEK_END) == 0;
  reader->file_size = ended ? static_cast<int64_t>(ftello(reader->file.get())) : -1;
#endif
  if (reader->file_size < 0) return refuse(refusal, "the CHD image cannot be read");
  std::vector<MetaTrack> meta;
  // The order matters: the map needs the header's hunk count and codecs, and the tracks need its
  // metadata offset.
  if (!read_header(*reader, refusal) || !read_map(*reader, refusal) || !read_tracks(*reader, meta, refusal)) return false;
  // Sized only once the map's length is known.
  reader->seen.assign(reader->map.size(), 0);
  disc.image_bytes = static_cast<int64_t>(reader->header.logical_bytes);
  if (!lay_out(meta, disc, refusal)) return false;
  auto feed = std::make_shared<ImageFeed>();
  // Each callback holds the reader's shared_ptr, so the reader lives as long as the feed or the
  // disc holds it.
  feed->read = [reader](int64_t position, uint8_t* into, size_t count, FeedPiece& last, std::string& damage) {
    return reader->read(position, into, count, last, damage);
  };
  feed->expect = [reader](int64_t position, int64_t count, int32_t change) { reader->expect(position, count, change); };
  feed->counts = [reader]() {
    const ChdCounts counts = reader->counts();
    return ImageFeedCounts{counts.hunks, counts.unpacked, counts.distinct};
  };
  disc.feed = std::move(feed);
  disc.reader = std::move(reader);
  return true;
}

}  // namespace kestrel
