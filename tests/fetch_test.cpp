/*
 * Exercises AudioSource::fetch, which fills the source's output buffer with a requested number of
 * frames and reports through its int32_t argument how many of them came from real sound. Three
 * kinds of input feed it: a movie's own sound chunks (MovieSound fills the FilmFile sample table
 * by hand and attaches the film), an XA-ADPCM AIFF and a WAVE file (XaSound and WaveSound build a
 * file and call open_external). Bytes left over from one call wait in the pending buffer for the
 * next, and once the input runs out the rest of the request is silence. Damaged input ends the run
 * with one line, captured by fatal_stdout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "audio/xa_adpcm.h"
#include "film/film_file.h"
#include "support/film_sound_reference.h"
#include "support/sound_fixture.h"
#include "support/wave_writer.h"
#include "support/xa_writer.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::fatal_stdout;

// The 0xEE filler keeps every chunk offset nonzero, so a reader that ignored the offset would read
// filler rather than sound.
constexpr int32_t kChunkBase = 16;  // movie sound chunks start behind 16 bytes of other data

// The chunks sit back to back after kChunkBase, in the order the sample table will list them.
Bytes chunks_one_after_another(const std::vector<Bytes>& chunks) {
  Bytes file(kChunkBase, 0xEE);
  for (const Bytes& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

// A movie's own sound: chunks placed one after another in a file, rows naming them.
struct MovieSound {
  // Each row's offset is the running sum of the earlier chunk lengths plus kChunkBase: chunks of 4
  // and 6 bytes get offsets 16 and 20.
  MovieSound(int32_t channels, int32_t bits, const std::vector<Bytes>& chunks)
      : file(chunks_one_after_another(chunks)), film(file.source, console), source(console) {
    film.sound_samples = std::make_unique<SampleEntry[]>(chunks.size());
    int32_t offset = kChunkBase;
    for (size_t i = 0; i < chunks.size(); ++i) {
      film.sound_samples[i] = {offset, static_cast<int32_t>(chunks[i].size()), -1, 0};
      offset += static_cast<int32_t>(chunks[i].size());
    }
    film.sound_channels = channels;
    film.sound_bits = bits;
    film.sound_rate = 11025;
    film.sound_count = static_cast<int32_t>(chunks.size());
    // attach_film must come after every field is set, because the source takes the film's layout
    // and sample count at this point.
    source.attach_film(film);
  }
  test::InputFile file;
  Console console = Console::standard();
  FilmFile film;
  AudioSource source;
};

// result is fetch's return value; frames starts as the request and holds the count fetch writes
// back.
struct Fetched {
  int result;
  int32_t frames;
  Bytes bytes;  // the requested length of output
};

// bytes copies the whole requested length, not just the delivered frames, so tests can also check
// the silence written behind the real frames.
Fetched fetch(AudioSource& source, int32_t frames) {
  Fetched f{0, frames, {}};
  f.result = source.fetch(f.frames);
  // A negative request copies nothing instead of turning into a huge size_t.
  const auto length = static_cast<size_t>(frames > 0 ? frames : 0) * static_cast<size_t>(source.frame_size());
  f.bytes.assign(source.output.get(), source.output.get() + length);
  return f;
}

// counting(4, 5) gives 05 06 07 08; the values wrap past 0xFF.
Bytes counting(size_t n, uint8_t start = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// Pads the expected frames with the silence byte up to the requested length, or cuts them to that
// length.
Bytes with_tail(Bytes head, size_t length, uint8_t fill) {
  head.resize(length, fill);
  return head;
}

struct ConversionCase {
  const char* name;
  int32_t channels;
  int32_t bits;
  Bytes chunk;
  Bytes expected;  // whole frames only
};

// Stereo chunks hold the two channels as planes split at length / 2. Each output frame takes the
// second plane's sample first, then the first plane's. 16-bit samples are byte-swapped and 8-bit
// samples have their top bit flipped: 8-bit stereo 00 7F | 80 FF gives 00 80 7F FF.
TEST(Fetch, ConvertsMovieChunks) {
  const ConversionCase cases[] = {
      {"16-bit stereo", 2, 16, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3},
       {0xB1, 0xB0, 0xA1, 0xA0, 0xB3, 0xB2, 0xA3, 0xA2}},
      {"16-bit mono", 1, 16, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
      {"8-bit stereo", 2, 8, {0x00, 0x7F, 0x80, 0xFF}, {0x00, 0x80, 0x7F, 0xFF}},
      {"8-bit mono", 1, 8, {0x00, 0x7F, 0x80, 0xFF}, {0x80, 0xFF, 0x00, 0x7F}},
      {"16-bit, three channels, as mono", 3, 16, {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
      // Partial frames at the end are dropped; the planes still split at length / 2.
      {"16-bit stereo, 10 bytes", 2, 16, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4},
       {0xB1, 0xB0, 0xA1, 0xA0, 0xB3, 0xB2, 0xA3, 0xA2}},
      {"16-bit stereo, 7 bytes", 2, 16, {0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2, 0xB3}, {0xB1, 0xB0, 0xA1, 0xA0}},
      {"16-bit mono, 5 bytes", 1, 16, {0x12, 0x34, 0x56, 0x78, 0x9A}, {0x34, 0x12, 0x78, 0x56}},
      {"8-bit stereo, 5 bytes", 2, 8, {0x01, 0x02, 0x03, 0x04, 0x05}, {0x83, 0x81, 0x84, 0x82}},
  };
  // Every case asks for 8 frames, more than any chunk holds, so the silence fill behind the real
  // frames is checked too.
  for (const ConversionCase& c : cases) {
    MovieSound movie(c.channels, c.bits, {c.chunk});
    const int32_t frame = movie.source.frame_size();
    const Fetched f = fetch(movie.source, 8);
    // Silence is 0x80 for 8-bit output (after the sign flip) and 0 for 16-bit.
    const uint8_t fill = c.bits == 8 ? 0x80 : 0x00;
    EXPECT_EQ(f.result, 1) << c.name;
    // For the 7-byte stereo case, whole frames are 4 bytes, so 1 frame is expected.
    EXPECT_EQ(f.frames, static_cast<int32_t>(c.expected.size()) / frame) << c.name;
    EXPECT_EQ(f.bytes, with_tail(c.expected, static_cast<size_t>(8 * frame), fill)) << c.name;
  }
}

// The conversion works many samples at a time; it must give the plain
// conversion's bytes at every length, whole frames or not, and touch nothing
// behind the whole frames.
TEST(Fetch, ChunkConversionMatchesThePlainOneAtEveryLength) {
  // A fixed seed repeats the same random bytes on every run.
  std::mt19937 random(2024);
  const struct {
    int32_t channels;
    int32_t bits;
  } layouts[] = {{2, 16}, {1, 16}, {3, 16}, {2, 8}, {1, 8}, {2, 24}};
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 260; ++n) lengths.push_back(n);
  // The large lengths reach past 4096 and just past whole-frame boundaries, where work done many
  // samples at a time has leftovers.
  for (int32_t n : {4096, 4097, 4098, 4099, 88200, 88202}) lengths.push_back(n);
  for (const auto& l : layouts) {
    const int32_t frame = l.channels * l.bits / 8;
    for (int32_t length : lengths) {
      // With 6-byte frames and length 260, whole is 258.
      const int32_t whole = length - length % frame;
      Bytes raw(static_cast<size_t>(length));
      for (uint8_t& b : raw) b = static_cast<uint8_t>(random());
      // Both buffers start with the same 0x5A bytes and 8 more than the input, so any byte one
      // version writes behind the whole frames and the other doesn't makes them differ.
      Bytes expected(static_cast<size_t>(length) + 8, 0x5A);
      Bytes actual(expected);
      test::convert_film_chunk_reference(raw.data(), expected.data(), length, whole, l.channels, l.bits);
      convert_film_chunk(raw.data(), actual.data(), length, whole, l.channels, l.bits);
      ASSERT_EQ(actual, expected) << l.channels << " channels, " << l.bits << " bits, " << length << " bytes";
    }
  }
}

TEST(Fetch, PartialTailLeavesWholeFramesPending) {
  // 14 bytes of 4-byte frames leave 12 usable bytes; one frame is delivered and two wait as 8
  // pending bytes.
  MovieSound movie(2, 16, {counting(14)});  // three frames and 2 bytes
  EXPECT_EQ(fetch(movie.source, 1).frames, 1);
  EXPECT_EQ(movie.source.pending_bytes, 8);
}

// 3 bytes cannot make a 4-byte frame, so the chunk counts as no sound, and fetch returns 0.
TEST(Fetch, ChunkOfLessThanAFrameDeliversNothing) {
  MovieSound movie(2, 16, {counting(3)});
  const Fetched f = fetch(movie.source, 4);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.frames, 0);
}

TEST(Fetch, RequestLoopCarriesOverBetweenCalls) {
  // 8-bit mono keeps bytes and frames equal: chunks of 4 frames, values 0x81...
  MovieSound movie(1, 8, {counting(4, 1), counting(4, 5), counting(4, 9)});
  AudioSource& s = movie.source;
  auto sound = [](uint8_t from, size_t n) { return counting(n, static_cast<uint8_t>(from + 128)); };

  // A zero request returns 1 and reads no chunk, so samples_left stays at all 3.
  Fetched f = fetch(s, 0);
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.frames, 0);
  EXPECT_EQ(std::get<FilmSoundReader>(s.reader).samples_left, 3);

  // Reading chunk 1 (4 frames) to deliver 3 leaves 1 byte pending and 2 chunks unread.
  f = fetch(s, 3);
  EXPECT_EQ(f.bytes, sound(1, 3));
  EXPECT_EQ(s.pending_bytes, 1);
  EXPECT_EQ(std::get<FilmSoundReader>(s.reader).samples_left, 2);

  // Moving the stream to its end shows the next fetch does not depend on where the stream stands.
  movie.file.source.seek(movie.file.source.size());  // the video reader moved the stream
  f = fetch(s, 1);  // exactly the carry-over: nothing is read
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.bytes, sound(4, 1));
  EXPECT_EQ(s.pending_bytes, 0);
  EXPECT_EQ(std::get<FilmSoundReader>(s.reader).samples_left, 2);

  // 1 pending plus chunks 2 and 3 (8 bytes) cover 6; the 2 left over stay pending.
  f = fetch(s, 6);  // spans two chunks
  EXPECT_EQ(f.frames, 6);
  EXPECT_EQ(f.bytes, sound(5, 6));
  EXPECT_EQ(s.pending_bytes, 2);

  // Only the 2 pending frames remain: result is still 1, frames is 2, and the other 8 bytes are
  // silence.
  f = fetch(s, 10);  // the input runs out: silence after the last frames
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.frames, 2);
  EXPECT_EQ(f.bytes, with_tail(sound(11, 2), 10, 0x80));

  // Once everything is used up, each later call returns 0 and fills the whole request with
  // silence, every time.
  for (int again = 0; again < 2; ++again) {
    f = fetch(s, 5);
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.frames, 0);
    EXPECT_EQ(f.bytes, Bytes(5, 0x80));
  }
}

TEST(Fetch, ThousandAskedSixHundredLeft) {
  for (int32_t bits : {8, 16}) {
    const auto frame = static_cast<size_t>(bits / 8);
    MovieSound movie(1, bits, {Bytes(600 * frame, 0x01)});
    const Fetched f = fetch(movie.source, 1000);
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.frames, 600);
    // 0x01 becomes 0x81 when its top bit flips; the 16-bit sample 01 01 reads the same after a
    // byte swap.
    const Bytes sound(600 * frame, bits == 8 ? 0x81 : 0x01);
    EXPECT_EQ(f.bytes, with_tail(sound, 1000 * frame, bits == 8 ? 0x80 : 0)) << bits;
    // The call that got a partial answer still returns 1; only the next one returns 0.
    EXPECT_EQ(fetch(movie.source, 1000).result, 0);
  }
}

// A source with no film and no file attached.
TEST(Fetch, NoSoundGivesNothing) {
  Console console = Console::standard();
  AudioSource none(console);
  const Fetched f = fetch(none, 100);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.frames, 0);
  // A negative request is clamped to 0 frames and counts as success.
  int32_t negative = -5;
  EXPECT_EQ(none.fetch(negative), 1);
  EXPECT_EQ(negative, 0);
}

TEST(Fetch, RequestBeyond2GbEndsTheRun) {
  const std::string out = fatal_stdout([] {
    MovieSound movie(2, 16, {counting(8)});
    // 0x20000000 frames of 4 bytes is 2^31 bytes, one more than int32_t can hold.
    int32_t frames = 0x20000000;  // 2 GB of 4-byte frames
    movie.source.fetch(frames);
  });
  EXPECT_EQ(out, "kestrel: sound request too large: more than 2 GB at once.\n");
}

TEST(Fetch, LeadingSilenceComesFirstAndCarriesOver) {
  MovieSound movie(2, 8, {counting(4)});
  // 3 / 11025 seconds at the movie's 11025 Hz is 3 frames; stereo 8-bit makes that 6 bytes of
  // 0x80.
  movie.source.add_silence(3.0 / 11025);  // 3 frames, 6 bytes of 0x80
  Fetched f = fetch(movie.source, 2);
  EXPECT_EQ(f.bytes, Bytes(4, 0x80));
  // Two silence bytes (one frame) carry over, and the chunk is still unread (samples_left 1).
  EXPECT_EQ(movie.source.pending_bytes, 2);
  EXPECT_EQ(std::get<FilmSoundReader>(movie.source.reader).samples_left, 1);
  f = fetch(movie.source, 3);
  EXPECT_EQ(f.frames, 3);
  // One frame of silence, then the chunk's planes 01 02 | 03 04 as frames 83 81 and 84 82.
  EXPECT_EQ(f.bytes, (Bytes{0x80, 0x80, 0x83, 0x81, 0x84, 0x82}));
}

TEST(Fetch, SteadyRequestsAllocateNothing) {
  // Chunks of 1000 bytes hold 250 stereo 16-bit frames.
  std::vector<Bytes> chunks(12, counting(1000));
  MovieSound movie(2, 16, chunks);
  AudioSource& s = movie.source;
  fetch(s, 300);
  const uint8_t* output = s.output.get();
  const uint8_t* pending = s.pending.get();
  // 300 frames of 4 bytes need 1200 output bytes and two 1000-byte chunks of pending room.
  EXPECT_EQ(s.output_capacity, 1200);
  EXPECT_EQ(s.pending_capacity, 2000);
  // Later requests of the same size reuse both buffers, so their addresses must not change.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(fetch(s, 300).frames, 300);
    EXPECT_EQ(s.output.get(), output);
    EXPECT_EQ(s.pending.get(), pending);
  }
  fetch(s, 100);  // a smaller request keeps the larger buffer
  EXPECT_EQ(s.output_capacity, 1200);
}

TEST(Fetch, DamagedMovieChunksEndTheRun) {
  struct Case {
    const char* name;
    int32_t offset;
    int32_t length;
    std::string message;
  };
  // A chunk that ends past the file or starts past it is a read error; a negative length gets its
  // own message before any read, and a negative offset fails at the seek.
  const Case cases[] = {
      {"negative length", kChunkBase, -4, "kestrel: sound chunk of negative length: this movie is damaged.\n"},
      {"length beyond the file", kChunkBase, 12, "kestrel: read error.\n"},
      {"length of 2 GB", kChunkBase, std::numeric_limits<int32_t>::max(), "kestrel: read error.\n"},
      {"offset beyond the file", 1 << 20, 4, "kestrel: read error.\n"},
      {"negative offset", -100, 4, "kestrel: seek error.\n"},
  };
  // Each case breaks the only row of a fresh movie, then asks for 4 frames so that chunk must be
  // read.
  for (const Case& c : cases) {
    const std::string out = fatal_stdout([&] {
      MovieSound movie(2, 16, {counting(8)});
      movie.film.sound_samples[0].offset = c.offset;
      movie.film.sound_samples[0].length = c.length;
      int32_t frames = 4;
      movie.source.fetch(frames);
    });
    EXPECT_EQ(out, c.message) << c.name;
  }
}

// The first 400-byte chunk (200 frames) leaves the pending buffer large enough for the 100 claimed
// bytes, so the short read has to be caught without any buffer growth.
TEST(Fetch, ShortChunkWithRoomAlreadyThereIsAReadError) {
  const std::string out = fatal_stdout([] {
    MovieSound movie(1, 16, {counting(400), counting(8)});
    movie.film.sound_samples[1].length = 100;  // fits the buffer, not the file
    int32_t frames = 300;
    movie.source.fetch(frames);
  });
  EXPECT_EQ(out, "kestrel: read error.\n");
}

Bytes xa_aiff_of(uint16_t channels, const Bytes& blocks, int64_t apcm_size) {
  test::XaAiffRecipe fixture;
  fixture.channels = channels;
  fixture.blocks = blocks;
  fixture.apcm_size = apcm_size;
  return fixture.build();
}

// An XA-ADPCM AIFF of the given blocks, opened and described (on a console
// that keeps the description aside).
struct XaSound {
  XaSound(uint16_t channels, const Bytes& blocks, int64_t apcm_size = -1)
      : file(xa_aiff_of(channels, blocks, apcm_size)), source(console, &file.source) {
    source.open_external();
  }
  test::InputFile file;
  Console console = Console::quiet();
  AudioSource source;
};

// Reads a little-endian signed 16-bit sample that starts at byte frame_byte.
int16_t le16(const Bytes& b, size_t frame_byte) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[frame_byte] | (b[frame_byte + 1] << 8)));
}

// Fills a whole block with identical groups so every decoded sample of the block comes out alike.
Bytes block_of(uint8_t parameter, uint8_t nibble) {
  Bytes block;
  for (int g = 0; g < kXaGroupsPerBlock; ++g) {
    const Bytes group = test::xa_group(parameter, nibble);
    block.insert(block.end(), group.begin(), group.end());
  }
  block.resize(kXaBlockBytes, 0x55);  // the 20 bytes behind the groups are never decoded
  return block;
}

TEST(Fetch, XaBlockYieldsHalfAsManyStereoFrames) {
  for (int channels : {1, 2}) {
    // The block decodes to samples that are all 3, checked below.
    XaSound xa(static_cast<uint16_t>(channels), block_of(0x0C, 3));
    const Fetched f = fetch(xa.source, 5000);
    EXPECT_EQ(f.result, 1);
    // A block yields kXaSamplesPerBlock samples whatever the channel count, so stereo gets half as
    // many frames.
    EXPECT_EQ(f.frames, kXaSamplesPerBlock / channels);
    // Pending room is sized to one decoded block of 16-bit samples.
    EXPECT_EQ(xa.source.pending_capacity, 2 * kXaSamplesPerBlock);
    for (int32_t i = 0; i < f.frames * channels; ++i) ASSERT_EQ(le16(f.bytes, 2 * static_cast<size_t>(i)), 3) << i;
    EXPECT_EQ(fetch(xa.source, 1).result, 0);
  }
}

TEST(Fetch, XaHistoryRunsOnAcrossBlocks) {
  // Block 1 ends on 4096 in every channel; block 2 predicts with filter 1 from it.
  Bytes blocks = block_of(0x00, 1);
  const Bytes second = block_of(0x1C, 0);
  blocks.insert(blocks.end(), second.begin(), second.end());
  for (int channels : {1, 2}) {
    XaSound xa(static_cast<uint16_t>(channels), blocks);
    const int32_t per_block = kXaSamplesPerBlock / channels;
    const Fetched f = fetch(xa.source, 2 * per_block);
    ASSERT_EQ(f.frames, 2 * per_block);
    // Byte offset of block 2's first frame: per_block frames of 2 * channels bytes; start - 2 is
    // block 1's last sample.
    const size_t start = static_cast<size_t>(per_block) * 2 * channels;
    EXPECT_EQ(le16(f.bytes, start - 2), 4096);
    for (int ch = 0; ch < channels; ++ch) {
      EXPECT_EQ(le16(f.bytes, start + 2 * static_cast<size_t>(ch)), 3840) << channels;  // 4096 x 240 / 256
      // The second frame of block 2 predicts from the first: 3840 x 240 / 256 = 3600.
      EXPECT_EQ(le16(f.bytes, start + 2 * channels + 2 * static_cast<size_t>(ch)), 3600) << channels;
    }
  }
}

// Signal-to-noise in dB for one channel: 10 log10 of the original's energy over the energy of the
// decoding error, with samples taken channel apart in the interleaved data.
double snr_db(const std::vector<int16_t>& original, const Bytes& decoded, int channels, int channel) {
  double signal = 0, noise = 0;
  const size_t frames = original.size() / static_cast<size_t>(channels);
  for (size_t j = 0; j < frames; ++j) {
    const size_t i = j * static_cast<size_t>(channels) + static_cast<size_t>(channel);
    const double want = original[i];
    const double got = le16(decoded, 2 * i);
    signal += want * want;
    noise += (got - want) * (got - want);
  }
  return 10 * std::log10(signal / noise);
}

TEST(Fetch, XaRoundTripOfASine) {
  for (int channels : {1, 2}) {
    // Three blocks' worth of frames, so the decode crosses two block boundaries.
    const size_t frames = 3 * static_cast<size_t>(kXaSamplesPerBlock / channels);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t j = 0; j < frames; ++j) {
      for (int ch = 0; ch < channels; ++ch) {
        const double hz = ch == 0 ? 440.0 : 1000.0;
        pcm[j * static_cast<size_t>(channels) + static_cast<size_t>(ch)] =
            static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * static_cast<double>(j) / 11025)));
      }
    }
    XaSound xa(static_cast<uint16_t>(channels), test::encode_xa_blocks(pcm, channels));
    // Odd request sizes make the frames cross block boundaries inside calls.
    Bytes decoded;
    const int32_t requests[] = {1000, 3, 2500};
    for (int call = 0;; ++call) {
      const Fetched f = fetch(xa.source, requests[call % 3]);
      // Collects every delivered frame until fetch returns 0; the silence behind the last frames
      // is left out.
      if (f.result == 0) break;
      decoded.insert(decoded.end(), f.bytes.begin(), f.bytes.begin() + f.frames * channels * 2);
    }
    // The decode must give exactly as many samples as were encoded, none lost and none extra.
    ASSERT_EQ(decoded.size(), pcm.size() * 2);
    for (int ch = 0; ch < channels; ++ch) {
      const double snr = snr_db(pcm, decoded, channels, ch);
      std::printf("XA-ADPCM round trip, %d channel(s), channel %d: SNR %.1f dB\n", channels, ch, snr);
      EXPECT_GT(snr, 38.0);
    }
  }
}

TEST(Fetch, XaFileShorterThanItsBlockCountEndsTheRun) {
  Bytes blocks = block_of(0x0C, 1);
  blocks.resize(blocks.size() + 1000, 0);  // a second block cut short
  const std::string out = fatal_stdout([&] {
    // The chunk size claims two whole blocks, but the file holds one block and 1000 bytes of the
    // second.
    XaSound xa(1, blocks, 8 + 2 * kXaBlockBytes);
    int32_t frames = 2 * kXaSamplesPerBlock;
    xa.source.fetch(frames);
  });
  EXPECT_EQ(out, "kestrel: read error.\n");
}

struct WaveSound {
  explicit WaveSound(const test::WaveRecipe& fixture) : file(fixture.build()), source(console, &file.source) {
    source.open_external();
  }
  test::InputFile file;
  Console console = Console::quiet();
  AudioSource source;
};

test::WaveRecipe wave_of(uint16_t channels, uint16_t bits, uint32_t rate, int64_t bytes_per_sec, const Bytes& data) {
  test::WaveRecipe fixture;
  fixture.channels = channels;
  fixture.bits = bits;
  fixture.rate = rate;
  fixture.bytes_per_sec = bytes_per_sec;
  fixture.data = data;
  return fixture;
}

// 8-bit WAVE data is stored unsigned, so delivered bytes equal the file's bytes.
TEST(Fetch, WaveIsReadInPiecesRoundedUpToFourBytes) {
  const Bytes data = counting(1000);
  WaveSound wave(wave_of(1, 8, 501, 501, data));
  AudioSource& s = wave.source;
  Fetched f = fetch(s, 100);
  EXPECT_EQ(f.bytes, Bytes(data.begin(), data.begin() + 100));
  // Pieces are bytes_per_sec rounded up to a multiple of 4: 501 becomes 504.
  EXPECT_EQ(s.pending_capacity, 504);
  // 504 read minus 100 delivered leaves 404 pending, and 1000 - 504 = 496 bytes in the file.
  EXPECT_EQ(s.pending_bytes, 404);
  EXPECT_EQ(std::get<WaveReader>(s.reader).data_left, 496);
  f = fetch(s, 1000);
  EXPECT_EQ(f.result, 1);
  // 404 pending plus the last 496 bytes is 900 frames; the other 100 are silence.
  EXPECT_EQ(f.frames, 900);
  EXPECT_EQ(f.bytes, with_tail(Bytes(data.begin() + 100, data.end()), 1000, 0x80));
  EXPECT_EQ(fetch(s, 1000).result, 0);
}

TEST(Fetch, WaveFramesAreCountedAcrossPiecesThatSplitAFrame) {
  // 24-bit stereo: 6-byte frames read in pieces of 66152 bytes.
  const Bytes data = counting(6 * 11025 * 2);
  // 66150 rounds up to 66152 bytes a piece, which is 11025 frames and 2 bytes, so each piece ends
  // inside a frame.
  WaveSound wave(wave_of(2, 24, 11025, 66150, data));
  for (int call = 0; call < 2; ++call) {
    const Fetched f = fetch(wave.source, 11025);
    EXPECT_EQ(f.frames, 11025) << call;
    const auto from = data.begin() + call * 66150;
    EXPECT_EQ(f.bytes, Bytes(from, from + 66150)) << call;
  }
}

TEST(Fetch, WaveEdges) {
  WaveSound empty(wave_of(2, 16, 11025, 44100, {}));
  EXPECT_EQ(fetch(empty.source, 10).result, 0);

  // Average bytes per second near 2^31 round up without overflow; the piece is the data.
  WaveSound wide(wave_of(2, 16, 11025, 0x7FFFFFFF, counting(40)));
  const Fetched f = fetch(wide.source, 20);
  EXPECT_EQ(f.frames, 10);
  // The piece is cut to the 40 data bytes, which hold 10 frames of 4 bytes.
  EXPECT_EQ(wide.source.pending_capacity, 40);
}

TEST(Fetch, WaveShorterThanItsDataSizeEndsTheRun) {
  // 40 bytes a second reads in many small pieces; 44100 asks for the whole claimed size in one
  // piece. Both must fail the same way.
  for (int64_t bytes_per_sec : {int64_t{40}, int64_t{44100}}) {
    test::WaveRecipe fixture = wave_of(2, 16, 11025, bytes_per_sec, counting(100));
    fixture.data_size = 1000;
    const std::string out = fatal_stdout([&] {
      WaveSound wave(fixture);
      // 250 frames of 4 bytes need all 1000 claimed bytes.
      int32_t frames = 250;
      wave.source.fetch(frames);
    });
    EXPECT_EQ(out, "kestrel: read error.\n") << bytes_per_sec;
  }
}

}  // namespace
}  // namespace kestrel
