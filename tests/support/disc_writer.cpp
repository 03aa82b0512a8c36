/*
 * Builds CD image bytes for tests. The first part wraps an xorriso-made ISO 9660 image into raw
 * sectors with sync, BCD header and zeroed EDC/ECC, makes audio patterns, cue times and ccd
 * sheets, and lays out ISO 9660 volumes by hand through HandIso and dir_record. The second part
 * turns a list of ImageTrack into an MDS/MDF pair or one NRG image. Both builders pass each track
 * through stored, which adds 96 subchannel bytes after every raw sector of a 2448-byte track, and
 * both count sectors with sector_count.
 */
#include "support/disc_writer.h"

#include <cstdio>

#include "support/process.h"

namespace kestrel::test {

namespace {

constexpr uint8_t kSyncFill = 0xFF;
constexpr size_t kSyncBytes = 12;
constexpr uint8_t kSubmodeData = 0x08;
constexpr int64_t kSectorsPerSecond = 75;
constexpr size_t kRootRecordOffset = 156;

// Packs two decimal digits into one byte, so 42 becomes 0x42; only 0 to 99 fit.
uint8_t bcd(int64_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

std::string two_digits(int64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(value));
  return text;
}

// Stores value little-endian at at..at+3 and big-endian at at+4..at+7, as ISO 9660 both-order
// fields need: 0x01020304 becomes 04 03 02 01 01 02 03 04.
void both_order32(Bytes& into, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    into[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    into[at + 7 - static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

Bytes make_iso(const std::string& folder) {
  if (!have_program("xorriso")) return {};
  const std::string out = folder + ".iso";
  const ProcessResult made = run_program({"xorriso", "-as", "mkisofs", "-quiet", "-V", "KESTREL", "-o", out, folder});
  if (made.status != 0) return {};
  return read_file(out);
}

Bytes saturn_system_area(const std::string& product, const std::string& version, const std::string& title) {
  // Starts as 256 spaces so each field is space-padded; a product longer than 10 bytes reaches the
  // version at 0x2A.
  Bytes area(256, ' ');
  const std::string id = "SEGA SEGASATURN ";
  std::copy(id.begin(), id.end(), area.begin());
  std::copy(product.begin(), product.end(), area.begin() + 0x20);
  std::copy(version.begin(), version.end(), area.begin() + 0x2A);
  std::copy(title.begin(), title.end(), area.begin() + 0x60);
  return area;
}

Bytes raw_sectors(const Bytes& iso, RawForm form, int64_t first_lba) {
  Bytes out;
  for (size_t at = 0, n = 0; at < iso.size(); at += kIsoSectorBytes, ++n) {
    // Mode 1 and Mode 2 Form 1 get sync and a four-byte header; the headless form starts at the
    // subheader.
    if (form != RawForm::Mode2Form1Headless) {
      const int64_t lba = first_lba + static_cast<int64_t>(n);
      out.push_back(0);
      out.insert(out.end(), kSyncBytes - 2, kSyncFill);
      out.push_back(0);
      // Header address from the absolute sector: lba 150 gives 150 / 75 = 2 seconds, so bytes 0x00
      // 0x02 0x00.
      out.push_back(bcd(lba / kSectorsPerSecond / 60));
      out.push_back(bcd(lba / kSectorsPerSecond % 60));
      out.push_back(bcd(lba % kSectorsPerSecond));
      out.push_back(form == RawForm::Mode1 ? 1 : 2);
    }
    if (form != RawForm::Mode1) {
      const Bytes subheader = {0, 0, kSubmodeData, 0, 0, 0, kSubmodeData, 0};
      out.insert(out.end(), subheader.begin(), subheader.end());
    }
    const size_t end = std::min(at + kIsoSectorBytes, iso.size());
    out.insert(out.end(), iso.begin() + static_cast<std::ptrdiff_t>(at), iso.begin() + static_cast<std::ptrdiff_t>(end));
    out.resize(out.size() + kIsoSectorBytes - (end - at), 0);
    // Sizes add up: Mode 1 is 16 + 2048 + 288 = 2352, Mode 2 Form 1 is 16 + 8 + 2048 + 280 = 2352,
    // headless is 8 + 2048 + 280 = 2336.
    out.resize(out.size() + (form == RawForm::Mode1 ? 288 : 280), 0);  // EDC and ECC
  }
  return out;
}

Bytes cd_audio(size_t sectors, uint8_t seed) {
  Bytes out(sectors * kRawCdSectorBytes);
  // The i / 511 term shifts the 7i ramp by one every 511 bytes, so the pattern does not repeat
  // every 256 bytes.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + i / 511);
  return out;
}

// 150 sectors gives "00:02:00" and 4500 gives "01:00:00".
std::string msf(int64_t sectors) {
  return two_digits(sectors / kSectorsPerSecond / 60) + ":" + two_digits(sectors / kSectorsPerSecond % 60) + ":" +
         two_digits(sectors % kSectorsPerSecond);
}

std::string ccd_sheet(const std::vector<CcdTrack>& tracks) {
  std::string text = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(tracks.size() + 3) +
                     "\r\nSessions=1\r\nDataTracksScrambled=0\r\nCDTextLength=0\r\n[Session 1]\r\nPreGapMode=1\r\n"
                     "PreGapSubC=0\r\n[Entry 0]\r\nSession=1\r\nPoint=0xa0\r\nADR=0x01\r\nControl=0x04\r\n";
  for (size_t i = 0; i < tracks.size(); ++i) {
    text += "[TRACK " + std::to_string(i + 1) + "]\r\nMODE=" + std::to_string(tracks[i].mode) + "\r\n";
    if (tracks[i].index0 >= 0) text += "INDEX 0=" + std::to_string(tracks[i].index0) + "\r\n";
    text += "INDEX 1=" + std::to_string(tracks[i].index1) + "\r\n";
  }
  return text;
}

HandIso HandIso::with_root(size_t sectors, uint32_t root_sector, uint32_t root_size) {
  HandIso iso;
  // Zero-filled; when sectors is below 18, the two puts below grow the image to 18 sectors.
  iso.bytes.assign(sectors * kIsoSectorBytes, 0);
  const std::string id = "CD001";
  Bytes descriptor(kIsoSectorBytes, 0);
  descriptor[0] = 1;
  std::copy(id.begin(), id.end(), descriptor.begin() + 1);
  descriptor[6] = 1;
  descriptor[128] = 0x00;  // logical block size 2048, both byte orders
  descriptor[129] = 0x08;
  descriptor[130] = 0x08;
  descriptor[131] = 0x00;
  const Bytes root = dir_record(root_sector, root_size, 0x02, std::string(1, '\0'));
  std::copy(root.begin(), root.end(), descriptor.begin() + kRootRecordOffset);
  iso.put(16 * kIsoSectorBytes, descriptor);
  Bytes terminator(kIsoSectorBytes, 0);
  terminator[0] = 255;
  std::copy(id.begin(), id.end(), terminator.begin() + 1);
  terminator[6] = 1;
  iso.put(17 * kIsoSectorBytes, terminator);
  return iso;
}

void HandIso::put_records(size_t sector, const std::vector<Bytes>& records) {
  // Records are packed back to back with no padding; nothing keeps one from crossing into the next
  // sector, and put grows the image when they run past its end.
  size_t at = sector * kIsoSectorBytes;
  for (const Bytes& record : records) {
    put(at, record);
    at += record.size();
  }
}

void HandIso::put(size_t at, const Bytes& what) {
  if (bytes.size() < at + what.size()) bytes.resize(at + what.size(), 0);
  std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes dir_record(uint32_t extent, uint32_t size, uint8_t flags, const std::string& name, uint8_t unit_size,
                 uint8_t gap) {
  // 33 fixed bytes plus the name, plus one pad byte for an even-length name so the record length
  // stays even: a one-byte name gives 34, a two-byte name 36; the total must stay below 256 to fit
  // record[0].
  const size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
  Bytes record(length, 0);
  record[0] = static_cast<uint8_t>(length);
  both_order32(record, 2, extent);
  both_order32(record, 10, size);
  record[25] = flags;
  record[26] = unit_size;
  record[27] = gap;
  record[28] = 1;  // volume sequence number 1, both byte orders
  record[31] = 1;
  record[32] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), record.begin() + 33);
  return record;
}

}  // namespace kestrel::test

namespace kestrel::test {

namespace {

constexpr size_t kSubchannelBytes = 96;
// Absolute sector number of LBA 0, used as the first track's pregap and added to LBAs for MSF
// fields.
constexpr int64_t kLeadIn = 150;

void put_le(Bytes& into, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) into[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void append_be(Bytes& into, uint64_t value, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) into.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void append_text(Bytes& into, const std::string& text) { into.insert(into.end(), text.begin(), text.end()); }

// 2352- and 2448-byte tracks both keep 2352-byte sectors in `sectors`, since stored adds the
// subchannel later.
size_t source_sector_bytes(const ImageTrack& track) { return track.sector_bytes == 2048 ? 2048 : kRawCdSectorBytes; }

size_t sector_count(const ImageTrack& track) { return track.sectors.size() / source_sector_bytes(track); }

// The track's sectors as stored: with 96 bytes of subchannel after each
// where the track keeps it.
Bytes stored(const Bytes& sectors, size_t sector_bytes) {
  if (sector_bytes != kRawCdSectorBytes + kSubchannelBytes) return sectors;
  Bytes out;
  for (size_t at = 0; at < sectors.size(); at += kRawCdSectorBytes) {
    out.insert(out.end(), sectors.begin() + static_cast<std::ptrdiff_t>(at),
               sectors.begin() + static_cast<std::ptrdiff_t>(std::min(at + kRawCdSectorBytes, sectors.size())));
    // Filler derived from the sector's byte offset and position; a short last sector still gets
    // all 96 bytes.
    for (size_t i = 0; i < kSubchannelBytes; ++i) out.push_back(static_cast<uint8_t>(0xA5 ^ (at / 7 + i)));
  }
  return out;
}

uint8_t mds_mode(const ImageTrack& track) {
  if (track.mode == 0) return 0xA9;
  return track.mode == 1 ? 0xAA : 0xAC;
}

uint8_t nrg_mode(const ImageTrack& track) {
  const bool sub = track.sector_bytes == kRawCdSectorBytes + kSubchannelBytes;
  if (track.mode == 0) return sub ? 0x10 : 0x07;
  if (track.sector_bytes == 2048) return track.mode == 1 ? 0x00 : 0x02;
  if (track.mode == 1) return sub ? 0x0F : 0x05;
  return sub ? 0x11 : 0x06;
}

uint8_t to_bcd(int64_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

}  // namespace

MdsSet mds_image(const std::vector<ImageTrack>& tracks, const std::string& mdf_name, bool wide) {
  constexpr size_t kHeader = 88, kSession = 24, kBlock = 80, kExtra = 8, kFooter = 16, kLeadInEntries = 3;
  const size_t blocks_at = kHeader + kSession;
  const size_t extras_at = blocks_at + (kLeadInEntries + tracks.size()) * kBlock;
  const size_t footer_at = extras_at + tracks.size() * kExtra;
  // With two tracks: blocks at 112, extras at 112 + 5 × 80 = 512, footer at 528, name at 544.
  const size_t name_at = footer_at + kFooter;
  MdsSet set;
  Bytes& mds = set.mds;
  mds.assign(name_at, 0);
  const std::string signature = "MEDIA DESCRIPTOR";
  std::copy(signature.begin(), signature.end(), mds.begin());
  mds[16] = 1;  // version 1.3
  mds[17] = 3;
  put_le(mds, 20, 1, 2);  // one session
  put_le(mds, 80, kHeader, 4);

  int64_t lba = 0;
  int64_t offset = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const ImageTrack& track = tracks[t];
    // The first track's extra block records the 150-sector lead-in as pregap without moving lba;
    // later tracks count their pregap sectors, which the MDF does not store.
    const int64_t pregap = t == 0 ? kLeadIn : static_cast<int64_t>(track.pregap.size() / kRawCdSectorBytes);
    if (t > 0) lba += pregap;
    const size_t block = blocks_at + (kLeadInEntries + t) * kBlock;
    mds[block + 0] = mds_mode(track);
    mds[block + 1] = track.sector_bytes == kRawCdSectorBytes + kSubchannelBytes ? 0x08 : 0x00;
    mds[block + 2] = track.mode == 0 ? 0x10 : 0x14;
    mds[block + 4] = static_cast<uint8_t>(t + 1);
    // Minute, second, frame in plain binary, not BCD: lba 1150 gives absolute 1300, so 0, 17, 25.
    const int64_t absolute = lba + kLeadIn;
    mds[block + 5] = static_cast<uint8_t>(absolute / kSectorsPerSecond / 60);
    mds[block + 6] = static_cast<uint8_t>(absolute / kSectorsPerSecond % 60);
    mds[block + 7] = static_cast<uint8_t>(absolute % kSectorsPerSecond);
    put_le(mds, block + 12, extras_at + t * kExtra, 4);
    put_le(mds, block + 16, track.sector_bytes, 2);
    put_le(mds, block + 36, static_cast<uint64_t>(lba), 4);
    // MDF byte offset of this track, counting stored bytes with any subchannel.
    put_le(mds, block + 40, static_cast<uint64_t>(offset), 8);
    put_le(mds, block + 48, 1, 4);
    put_le(mds, block + 52, footer_at, 4);
    put_le(mds, extras_at + t * kExtra, static_cast<uint64_t>(pregap), 4);
    put_le(mds, extras_at + t * kExtra + 4, sector_count(track), 4);
    const Bytes bytes = stored(track.sectors, track.sector_bytes);
    set.mdf.insert(set.mdf.end(), bytes.begin(), bytes.end());
    offset += static_cast<int64_t>(bytes.size());
    // lba advances in sectors from sector_count, offset in stored bytes; the two differ for
    // 2448-byte tracks.
    lba += static_cast<int64_t>(sector_count(track));
  }
  // The session: from the lead-in's end to the lead-out, its blocks.
  put_le(mds, kHeader + 0, static_cast<uint64_t>(-kLeadIn), 4);
  // The session ends at the lba after the last track; its start of -150 is stored as its 32-bit
  // two's complement.
  put_le(mds, kHeader + 4, static_cast<uint64_t>(lba), 4);
  put_le(mds, kHeader + 8, 1, 2);
  mds[kHeader + 10] = static_cast<uint8_t>(kLeadInEntries + tracks.size());
  mds[kHeader + 11] = kLeadInEntries;
  put_le(mds, kHeader + 12, 1, 2);
  put_le(mds, kHeader + 14, tracks.size(), 2);
  put_le(mds, kHeader + 20, blocks_at, 4);
  for (size_t e = 0; e < kLeadInEntries; ++e) {  // A0: first track, A1: last track, A2: lead-out
    const size_t block = blocks_at + e * kBlock;
    mds[block + 2] = 0x14;
    mds[block + 4] = static_cast<uint8_t>(0xA0 + e);
    mds[block + 9] = static_cast<uint8_t>(e == 0 ? 1 : tracks.size());
  }
  put_le(mds, footer_at, name_at, 4);
  put_le(mds, footer_at + 4, wide ? 1 : 0, 4);
  for (size_t i = 0; i < mdf_name.size();) {  // UTF-8 of one to three bytes, into UTF-16 where `wide`
    const auto lead = static_cast<uint8_t>(mdf_name[i]);
    // Without `wide` every byte passes through as is; with it, a lead byte below 0x80 takes one
    // byte, below 0xE0 two, otherwise three.
    const size_t length = !wide || lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    uint32_t code = length == 1 ? lead : lead & (length == 2 ? 0x1Fu : 0x0Fu);
    // C3 A9 decodes as (0x03 << 6) | 0x29 = 0xE9, stored as E9 00 when wide.
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<uint8_t>(mdf_name[i + k]) & 0x3Fu);
    i += length;
    mds.push_back(static_cast<uint8_t>(code));
    if (wide) mds.push_back(static_cast<uint8_t>(code >> 8));
  }
  // The name ends with one zero byte, or a zero 16-bit unit when wide.
  mds.insert(mds.end(), wide ? 2 : 1, 0);
  return set;
}

Bytes nrg_image(const std::vector<ImageTrack>& tracks, NrgVersion version, NrgWriting writing) {
  const bool v2 = version == NrgVersion::V2;
  const size_t wide = v2 ? 8 : 4;
  const bool dao = writing == NrgWriting::DiscAtOnce;
  Bytes image;
  // Byte offsets of the pregap start, INDEX 01 and track end within the image, and the INDEX 01
  // sector address.
  struct Place {
    uint64_t index0, index1, end;
    int64_t lba;
  };
  std::vector<Place> places;
  int64_t lba = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const ImageTrack& track = tracks[t];
    Place place{image.size(), image.size(), 0, 0};
    // Only disc-at-once images store the pregap; in track-at-once ones index0 equals index1.
    if (dao) {
      const Bytes gap = stored(track.pregap, track.sector_bytes);
      image.insert(image.end(), gap.begin(), gap.end());
    }
    // lba counts pregap sectors in both modes, starting from 0, so a first track with a 150-sector
    // pregap starts at 150.
    lba += static_cast<int64_t>(track.pregap.size() / kRawCdSectorBytes);
    place.index1 = image.size();
    place.lba = lba;
    const Bytes bytes = stored(track.sectors, track.sector_bytes);
    image.insert(image.end(), bytes.begin(), bytes.end());
    place.end = image.size();
    places.push_back(place);
    lba += static_cast<int64_t>(sector_count(track));
  }
  const uint64_t first_chunk = image.size();
  const auto chunk = [&image](const std::string& id, const Bytes& body) {
    append_text(image, id);
    append_be(image, body.size(), 4);
    image.insert(image.end(), body.begin(), body.end());
  };
  // The cue points: each track's INDEX 01, as (mode, track, index, 0, position).
  Bytes cues;
  for (size_t t = 0; t < tracks.size(); ++t) {
    cues.push_back(tracks[t].mode == 0 ? 0x01 : 0x41);
    cues.push_back(to_bcd(static_cast<int64_t>(t + 1)));
    cues.push_back(1);
    cues.push_back(0);
    append_be(cues, static_cast<uint64_t>(places[t].lba), 4);
  }
  chunk(v2 ? "CUEX" : "CUES", cues);
  Bytes table;
  if (dao) {
    // The length field: 22 header bytes (length, catalogue, kind, first and last track), then per
    // track 18 bytes plus three offsets, so two version 1 tracks give 22 + 2 × 30 = 82.
    append_be(table, 22 + tracks.size() * (18 + 3 * wide), 4);
    table.resize(table.size() + 14 + 2, 0);  // the catalogue number, then the table's kind
    table.push_back(1);
    table.push_back(static_cast<uint8_t>(tracks.size()));
    for (size_t t = 0; t < tracks.size(); ++t) {
      table.resize(table.size() + 12, '0');  // the ISRC
      append_be(table, tracks[t].sector_bytes, 2);
      table.push_back(nrg_mode(tracks[t]));
      table.push_back(0);
      append_be(table, 1, 2);
      append_be(table, places[t].index0, wide);
      append_be(table, places[t].index1, wide);
      append_be(table, places[t].end, wide);
    }
    chunk(v2 ? "DAOX" : "DAOI", table);
  } else {
    // Track-at-once rows: data offset, length from INDEX 01, mode code, start sector and a zero
    // field.
    for (size_t t = 0; t < tracks.size(); ++t) {
      append_be(table, places[t].index1, wide);
      append_be(table, places[t].end - places[t].index1, wide);
      append_be(table, nrg_mode(tracks[t]), 4);
      append_be(table, static_cast<uint64_t>(places[t].lba), 4);
      append_be(table, 0, wide);
    }
    chunk(v2 ? "ETN2" : "ETNF", table);
  }
  Bytes sessions;
  append_be(sessions, tracks.size(), 4);
  chunk("SINF", sessions);
  if (v2) chunk("MTYP", Bytes{0, 0, 0, 1});
  chunk("END!", {});
  // The footer: signature, then the chunk offset in the version's width.
  append_text(image, v2 ? "NER5" : "NERO");
  append_be(image, first_chunk, wide);
  return image;
}

}  // namespace kestrel::test
