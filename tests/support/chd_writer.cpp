/*
 * Builds CHD CD images by hand for tests. HandChd::frames turns each track's sectors into
 * fixed-size frames, byte-swapping audio, padding each track to a multiple of four frames and the
 * whole to complete hunks. build then stores each hunk as zstd, deflate, raw bytes or a copy of an
 * earlier identical hunk, and writes a chain of CHT2 metadata entries, one per track. It lays out
 * header, map, metadata and data either uncompressed or with a compressed map placed before or
 * after the data, and records each hunk's offset and length for hunk_offset and hunk_length.
 * Helpers compute the map's CRC-16 and reference Mode 1 ECC, call chdman for a reference image,
 * and write bare headers.
 */
#include "support/chd_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include "support/process.h"

namespace kestrel::test {

namespace {

// Bytes of one raw sector; the rest of each kChdFrameBytes frame is subcode.
constexpr size_t kSectorBytes = 2352;
// Header length, also written into the header at offset 8.
constexpr size_t kHeaderBytes = 124;
// Width in bits of the length and copy-target fields in the compressed map; the map header repeats
// it twice.
constexpr uint32_t kMapFieldBits = 24;
// Each track is padded to a multiple of this many frames.
constexpr size_t kPadFrames = 4;

// Appends value's low `bytes` bytes big-endian; set_be below overwrites them in place instead.
void put_be(Bytes& into, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) into.push_back(static_cast<uint8_t>(value >> (8 * (bytes - 1 - i))));
}

void set_be(Bytes& into, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) into[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

Bytes zstd_pack(const Bytes& in) {
  Bytes out(ZSTD_compressBound(in.size()));
  // Compresses at zstd level 3; any error throws.
  const size_t got = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(got) != 0) throw std::runtime_error("zstd failed");
  out.resize(got);
  return out;
}

Bytes deflate_pack(const Bytes& in) {
  z_stream stream{};
  // Negative window bits give raw deflate with no zlib header or trailer.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, static_cast<uLong>(in.size())));
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The output is sized by deflateBound, so total_out after the single Z_FINISH call is the packed
  // length.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A hunk in the cdzs/cdzl layout: no frame stripped, the sectors' stream
// length, the sectors, the subcode.
Bytes pack_hunk(const Bytes& hunk, HunkForm form) {
  Bytes sectors;
  Bytes subcode;
  for (size_t f = 0; f < kChdHunkFrames; ++f) {
    const auto at = hunk.begin() + static_cast<std::ptrdiff_t>(f * kChdFrameBytes);
    sectors.insert(sectors.end(), at, at + kSectorBytes);
    subcode.insert(subcode.end(), at + kSectorBytes, at + kChdFrameBytes);
  }
  const Bytes base = form == HunkForm::Zstd ? zstd_pack(sectors) : deflate_pack(sectors);
  const Bytes sub = form == HunkForm::Zstd ? zstd_pack(subcode) : deflate_pack(subcode);
  // The leading 0 is followed by the 2-byte length of the packed sectors, so a reader knows where
  // the subcode stream begins.
  Bytes out = {0};
  put_be(out, base.size(), 2);
  out.insert(out.end(), base.begin(), base.end());
  out.insert(out.end(), sub.begin(), sub.end());
  return out;
}

struct BitWriter {
  Bytes bytes;
  size_t bits = 0;
  void put(uint64_t value, uint32_t count) {
    // Writes the low `count` bits of value, most significant first: put(5, 4) appends 0101.
    for (uint32_t i = count; i-- > 0;) {
      if (bits % 8 == 0) bytes.push_back(0);
      // Fills each byte from its top bit down.
      if (((value >> i) & 1) != 0) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
};

std::string pregap_type(const ChdTrackRecipe& track) {
  const std::string base = track.type == "AUDIO" ? "AUDIO" : "MODE1";
  // A track with a pregap gets a V before its type (AUDIO becomes VAUDIO); any type other than
  // AUDIO is given as MODE1.
  return track.pregap > 0 ? "V" + base : base;
}

}  // namespace

uint16_t crc16(const Bytes& bytes) {
  // Polynomial 0x1021, start value 0xFFFF, most significant bit first, no final XOR.
  uint32_t crc = 0xFFFF;
  for (const uint8_t byte : bytes) {
    crc ^= uint32_t{byte} << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return static_cast<uint16_t>(crc);
}

bool chdman_createcd(const std::string& cue, const std::string& chd, const std::string& codecs, const std::string& chdman) {
  // A bare program name must be found by have_program first; a name with a slash is run as given.
  if (chdman.find('/') == std::string::npos && !have_program(chdman)) return false;
  std::vector<std::string> argv = {chdman, "createcd", "-i", cue, "-o", chd, "-f"};
  if (!codecs.empty()) {
    argv.push_back("-c");
    argv.push_back(codecs);
  }
  // The second argument is the timeout in seconds, as with the player runs.
  return run_program(argv, 120).status == 0;
}

// The parity of the CD's Reed-Solomon product code, one word after the
// other, bit by bit in GF(2^8) (x^8 + x^4 + x^3 + x^2 + 1): the reference for
// the reader's table-driven one.
void reference_ecc(uint8_t* sector) {
  // Multiplies by alpha modulo 0x11D, which is the polynomial above written as bits.
  const auto times_alpha = [](uint32_t x) { return ((x << 1) ^ ((x & 0x80) != 0 ? 0x11D : 0)) & 0xFF; };
  // Division by alpha + 1 is done by searching all 256 bytes for the y whose product gives x.
  const auto divide_by_alpha_plus_1 = [&](uint32_t x) {
    for (uint32_t y = 0; y < 256; ++y)
      if ((y ^ times_alpha(y)) == x) return y;
    return 0u;
  };
  struct Code {
    uint32_t majors, minors, major_step, minor_step, offset;
  };
  // Each code covers the bytes from offset 12 up to its own parity: 86 × 24 = 2064 ends at 0x81C,
  // and 52 × 43 = 2236 ends at 0x8C8. The second code therefore also covers the first code's
  // parity, so the order matters.
  for (const Code code : {Code{86, 24, 2, 86, 0x81C}, Code{52, 43, 86, 88, 0x8C8}}) {
    const uint8_t* covered = sector + 12;
    const uint32_t size = code.majors * code.minors;
    for (uint32_t major = 0; major < code.majors; ++major) {
      uint32_t a = 0;
      uint32_t b = 0;
      for (uint32_t minor = 0; minor < code.minors; ++minor) {
        // The index wraps modulo the covered size, so the diagonal words of the second code run
        // back to the start.
        const uint32_t byte = covered[((major >> 1) * code.major_step + (major & 1) + minor * code.minor_step) % size];
        a = times_alpha(a ^ byte);
        b ^= byte;
      }
      a = divide_by_alpha_plus_1(times_alpha(a) ^ b);
      // Each major yields two parity bytes: the first at offset + major, and the second, 'majors'
      // bytes later, equal to the first XOR the word's plain sum b.
      sector[code.offset + major] = static_cast<uint8_t>(a);
      sector[code.offset + major + code.majors] = static_cast<uint8_t>(a ^ b);
    }
  }
}

void add_mode1_ecc(Bytes& raw) {
  // Only sectors whose byte 15 is 1 get ECC; sectors of other modes are left as they are.
  for (size_t at = 0; at + kSectorBytes <= raw.size(); at += kSectorBytes)
    if (raw[at + 15] == 1) reference_ecc(raw.data() + at);
}

Bytes HandChd::frames() const {
  Bytes out;
  for (const ChdTrackRecipe& track : tracks) {
    // Trailing bytes short of a whole sector are dropped.
    const size_t count = track.sectors.size() / track.sector_bytes;
    for (size_t s = 0; s < count; ++s) {
      Bytes frame(kChdFrameBytes, 0);
      std::copy_n(track.sectors.begin() + static_cast<std::ptrdiff_t>(s * track.sector_bytes), track.sector_bytes,
                  frame.begin());
      if (track.type == "AUDIO")
        for (size_t i = 0; i + 1 < kSectorBytes; i += 2) std::swap(frame[i], frame[i + 1]);
      out.insert(out.end(), frame.begin(), frame.end());
    }
    // Five sectors pad to 8 frames, and four stay at 4.
    const size_t padded = (count + kPadFrames - 1) / kPadFrames * kPadFrames;
    out.resize(out.size() + (padded - count) * kChdFrameBytes, 0);
  }
  // The whole image is padded with zeros to complete hunks.
  out.resize((out.size() + kChdHunkBytes - 1) / kChdHunkBytes * kChdHunkBytes, 0);
  return out;
}

Bytes HandChd::build() const {
  Bytes all = frames();
  // dropped_hunks removes whole hunks from the end, and the size written at offset 32 is taken
  // from this shortened data.
  all.resize(all.size() - std::min(all.size(), dropped_hunks * kChdHunkBytes));
  const size_t hunks = all.size() / kChdHunkBytes;
  std::vector<Bytes> blobs(hunks);
  std::vector<HunkForm> kinds(hunks, HunkForm::Zstd);
  std::vector<uint16_t> crcs(hunks);
  std::vector<uint64_t> copies(hunks);
  const auto hunk_at = [&](size_t n) {
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(n * kChdHunkBytes),
                 all.begin() + static_cast<std::ptrdiff_t>((n + 1) * kChdHunkBytes));
  };
  for (size_t n = 0; n < hunks; ++n) {
    // Hunks beyond `forms` default to zstd, and `uncompressed` stores every hunk raw.
    if (n < forms.size()) kinds[n] = forms[n];
    if (uncompressed) kinds[n] = HunkForm::Stored;
    const Bytes hunk = hunk_at(n);
    // The CRC covers the hunk's uncompressed bytes, whatever form it is stored in.
    crcs[n] = crc16(hunk);
    if (kinds[n] == HunkForm::Copy) {
      size_t target = n;
      while (target > 0 && hunk_at(target - 1) != hunk) --target;
      if (target == 0) throw std::runtime_error("no earlier hunk has the bytes of a copy");
      copies[n] = target - 1;
    }
    if (kinds[n] == HunkForm::Stored) blobs[n] = hunk;
    else if (kinds[n] != HunkForm::Copy) blobs[n] = pack_hunk(hunk, kinds[n]);
  }
  // The metadata: one CHT2 entry per track, chained.
  std::vector<Bytes> texts;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const ChdTrackRecipe& track = tracks[t];
    int64_t frames_count = static_cast<int64_t>(track.sectors.size() / track.sector_bytes);
    // extra_frames adds only to the last track's FRAMES value, so the metadata can claim frames
    // that are not stored.
    if (t + 1 == tracks.size()) frames_count += extra_frames;
    const std::string text = "TRACK:" + std::to_string(t + 1) + " TYPE:" + track.type + " SUBTYPE:NONE FRAMES:" +
                             std::to_string(frames_count) + " PREGAP:" + std::to_string(track.pregap) +
                             " PGTYPE:" + pregap_type(track) + " PGSUB:NONE POSTGAP:0";
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    texts.push_back(bytes);
  }
  const auto metadata_at = [&](size_t start) {
    Bytes out;
    size_t at = start;
    for (size_t t = 0; t < texts.size(); ++t) {
      // Each entry is a 16-byte head (4 tag, 1 flag, 3 length, 8 next) plus its text, so next is
      // the following entry's offset; the last entry has 0.
      const size_t next = t + 1 < texts.size() ? at + 16 + texts[t].size() : 0;
      out.insert(out.end(), {'C', 'H', 'T', '2', 0x01});
      put_be(out, texts[t].size(), 3);
      put_be(out, next, 8);
      out.insert(out.end(), texts[t].begin(), texts[t].end());
      at = next;
    }
    return out;
  };

  Bytes file(kHeaderBytes, 0);
  const std::string magic = "MComprHD";
  std::copy(magic.begin(), magic.end(), file.begin());
  // Header fields by offset: 8 length, 12 version, 16 and 20 codecs, 32 total frame bytes, 40 map
  // start, 48 metadata start, 56 hunk bytes, 60 frame bytes.
  set_be(file, 8, kHeaderBytes, 4);
  set_be(file, 12, 5, 4);
  if (!uncompressed) {
    set_be(file, 16, 0x63647A73, 4);  // cdzs
    set_be(file, 20, 0x63647A6C, 4);  // cdzl
  }
  set_be(file, 32, all.size(), 8);
  set_be(file, 56, kChdHunkBytes, 4);
  set_be(file, 60, kChdFrameBytes, 4);
  offsets.assign(hunks, 0);
  lengths.assign(hunks, 0);

  if (uncompressed) {
    // Hunks at whole multiples of the hunk size, the map of their places first.
    Bytes map;
    // Each map entry is a 4-byte place in hunk units; hunk 0 is at place 1 because the first
    // hunk-sized block holds header, map and metadata.
    for (size_t n = 0; n < hunks; ++n) put_be(map, n + 1, 4);
    set_be(file, 40, kHeaderBytes, 8);
    file.insert(file.end(), map.begin(), map.end());
    const Bytes meta = metadata_at(file.size());
    set_be(file, 48, file.size(), 8);
    file.insert(file.end(), meta.begin(), meta.end());
    // Header, map and metadata must all fit in the first hunk.
    if (file.size() > kChdHunkBytes) throw std::runtime_error("metadata too long");
    file.resize(kChdHunkBytes, 0);
    for (size_t n = 0; n < hunks; ++n) {
      offsets[n] = file.size();
      lengths[n] = kChdHunkBytes;
      file.insert(file.end(), blobs[n].begin(), blobs[n].end());
    }
    return file;
  }

  // The compressed map: all 16 symbols 4 bits long, so a kind is its own 4 bits.
  const auto kind_code = [&](size_t n) -> uint8_t {
    // A mislabelled hunk is coded as 1, the deflate code, whatever its real form.
    if (std::find(mislabelled.begin(), mislabelled.end(), n) != mislabelled.end()) return 1;
    // Codes: zstd 0, deflate 1, stored 4, copy 5.
    return kinds[n] == HunkForm::Zstd ? 0 : kinds[n] == HunkForm::Deflate ? 1 : kinds[n] == HunkForm::Stored ? 4 : 5;
  };
  const auto map_for = [&](uint64_t first_offset) {
    BitWriter bits;
    for (int s = 0; s < 16; ++s) bits.put(4, 4);
    for (size_t n = 0; n < hunks; ++n) bits.put(kind_code(n), 4);
    Bytes expanded;
    uint64_t offset = first_offset;
    for (size_t n = 0; n < hunks; ++n) {
      const bool copy = kinds[n] == HunkForm::Copy;
      const uint64_t target = copy ? copies[n] : 0;
      expanded.push_back(kind_code(n));
      // Each expanded entry is 12 bytes (1 + 3 + 6 + 2) and is used only for the map's CRC, never
      // written out.
      put_be(expanded, copy ? 0 : blobs[n].size(), 3);
      put_be(expanded, copy ? target : offset, 6);
      put_be(expanded, copy ? 0 : crcs[n], 2);
      if (copy) {
        bits.put(target, kMapFieldBits);
        continue;
      }
      // Stored hunks carry no length in the bit stream, and a copy carries only its target.
      if (kinds[n] != HunkForm::Stored) bits.put(blobs[n].size(), kMapFieldBits);
      bits.put(crcs[n], 16);
      offset += blobs[n].size();
    }
    Bytes map;
    // The map header is 16 bytes: packed bit-stream length, first data offset, CRC of the expanded
    // entries, the two field widths and two zero bytes.
    put_be(map, bits.bytes.size(), 4);
    put_be(map, first_offset, 6);
    put_be(map, crc16(expanded), 2);
    map.insert(map.end(), {kMapFieldBits, kMapFieldBits, 0, 0});
    map.insert(map.end(), bits.bytes.begin(), bits.bytes.end());
    return map;
  };
  size_t data_bytes = 0;
  for (const Bytes& blob : blobs) data_bytes += blob.size();
  // Neither the map's size nor the metadata's depends on its start offset, so trial builds at 0
  // size the layout before the real offsets are known.
  const size_t map_size = map_for(0).size();
  // With map_first, the data follows header, map and metadata; otherwise it follows the header
  // directly and the map and metadata come after it.
  const size_t data_at = map_first ? kHeaderBytes + map_size + metadata_at(0).size() : kHeaderBytes;
  const Bytes map = map_for(data_at);
  const size_t map_at = map_first ? kHeaderBytes : kHeaderBytes + data_bytes;
  const Bytes meta = metadata_at(map_at + map.size());
  set_be(file, 40, map_at, 8);
  set_be(file, 48, map_at + map.size(), 8);
  Bytes data;
  for (size_t n = 0; n < hunks; ++n) {
    offsets[n] = data_at + data.size();
    lengths[n] = blobs[n].size();
    data.insert(data.end(), blobs[n].begin(), blobs[n].end());
  }
  if (map_first) {
    file.insert(file.end(), map.begin(), map.end());
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), data.begin(), data.end());
  } else {
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), map.begin(), map.end());
    file.insert(file.end(), meta.begin(), meta.end());
  }
  return file;
}

// Valid only after build has recorded offsets; at throws std::out_of_range for a hunk it did not
// record.
size_t HandChd::hunk_offset(size_t n) const { return offsets.at(n); }
size_t HandChd::hunk_length(size_t n) const { return lengths.at(n); }

// A bare header with a chosen version, first codec name, hunk size and unit size; the total size
// field equals one hunk, and no map or metadata follows.
Bytes chd_header(uint32_t version, const std::string& codec0, uint32_t hunk_bytes, uint32_t unit_bytes, bool parent) {
  Bytes file(kHeaderBytes, 0);
  const std::string magic = "MComprHD";
  std::copy(magic.begin(), magic.end(), file.begin());
  set_be(file, 8, kHeaderBytes, 4);
  set_be(file, 12, version, 4);
  // codec0's characters are copied as they are from offset 16.
  std::copy(codec0.begin(), codec0.end(), file.begin() + 16);
  set_be(file, 32, hunk_bytes, 8);
  set_be(file, 56, hunk_bytes, 4);
  set_be(file, 60, unit_bytes, 4);
  // With parent set, byte 104 becomes 0xAB; otherwise the header stays zero there.
  if (parent) file[104] = 0xAB;
  return file;
}

}  // namespace kestrel::test
