/*
 * Tests the strict byte helpers. It reads big-endian values from a ByteSource, writes
 * little-endian values to a stdio stream, and checks that each failure ends the process through
 * the fatal path. EXPECT_FATAL matches a fixed "kestrel: ... error." line against a regex.
 */
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "io/strict_io.h"
#include "support/fatal.h"
#include "support/files.h"
#include "support/sound_fixture.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::InputFile;

TEST(StrictIo, ReadsBigEndianValues) {
  InputFile file({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x12, 0x34});
  ByteSource& f = file.source;
  // Four 0xFF bytes read as -1, so the 32-bit read is signed, while 0x00 0x00 0x01 0x00 gives 256.
  EXPECT_EQ(read_be32(f), -1);
  EXPECT_EQ(read_be32(f), 256);
  // Two 0xFF bytes compare equal to 65535, so the 16-bit read does not sign-extend.
  EXPECT_EQ(read_be16(f), 65535);
  EXPECT_EQ(read_be16(f), 0x1234);
}

TEST(StrictIo, WritesLittleEndianValues) {
  std::FILE* f = std::tmpfile();
  write_le32(f, 1);
  write_le16(f, 258);
  write_le32(f, 0xA1B2C3D4u);
  write_exact(f, "xy", 0);  // a count of 0 writes nothing
  std::rewind(f);
  uint8_t got[10] = {};
  ASSERT_EQ(std::fread(got, 1, sizeof got, f), 10u);
  // Each value goes lowest byte first: 258 is 0x0102 and is stored as 02 01, and 0xA1B2C3D4 ends
  // up as D4 C3 B2 A1.
  const uint8_t want[10] = {0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(0, std::memcmp(got, want, 10));
  // Reaching EOF right after the ten bytes shows that the zero-count write_exact added nothing.
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
}

TEST(StrictIo, SkipAndSeekPastTheEndSucceedUntilTheNextRead) {
  InputFile file({1, 2, 3});
  ByteSource& f = file.source;
  // Skipping and seeking past the three bytes raise no error; only the later one-byte read fails.
  skip_bytes(f, 100);
  seek_to(f, 50);
  uint8_t none[1];
  read_exact(f, none, 0);  // a count of 0 reads nothing and succeeds
  EXPECT_FATAL(read_exact(f, none, 1), "^kestrel: read error\\.\n$");
}

TEST(StrictIo, EachFailureHasItsMessageAndStatus) {
  InputFile three_bytes({1, 2, 3});
  ByteSource& three = three_bytes.source;
  EXPECT_FATAL(read_be32(three), "^kestrel: read error\\.\n$");
  InputFile one_byte({1});
  EXPECT_FATAL(read_be16(one_byte.source), "^kestrel: read error\\.\n$");
  // A negative skip is reported as a read error, while a negative seek_to is reported as a seek
  // error.
  EXPECT_FATAL(skip_bytes(three, -100), "^kestrel: read error\\.\n$");
  EXPECT_FATAL(seek_to(three, -1), "^kestrel: seek error\\.\n$");
  EXPECT_FATAL(fatal_error("FDSC not found: this is not Cinepak"),
               "^kestrel: FDSC not found: this is not Cinepak\\.\n$");
}

TEST(StrictIo, AFullDiskIsAWriteError) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);  // unbuffered, so the write itself fails
  EXPECT_FATAL(write_exact(full, "abc", 3), "^kestrel: write error\\.\n$");
  EXPECT_FATAL(write_le32(full, 7), "^kestrel: write error\\.\n$");
  EXPECT_FATAL(write_le16(full, 7), "^kestrel: write error\\.\n$");
  std::fclose(full);
}

}  // namespace
}  // namespace kestrel
