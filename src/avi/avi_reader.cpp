/*
 * Parses a RIFF AVI file and any OpenDML AVIX parts after it into an AviMovie: the formats of its
 * first video and sound streams, and each chunk of those streams. read_avi runs read_file, which
 * records stream lists, movi extents and any idx1. It then runs read_index, which builds chunk
 * lists from OpenDML indexes, then idx1, then a walk of the movie data, falling back when one
 * fails. Each indexed chunk is checked against the head it points at. A chunk running past its
 * file or list is fatal.
 */
#include "avi/avi_reader.h"

#include <algorithm>
#include <memory>

#include "io/strict_io.h"
#include "io/window_reader.h"

namespace kestrel {

namespace {

constexpr uint32_t kRiffCode = riff_code("RIFF");
constexpr uint32_t kAviType = riff_code("AVI ");
constexpr uint32_t kAvixType = riff_code("AVIX");
constexpr uint32_t kListCode = riff_code("LIST");
constexpr uint32_t kHdrlType = riff_code("hdrl");
constexpr uint32_t kStrlType = riff_code("strl");
constexpr uint32_t kMoviType = riff_code("movi");
constexpr uint32_t kRecType = riff_code("rec ");
constexpr uint32_t kAvihCode = riff_code("avih");
constexpr uint32_t kStrhCode = riff_code("strh");
constexpr uint32_t kStrfCode = riff_code("strf");
constexpr uint32_t kIndxCode = riff_code("indx");
constexpr uint32_t kIdx1Code = riff_code("idx1");
constexpr uint32_t kVidsType = riff_code("vids");
constexpr uint32_t kAudsType = riff_code("auds");

constexpr int32_t kChunkHeadBytes = 8;
constexpr int32_t kRiffLeadBytes = 12;
// avih begins with the microseconds per frame, and only those four bytes are read.
constexpr int32_t kAvihUsecAt = 0;
constexpr int32_t kAvihBytes = 4;
constexpr int32_t kStrhBytes = 36;  // up to dwLength
constexpr int32_t kBitmapInfoBytes = 40;
// These are the WAVEFORMAT fields through the block alignment; a format of at least 16 bytes also
// gives bits per sample.
constexpr int32_t kWaveFormatBytes = 14;
constexpr int32_t kWaveFormatBitsEnd = 16;
// A format record larger than this is no format any codec has.
constexpr uint32_t kLargestFormat = 64 * 1024;
constexpr uint32_t kAviifKeyFrame = 0x10;
constexpr int32_t kIdx1EntryBytes = 16;
// Index entries are read in blocks of this many, so a large index needs no buffer of its size.
constexpr int32_t kEntriesAtOnce = 4096;
// OpenDML: the super index in a stream list and the standard indexes it names.
constexpr int32_t kIndexHeadBytes = 24;
constexpr int32_t kSuperEntryBytes = 16;
constexpr int32_t kStandardEntryBytes = 8;
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
// In an OpenDML standard index entry, the top bit of the size marks a frame that is not a key
// frame.
constexpr uint32_t kOpenDmlNotKey = 0x80000000u;
// More chunks than 2^22 of one stream (39 hours at 30 frames a second) is no
// movie for a Saturn disc: refused before the lists grow past memory.
constexpr size_t kMostChunks = size_t{1} << 22;
// Lists nested inside the movie data ("rec ") go no deeper than this.
constexpr int32_t kDeepestList = 4;
constexpr int32_t kNoStream = -1;

constexpr const char* kNotAvi = "not a RIFF AVI file";
constexpr const char* kCutShort = "AVI cut short: a chunk runs past the end of the file";
constexpr const char* kDamagedChunk = "AVI damaged: a chunk runs past the list that holds it";
constexpr const char* kNoHeaderList = "AVI header list (hdrl) missing";
constexpr const char* kNoMovieData = "AVI movie data (movi) missing";
constexpr const char* kBadStreamHeader = "AVI stream header damaged";
constexpr const char* kBadVideoFormat = "AVI video format damaged";
constexpr const char* kBadSoundFormat = "AVI sound format damaged";
constexpr const char* kTooManyChunks = "AVI holds more chunks than any movie: refusing it";

uint32_t le32_at(const uint8_t* b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
uint16_t le16_at(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
// Joins two little-endian 32-bit halves, the low half first.
uint64_t le64_at(const uint8_t* b) { return uint64_t{le32_at(b)} | (uint64_t{le32_at(b + 4)} << 32); }

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

// The stream number of a movie chunk's code ("01wb": 1); kNoStream for codes
// that name none ("ix00", "JUNK").
int32_t stream_of(uint32_t code) {
  // A chunk code's first character lies in its low byte, so the two digits are taken from the
  // bottom.
  const uint32_t first = code & 0xFF;
  const uint32_t second = (code >> 8) & 0xFF;
  if (!is_digit(first) || !is_digit(second)) return kNoStream;
  return static_cast<int32_t>((first - '0') * 10 + (second - '0'));
}

// size excludes the 8-byte head. next() rounds an odd size up because RIFF pads chunks to even
// length: data at 100 with size 5 ends at 105, and the next chunk starts at 106.
struct ChunkHead {
  uint32_t code = 0;
  uint32_t size = 0;
  int64_t data = 0;  // the first byte behind the head
  int64_t end() const { return data + size; }
  int64_t next() const { return end() + (size & 1); }
};

// A byte range from start up to but not including end; -1 in both marks a chunk that was not
// found.
struct Extent {
  int64_t start = 0;
  int64_t end = 0;
};

// One of these is kept for each strl list in file order, so a stream's number is its place in
// streams.
struct StreamList {
  uint32_t type = 0;
  Extent indx{-1, -1};
};

struct Reader {
  ByteSource& in;
  int64_t file_size;
  AviMovie movie;
  std::vector<StreamList> streams;
  std::vector<Extent> movie_data;  // every movi list's contents, the first RIFF's first
  int64_t movi_code = -1;          // the first movi list's type code: idx1 offsets count from it
  Extent idx1{-1, -1};
  // Set when an AVIX part follows the first RIFF; read_index then does not use idx1.
  bool has_avix = false;
  int32_t video_stream = kNoStream;
  int32_t sound_stream = kNoStream;
  // The chunk heads an index names, checked one after another through the
  // file: read through a window instead of a seek and a read each.
  WindowReader heads;

  // Every read seeks first, so reads may come in any order.
  void read_at(int64_t position, uint8_t* into, int32_t count) {
    seek_to(in, position);
    read_exact(in, into, count);
  }

  // The head of the chunk at `at`, which must end by `limit`.
  ChunkHead head_at(int64_t at, int64_t limit) {
    uint8_t bytes[kChunkHeadBytes];
    // A head or chunk running past the file is reported as cut short before a chunk that only
    // overruns its list is called damaged.
    if (at + kChunkHeadBytes > file_size) fatal_error(kCutShort);
    read_at(at, bytes, kChunkHeadBytes);
    ChunkHead head{le32_at(bytes), le32_at(bytes + 4), at + kChunkHeadBytes};
    if (head.end() > file_size) fatal_error(kCutShort);
    if (head.end() > limit) fatal_error(kDamagedChunk);
    return head;
  }

  uint32_t list_type(const ChunkHead& list) {
    // A list needs four bytes for its type; callers take its contents from data + 4 on.
    if (list.size < 4) fatal_error(kDamagedChunk);
    uint8_t type[4];
    read_at(list.data, type, 4);
    return le32_at(type);
  }

  // The chunk's bytes, at least `least` and at most kLargestFormat of them.
  std::vector<uint8_t> contents(const ChunkHead& chunk, uint32_t least, const char* damaged) {
    // The upper bound keeps a damaged size from asking for a huge allocation.
    if (chunk.size < least || chunk.size > kLargestFormat) fatal_error(damaged);
    std::vector<uint8_t> bytes(chunk.size);
    read_at(chunk.data, bytes.data(), static_cast<int32_t>(chunk.size));
    return bytes;
  }

  void read_file() {
    file_size = stream_length(in);
    uint8_t lead[kRiffLeadBytes];
    if (file_size < kRiffLeadBytes) fatal_error(kNotAvi);
    read_at(0, lead, kRiffLeadBytes);
    if (!avi_lead(lead)) fatal_error(kNotAvi);
    // The RIFF size counts from behind its 8-byte head, so the first RIFF ends at 8 + size.
    const int64_t riff_end = int64_t{kChunkHeadBytes} + le32_at(lead + 4);
    if (riff_end > file_size) fatal_error(kCutShort);
    read_riff(kRiffLeadBytes, riff_end, true);
    // OpenDML parts follow the first RIFF, each a RIFF "AVIX" of movie data.
    for (int64_t at = riff_end + (riff_end & 1); at + kRiffLeadBytes <= file_size;) {
      const ChunkHead part = head_at(at, file_size);
      if (part.code != kRiffCode || list_type(part) != kAvixType) break;
      has_avix = true;
      read_riff(part.data + 4, part.end(), false);
      at = part.next();
    }
    if (movie_data.empty()) fatal_error(kNoMovieData);
  }

  void read_riff(int64_t from, int64_t end, bool first) {
    bool have_header = false;
    // Only the first RIFF supplies the header list and idx1, and a second hdrl is passed over; a
    // movi list is taken from every part.
    for (int64_t at = from; at + kChunkHeadBytes <= end;) {
      const ChunkHead chunk = head_at(at, end);
      if (chunk.code == kListCode) {
        const uint32_t type = list_type(chunk);
        if (first && type == kHdrlType && !have_header) {
          read_header_list(chunk);
          have_header = true;
        } else if (type == kMoviType) {
          // movi_code keeps the position of the first movi list's type code, which idx1 offsets
          // may count from; the stored extent starts behind that type.
          if (movi_code < 0) movi_code = chunk.data;
          movie_data.push_back({chunk.data + 4, chunk.end()});
        }
      } else if (first && chunk.code == kIdx1Code) {
        // A later idx1 in the first RIFF replaces an earlier one.
        idx1 = {chunk.data, chunk.end()};
      }
      at = chunk.next();
    }
    if (first && !have_header) fatal_error(kNoHeaderList);
  }

  void read_header_list(const ChunkHead& hdrl) {
    for (int64_t at = hdrl.data + 4; at + kChunkHeadBytes <= hdrl.end();) {
      const ChunkHead chunk = head_at(at, hdrl.end());
      // An avih shorter than four bytes is passed over, leaving usec_per_frame as it was.
      if (chunk.code == kAvihCode && chunk.size >= kAvihBytes) {
        uint8_t usec[4];
        read_at(chunk.data + kAvihUsecAt, usec, 4);
        movie.video.usec_per_frame = le32_at(usec);
      } else if (chunk.code == kListCode && list_type(chunk) == kStrlType) {
        read_stream_list(chunk);
      }
      at = chunk.next();
    }
  }

  void read_stream_list(const ChunkHead& strl) {
    StreamList stream;
    std::vector<uint8_t> header;
    std::vector<uint8_t> format;
    // A repeated strh, strf or indx replaces the earlier one.
    for (int64_t at = strl.data + 4; at + kChunkHeadBytes <= strl.end();) {
      const ChunkHead chunk = head_at(at, strl.end());
      if (chunk.code == kStrhCode) header = contents(chunk, kStrhBytes, kBadStreamHeader);
      // The format may be empty here; take_video and take_sound check their own minimum sizes.
      if (chunk.code == kStrfCode) format = contents(chunk, 0, kBadStreamHeader);
      if (chunk.code == kIndxCode) stream.indx = {chunk.data, chunk.end()};
      at = chunk.next();
    }
    if (header.empty()) fatal_error(kBadStreamHeader);
    stream.type = le32_at(header.data());
    // The stream number is the count of strl lists before this one, the number that movie chunk
    // codes carry as two digits.
    const auto number = static_cast<int32_t>(streams.size());
    // Only the first video and first sound streams are taken. Later streams are still pushed, so
    // the numbering stays in step.
    if (stream.type == kVidsType && video_stream == kNoStream) {
      video_stream = number;
      take_video(header, format);
    } else if (stream.type == kAudsType && sound_stream == kNoStream) {
      sound_stream = number;
      take_sound(header, format);
    }
    streams.push_back(stream);
  }

  void take_video(const std::vector<uint8_t>& header, const std::vector<uint8_t>& format) {
    if (format.size() < kBitmapInfoBytes) fatal_error(kBadVideoFormat);
    AviVideoFormat& v = movie.video;
    // Offsets into strh: handler at 4, scale at 20, rate at 24 and length at 32. The rest comes
    // from the BITMAPINFOHEADER in strf.
    v.handler = le32_at(header.data() + 4);
    v.scale = le32_at(header.data() + 20);
    v.rate = le32_at(header.data() + 24);
    v.length = le32_at(header.data() + 32);
    v.width = static_cast<int32_t>(le32_at(format.data() + 4));
    v.height = static_cast<int32_t>(le32_at(format.data() + 8));
    v.planes = le16_at(format.data() + 12);
    v.bit_count = le16_at(format.data() + 14);
    v.compression = le32_at(format.data() + 16);
    v.image_size = le32_at(format.data() + 20);
    movie.has_video = true;
  }

  void take_sound(const std::vector<uint8_t>& header, const std::vector<uint8_t>& format) {
    if (format.size() < kWaveFormatBytes) fatal_error(kBadSoundFormat);
    AviSoundFormat& s = movie.sound;
    s.scale = le32_at(header.data() + 20);
    s.rate = le32_at(header.data() + 24);
    // The sample size lies at offset 44, so strh must be 48 bytes long to give it; otherwise it is
    // 0.
    s.sample_size = header.size() >= 48 ? le32_at(header.data() + 44) : 0;
    s.format_tag = le16_at(format.data());
    s.channels = le16_at(format.data() + 2);
    s.samples_per_sec = le32_at(format.data() + 4);
    s.avg_bytes_per_sec = le32_at(format.data() + 8);
    s.block_align = le16_at(format.data() + 12);
    s.bits_per_sample = format.size() >= kWaveFormatBitsEnd ? le16_at(format.data() + 14) : 0;
    // The whole format record is kept, including any bytes past the standard fields.
    s.record = format;
    movie.has_sound = true;
  }

  // Adds a chunk of stream `stream` at `data`; false when the chunk does not
  // lie where the index says.
  void add_chunk(int32_t stream, int64_t data, uint32_t size, bool key) {
    // A video chunk at the last frame's data position, or one of size zero, is not stored again;
    // the last frame's repeat count grows instead. The first video chunk is always stored, even at
    // size zero. Zero-size sound chunks are dropped, and chunks of other streams are ignored.
    if (stream == video_stream) {
      std::vector<AviFrame>& frames = movie.frames;
      if (!frames.empty() && (frames.back().offset == data || size == 0)) {
        ++frames.back().repeats;
        return;
      }
      // The limit is checked before each push, so neither list grows past kMostChunks.
      if (frames.size() >= kMostChunks) fatal_error(kTooManyChunks);
      frames.push_back({data, size, 1, key});
    } else if (stream == sound_stream && size > 0) {
      if (movie.sound_chunks.size() >= kMostChunks) fatal_error(kTooManyChunks);
      movie.sound_chunks.push_back({data, size});
    }
  }

  // True when the chunk whose data starts at `data` has the code and size the
  // index gives.
  bool chunk_agrees(int64_t data, uint32_t code, uint32_t size) {
    // Data below 8 would put the head before the file's start, and the data must also end within
    // the file.
    if (data < kChunkHeadBytes || data + size > file_size) return false;
    uint8_t head[kChunkHeadBytes];
    heads.read_at(in, data - kChunkHeadBytes, head, kChunkHeadBytes);
    // An entry for "00dc" with size 1000 agrees only when the 8 bytes before data hold exactly
    // that code and 1000.
    return le32_at(head) == code && le32_at(head + 4) == size;
  }

  void clear_chunks() {
    movie.frames.clear();
    movie.sound_chunks.clear();
  }

  // idx1: offsets from the first movi list's type code or, in some writers',
  // from the start of the file; the first entry tells which.
  bool read_idx1() {
    // A trailing piece shorter than 16 bytes is not read.
    const int64_t entries = (idx1.end - idx1.start) / kIdx1EntryBytes;
    auto block = std::make_unique<uint8_t[]>(size_t{kEntriesAtOnce} * kIdx1EntryBytes);
    int64_t base = -1;
    for (int64_t done = 0; done < entries;) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(kEntriesAtOnce, entries - done));
      read_at(idx1.start + done * kIdx1EntryBytes, block.get(), count * kIdx1EntryBytes);
      for (int32_t e = 0; e < count; ++e) {
        const uint8_t* entry = block.get() + int64_t{e} * kIdx1EntryBytes;
        const uint32_t code = le32_at(entry);
        const int32_t stream = stream_of(code);
        // Entries of other streams, and codes without a stream number such as "rec ", are skipped
        // before any check.
        if (stream == kNoStream || (stream != video_stream && stream != sound_stream)) continue;
        const uint32_t offset = le32_at(entry + 8);
        const uint32_t size = le32_at(entry + 12);
        // The first kept entry decides the base. Its chunk is sought relative to movi_code, then
        // relative to the file's start, and idx1 is given up if neither agrees. With movi_code
        // 2048 and offset 4, the first try expects data at 2048 + 4 + 8 = 2060.
        if (base < 0) {
          if (chunk_agrees(movi_code + offset + kChunkHeadBytes, code, size)) {
            base = movi_code;
          } else if (chunk_agrees(int64_t{offset} + kChunkHeadBytes, code, size)) {
            base = 0;
          } else {
            return false;
          }
        }
        const int64_t data = base + offset + kChunkHeadBytes;
        // A video entry at the last frame's position skips the head check, since that chunk was
        // checked already, and add_chunk raises its repeat count.
        const bool repeat = stream == video_stream && !movie.frames.empty() && movie.frames.back().offset == data;
        // Any disagreeing entry fails the whole idx1, and read_index then clears what was added.
        if (!repeat && !chunk_agrees(data, code, size)) return false;
        add_chunk(stream, data, size, (le32_at(entry + 4) & kAviifKeyFrame) != 0);
      }
      done += count;
    }
    return true;
  }

  // One stream's OpenDML index: the super index in its list, and each
  // standard index it names.
  bool read_open_dml(int32_t stream) {
    const Extent indx = streams[static_cast<size_t>(stream)].indx;
    // Without an indx, or with one too short for its 24-byte header, this stream has no OpenDML
    // index.
    if (indx.start < 0 || indx.end - indx.start < kIndexHeadBytes) return false;
    uint8_t head[kIndexHeadBytes];
    read_at(indx.start, head, kIndexHeadBytes);
    // The super index must give four longs (16 bytes) per entry and index type 0, an index of
    // indexes, and its entry count must fit in the chunk.
    if (head[3] != kIndexOfIndexes || le16_at(head) != kSuperEntryBytes / 4) return false;
    const uint32_t entries = le32_at(head + 4);
    if ((indx.end - indx.start - kIndexHeadBytes) / kSuperEntryBytes < entries) return false;
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t entry[kSuperEntryBytes];
      read_at(indx.start + kIndexHeadBytes + int64_t{i} * kSuperEntryBytes, entry, kSuperEntryBytes);
      // The first eight bytes of each super entry give the file position of a standard index
      // chunk.
      const uint64_t at = le64_at(entry);
      if (at > static_cast<uint64_t>(file_size)) return false;
      // Standard indexes are read in super index order, so the stream's chunks are added in that
      // order.
      if (!read_standard_index(stream, static_cast<int64_t>(at))) return false;
    }
    return true;
  }

  bool read_standard_index(int32_t stream, int64_t at) {
    const ChunkHead chunk = head_at(at, file_size);
    if (chunk.size < kIndexHeadBytes) return false;
    uint8_t head[kIndexHeadBytes];
    read_at(chunk.data, head, kIndexHeadBytes);
    // A standard index must give two longs per entry and be an index of chunks, and its code must
    // name the stream being read.
    if (head[3] != kIndexOfChunks || le16_at(head) != kStandardEntryBytes / 4) return false;
    const uint32_t entries = le32_at(head + 4);
    const uint32_t code = le32_at(head + 8);
    // Entry offsets are added to this 64-bit base and point at chunk data, behind the 8-byte head.
    const uint64_t base = le64_at(head + 12);
    if ((chunk.size - kIndexHeadBytes) / kStandardEntryBytes < entries || stream_of(code) != stream) return false;
    auto block = std::make_unique<uint8_t[]>(size_t{kEntriesAtOnce} * kStandardEntryBytes);
    for (uint32_t done = 0; done < entries;) {
      const uint32_t count = std::min<uint32_t>(kEntriesAtOnce, entries - done);
      read_at(chunk.data + kIndexHeadBytes + int64_t{done} * kStandardEntryBytes, block.get(),
              static_cast<int32_t>(count * kStandardEntryBytes));
      for (uint32_t e = 0; e < count; ++e) {
        const uint8_t* entry = block.get() + size_t{e} * kStandardEntryBytes;
        const uint64_t data = base + le32_at(entry);
        // The not-key bit is masked off before the size is compared with the chunk head; a clear
        // bit means a key frame.
        const uint32_t size = le32_at(entry + 4) & ~kOpenDmlNotKey;
        // Only the start is checked here; chunk_agrees also requires the data to end inside the
        // file.
        if (data > static_cast<uint64_t>(file_size)) return false;
        const auto position = static_cast<int64_t>(data);
        const bool repeat = stream == video_stream && !movie.frames.empty() && movie.frames.back().offset == position;
        if (!repeat && !chunk_agrees(position, code, size)) return false;
        add_chunk(stream, position, size, (le32_at(entry + 4) & kOpenDmlNotKey) == 0);
      }
      done += count;
    }
    return true;
  }

  // A walk through the movie data, for a file without a usable index.
  void scan(const Extent& extent, int32_t depth) {
    // Only "rec " lists are entered, and only down to kDeepestList; a LIST met at that depth falls
    // to the else branch, whose code names no stream. Each chunk found is marked not key, since a
    // walk cannot tell key frames.
    for (int64_t at = extent.start; at + kChunkHeadBytes <= extent.end;) {
      const ChunkHead chunk = head_at(at, extent.end);
      if (chunk.code == kListCode && depth < kDeepestList) {
        if (list_type(chunk) == kRecType) scan({chunk.data + 4, chunk.end()}, depth + 1);
      } else {
        const int32_t stream = stream_of(chunk.code);
        if (stream != kNoStream) add_chunk(stream, chunk.data, chunk.size, false);
      }
      at = chunk.next();
    }
  }

  void read_index() {
    // OpenDML is tried when AVIX parts follow or there is no idx1, and only when the video stream
    // has an indx. The sound index is read when sound has one, and sound without an indx does not
    // stop the OpenDML result.
    const bool open_dml = has_avix || idx1.start < 0;
    if (open_dml && video_stream != kNoStream && streams[static_cast<size_t>(video_stream)].indx.start >= 0) {
      const bool whole =
          read_open_dml(video_stream) && (sound_stream == kNoStream || streams[static_cast<size_t>(sound_stream)].indx.start < 0 ||
                                          read_open_dml(sound_stream));
      if (whole) {
        movie.index = AviIndexKind::OpenDml;
        movie.keys_known = true;
        return;
      }
      // A failed index may already have added chunks; clearing them lets the next method start
      // empty.
      clear_chunks();
    }
    // idx1 is used only when the file holds a single RIFF.
    if (!has_avix && idx1.start >= 0) {
      if (read_idx1()) {
        movie.index = AviIndexKind::Idx1;
        movie.keys_known = true;
        return;
      }
      clear_chunks();
    }
    // The walk covers every movi extent in file order, beginning with the first RIFF's.
    for (const Extent& extent : movie_data) scan(extent, 0);
    movie.index = AviIndexKind::Scan;
    movie.keys_known = false;
  }
};

}  // namespace

// Checks only the RIFF code and the AVI form type; read_file reads the size between them later.
bool avi_lead(const uint8_t* twelve) { return le32_at(twelve) == kRiffCode && le32_at(twelve + 8) == kAviType; }

AviMovie read_avi(ByteSource& input) {
  // The initializers follow Reader's member order; read_file fills file_size.
  Reader reader{input, 0, {}, {}, {}, -1, {-1, -1}, false, kNoStream, kNoStream, {}};
  reader.read_file();
  reader.movie.file_size = reader.file_size;
  // read_index must come after read_file, which records the streams, movi extents and idx1 that it
  // uses.
  reader.read_index();
  return std::move(reader.movie);
}

}  // namespace kestrel
