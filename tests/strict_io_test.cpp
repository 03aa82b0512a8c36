#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "io/strict_io.h"
#include "support/fatal.h"
#include "support/files.h"

namespace kestrel {
namespace {

using test::Bytes;

// A read-only stream over the given bytes.
std::FILE* stream_of(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

TEST(StrictIo, ReadsBigEndianValues) {
  std::FILE* f = stream_of({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x12, 0x34});
  EXPECT_EQ(read_be32(f), -1);
  EXPECT_EQ(read_be32(f), 256);
  EXPECT_EQ(read_be16(f), 65535);
  EXPECT_EQ(read_be16(f), 0x1234);
  std::fclose(f);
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
  const uint8_t want[10] = {0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(0, std::memcmp(got, want, 10));
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
}

TEST(StrictIo, SkipAndSeekPastTheEndSucceedUntilTheNextRead) {
  std::FILE* f = stream_of({1, 2, 3});
  skip_bytes(f, 100);
  seek_to(f, 50);
  uint8_t none[1];
  read_exact(f, none, 0);  // a count of 0 reads nothing and succeeds
  EXPECT_FATAL(read_exact(f, none, 1), "^kestrel: read error\\.\n$");
  std::fclose(f);
}

TEST(StrictIoDeathTest, EachFailureHasItsMessageAndStatus) {
  std::FILE* three = stream_of({1, 2, 3});
  EXPECT_FATAL(read_be32(three), "^kestrel: read error\\.\n$");
  std::FILE* one = stream_of({1});
  EXPECT_FATAL(read_be16(one), "^kestrel: read error\\.\n$");
  EXPECT_FATAL(skip_bytes(three, -100), "^kestrel: read error\\.\n$");
  EXPECT_FATAL(seek_to(three, -1), "^kestrel: seek error\\.\n$");
  EXPECT_FATAL(fatal_error("FDSC not found: this is not Cinepak"),
               "^kestrel: FDSC not found: this is not Cinepak\\.\n$");
  std::fclose(three);
  std::fclose(one);
}

TEST(StrictIoDeathTest, AFullDiskIsAWriteError) {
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
