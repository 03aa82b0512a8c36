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

uint8_t bcd(int64_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

std::string two_digits(int64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(value));
  return text;
}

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
    if (form != RawForm::Mode2Form1Headless) {
      const int64_t lba = first_lba + static_cast<int64_t>(n);
      out.push_back(0);
      out.insert(out.end(), kSyncBytes - 2, kSyncFill);
      out.push_back(0);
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
    out.resize(out.size() + (form == RawForm::Mode1 ? 288 : 280), 0);  // EDC and ECC
  }
  return out;
}

Bytes cd_audio(size_t sectors, uint8_t seed) {
  Bytes out(sectors * kRawCdSectorBytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + i / 511);
  return out;
}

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
