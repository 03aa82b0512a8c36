// CRI ADX: the header's fields and loop, the predictor, the decoder against
// the plain reference, and the reader's end rules (sample count, end marks,
// data that ends early), from a file and from a movie's sound chunks.
#include "audio/adx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/adx_encoder.h"
#include "audio/adx_encoder_lanes.h"
#include "audio/adx_lanes.h"
#include "audio/adx_reader.h"
#include "soundconv/adx_to_wave.h"
#include "support/adx_reference.h"
#include "support/adx_writer.h"
#include "support/files.h"
#include "support/msadpcm_signals.h"
#include "support/sound_fixture.h"

namespace kestrel {
namespace {

using test::AdxRecipe;
using test::Bytes;

std::vector<int16_t> samples_of(const Bytes& pcm) {
  std::vector<int16_t> s;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) s.push_back(static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8));
  return s;
}

// Everything the reader delivers, refill by refill.
std::vector<int16_t> drain(AdxReader& reader) {
  std::unique_ptr<uint8_t[]> buffer;
  int32_t capacity = 0;
  Bytes pcm;
  int32_t bytes = 0;
  while (reader.refill(PcmPiece{buffer, capacity}, bytes)) pcm.insert(pcm.end(), buffer.get(), buffer.get() + bytes);
  return samples_of(pcm);
}

std::vector<int16_t> decoded_from_file(const Bytes& file) {
  test::InputFile input(file);
  AdxReader reader = AdxReader::over_file(input.source);
  EXPECT_EQ(reader.open(), AdxOpen::Ok);
  return drain(reader);
}

// Groups of random bytes: every scale up to 0x7FFF and every value, so that
// clamping and large steps are met, but no end mark.
Bytes random_groups(size_t groups, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(groups * 18 * static_cast<size_t>(channels));
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (size_t at = 0; at < data.size(); at += 18) {
    data[at] &= 0x7F;
    if (random() % 2 == 0) data[at] = 0;  // small steps as well as large ones
  }
  return data;
}

TEST(AdxPredictor, CoefficientsFromCutoffAndRate) {
  struct Case {
    int32_t cutoff;
    uint32_t rate;
    int32_t coef1, coef2;
  };
  const Case cases[] = {{500, 44100, 7334, -3284}, {500, 22050, 6569, -2635}, {500, 48000, 7400, -3343},
                        {500, 11025, 5287, -1707}, {500, 8000, 4507, -1241},  {0, 44100, 8192, -4096},
                        {22050, 44100, 708, -31},  {65535, 8000, 1671, -171}};
  for (const Case& c : cases) {
    const AdxCoefficients k = adx_coefficients(c.cutoff, c.rate);
    EXPECT_EQ(k.coef1, c.coef1) << c.cutoff << " Hz at " << c.rate;
    EXPECT_EQ(k.coef2, c.coef2) << c.cutoff << " Hz at " << c.rate;
  }
}

// Worked by hand with coef1 7334 and coef2 -3284 (500 Hz at 44100 Hz): the
// step is the scale plus one, values are read high nibble first, the shift
// rounds toward minus infinity, and sums beyond 16 bits are clamped.
TEST(AdxDecoder, WorkedFrames) {
  struct Case {
    uint16_t scale;
    Bytes values;
    std::vector<int16_t> first;
  };
  const Case cases[] = {
      {0, {0xF0}, {-1, -2, -3, -4, -5, -6, -7, -8}},
      {9, {0x77, 0x81}, {70, 195, 213, 235, 249, 257, 260, 259}},
      {0x7FFF, {0x77, 0x88, 0x80}, {32767, 32767, -32768, -32768, -32768, -32400, -31742, -30858}},
  };
  for (const Case& c : cases) {
    Bytes frame(18, 0);
    frame[0] = static_cast<uint8_t>(c.scale >> 8);
    frame[1] = static_cast<uint8_t>(c.scale);
    std::copy(c.values.begin(), c.values.end(), frame.begin() + 2);
    AdxDecoder decoder;
    decoder.coefficients = adx_coefficients(500, 44100);
    Bytes pcm(64);
    EXPECT_EQ(decoder.decode_groups(frame.data(), 1, 32, pcm.data()).frames, 32);
    const std::vector<int16_t> s = samples_of(pcm);
    EXPECT_EQ(std::vector<int16_t>(s.begin(), s.begin() + 8), c.first) << "scale " << c.scale;
  }
}

TEST(AdxDecoder, MatchesTheReferenceOnRandomFrames) {
  struct Case {
    int channels;
    uint16_t cutoff;
    uint32_t rate;
    size_t groups;
  };
  const Case cases[] = {
      {1, 500, 44100, 3000}, {2, 500, 22050, 3000}, {2, 0, 8000, 500}, {1, 65535, 11025, 500}, {2, 500, 48000, 1025}};
  for (const Case& c : cases) {
    AdxRecipe adx;
    adx.channels = static_cast<uint8_t>(c.channels);
    adx.cutoff = c.cutoff;
    adx.rate = c.rate;
    adx.data = random_groups(c.groups, c.channels, c.rate + c.cutoff);
    const Bytes file = adx.build();
    const std::vector<int16_t> expected = test::adx_reference_decode(file);
    ASSERT_EQ(expected.size(), c.groups * 32 * static_cast<size_t>(c.channels));
    EXPECT_TRUE(decoded_from_file(file) == expected) << c.channels << " channels, " << c.cutoff << " Hz at " << c.rate;
  }
}

TEST(AdxDecoder, EncodedSoundComesBackClosely) {
  for (int channels : {1, 2}) {
    std::vector<int16_t> pcm(4000 * static_cast<size_t>(channels));
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(12000 * std::sin(0.05 * static_cast<double>(i)));
    AdxRecipe adx;
    adx.channels = static_cast<uint8_t>(channels);
    adx.data = test::encode_adx_groups(pcm, channels, adx.cutoff, adx.rate);
    adx.sample_frames = 4000;
    const std::vector<int16_t> decoded = decoded_from_file(adx.build());
    ASSERT_EQ(decoded.size(), pcm.size());
    EXPECT_GT(test::snr_db(pcm, decoded), 25.0) << channels << " channels";
  }
}

// Sound that meets every branch of the encoder: silence, a quiet hiss,
// tones, full-scale square waves (the decoder's clamp, the largest steps)
// and full-range noise, one after another, in each channel its own.
std::vector<int16_t> encoder_signal(size_t frames, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
  for (size_t f = 0; f < frames; ++f) {
    for (int ch = 0; ch < channels; ++ch) {
      const double t = static_cast<double>(f);
      int32_t v = 0;
      switch (f * 5 / frames) {
        case 0: v = 0; break;
        case 1: v = static_cast<int32_t>(random() % 64) - 32; break;
        case 2: v = static_cast<int32_t>(20000 * std::sin(0.013 * t * (ch + 1)) + 9000 * std::sin(0.41 * t)); break;
        case 3: v = (f / static_cast<size_t>(7 + 4 * ch)) % 2 == 0 ? 32767 : -32768; break;
        default: v = static_cast<int32_t>(random() % 65536) - 32768; break;
      }
      pcm[f * static_cast<size_t>(channels) + static_cast<size_t>(ch)] = static_cast<int16_t>(v);
    }
  }
  return pcm;
}

// encode_groups, in pieces of any length, gives encode_group's bytes and
// leaves the same history behind.
TEST(AdxEncoder, GroupsInPiecesAreThePlainEncodersBytes) {
  constexpr int32_t kGroups = 1000;
  for (int channels : {1, 2}) {
    const std::vector<int16_t> pcm = encoder_signal(size_t{kGroups} * 32, channels, 7);
    const size_t group_bytes = 18 * static_cast<size_t>(channels);
    AdxEncoder plain = AdxEncoder::make(channels, 44100);
    Bytes expected(kGroups * group_bytes);
    for (int32_t g = 0; g < kGroups; ++g)
      plain.encode_group(pcm.data() + g * 32 * channels, expected.data() + static_cast<size_t>(g) * group_bytes);
    AdxEncoder fast = AdxEncoder::make(channels, 44100);
    Bytes got(expected.size());
    int32_t done = 0;
    for (int32_t piece : {1, 0, 7, 300, 2, 500}) {
      fast.encode_groups(pcm.data() + done * 32 * channels, piece, got.data() + static_cast<size_t>(done) * group_bytes);
      done += piece;
    }
    fast.encode_groups(pcm.data() + done * 32 * channels, kGroups - done, got.data() + static_cast<size_t>(done) * group_bytes);
    ASSERT_EQ(got, expected) << channels << " channels";
    for (int ch = 0; ch < channels; ++ch) {
      EXPECT_EQ(fast.h1[ch], plain.h1[ch]);
      EXPECT_EQ(fast.h2[ch], plain.h2[ch]);
      EXPECT_EQ(fast.x1[ch], plain.x1[ch]);
      EXPECT_EQ(fast.x2[ch], plain.x2[ch]);
    }
  }
}

// A loud tone under noise, in each channel its own: sound on which the
// lanes' guesses meet the true histories slowly (the coder forgets a wrong
// history slowly when the steps are large), so that some segments are coded
// again.
std::vector<int16_t> noisy_tone(size_t frames, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i / static_cast<size_t>(channels));
    const auto noise = static_cast<double>(random() % 1600);
    pcm[i] = static_cast<int16_t>(16000 * std::sin(0.0627 * t * static_cast<double>(1 + i % 2)) + noise);
  }
  return pcm;
}

// The lanes give the plain encoder's bytes and leave its state, whatever
// their guesses came to: two runs one after the other in lanes (the second
// from where the first left the encoder), each followed by the groups the
// lanes leave to encode_groups, against encode_group on every group.
TEST(AdxEncoderLanes, SameBytesAndStateAsThePlainEncoder) {
  if (!adx_lanes_available()) GTEST_SKIP() << "this processor has no lanes for the encoder";
  struct Case {
    const char* name;
    int channels;
    uint32_t rate;
    std::vector<int16_t> pcm;
    bool some_recoded;  // at least one segment's guess must have been wrong
    bool some_unmet;    // and at least one coded again to its end
  };
  const auto run = [](int channels) { return static_cast<size_t>(adx_encoder_lanes_shortest_run(channels)) + 41; };
  const Case cases[] = {
      {"noisy tone stereo", 2, 44100, noisy_tone(2 * run(2) * 32, 2, 5), true, false},
      {"noisy tone mono", 1, 44100, noisy_tone(2 * run(1) * 32, 1, 6), false, false},
      // A loud steady level: the coder falls into a cycle of values that
      // depends on where it started, so a wrong guess never meets the truth.
      {"steady level stereo", 2, 44100, std::vector<int16_t>(2 * run(2) * 32 * 2, 30000), true, true},
      {"steady level mono", 1, 44100, std::vector<int16_t>(2 * run(1) * 32, -29000), true, true},
      {"silence, quiet noise, tones, full-scale squares, noise: stereo", 2, 22050,
       encoder_signal(2 * run(2) * 32, 2, 8), false, false},
      {"the same, mono", 1, 37800, encoder_signal(2 * run(1) * 32, 1, 9), false, false},
  };
  for (const Case& c : cases) {
    const size_t group_values = 32 * static_cast<size_t>(c.channels);
    const size_t group_bytes = 18 * static_cast<size_t>(c.channels);
    const auto groups = static_cast<int32_t>(c.pcm.size() / group_values);
    AdxEncoder plain = AdxEncoder::make(c.channels, c.rate);
    Bytes expected(static_cast<size_t>(groups) * group_bytes);
    for (int32_t g = 0; g < groups; ++g)
      plain.encode_group(c.pcm.data() + static_cast<size_t>(g) * group_values,
                         expected.data() + static_cast<size_t>(g) * group_bytes);
    AdxEncoder lanes = AdxEncoder::make(c.channels, c.rate);
    Bytes got(expected.size());
    int32_t recoded = 0;
    int32_t unmet = 0;
    for (int32_t from : {0, groups / 2}) {
      const int32_t count = from == 0 ? groups / 2 : groups - groups / 2;
      const AdxEncodeLanesDone done = encode_groups_in_lanes(lanes, c.pcm.data() + static_cast<size_t>(from) * group_values,
                                                             count, got.data() + static_cast<size_t>(from) * group_bytes);
      ASSERT_GT(done.groups, count - 32) << c.name;
      recoded += done.recoded;
      unmet += done.unmet;
      const int32_t rest = from + done.groups;
      lanes.encode_groups(c.pcm.data() + static_cast<size_t>(rest) * group_values, from + count - rest,
                          got.data() + static_cast<size_t>(rest) * group_bytes);
    }
    EXPECT_TRUE(got == expected) << c.name;
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(lanes.h1[ch], plain.h1[ch]) << c.name;
      EXPECT_EQ(lanes.h2[ch], plain.h2[ch]) << c.name;
      EXPECT_EQ(lanes.x1[ch], plain.x1[ch]) << c.name;
      EXPECT_EQ(lanes.x2[ch], plain.x2[ch]) << c.name;
    }
    if (c.some_recoded) {
      EXPECT_GT(recoded, 0) << c.name;
    }
    if (c.some_unmet) {
      EXPECT_GT(unmet, 0) << c.name;
    }
  }
}

// Runs too short to cut into segments of their own are left to the plain encoder.
TEST(AdxEncoderLanes, ShortRunsAreLeftAlone) {
  if (!adx_lanes_available()) GTEST_SKIP() << "this processor has no lanes for the encoder";
  for (int channels : {1, 2}) {
    const int32_t shortest = adx_encoder_lanes_shortest_run(channels);
    const std::vector<int16_t> pcm = noisy_tone(static_cast<size_t>(shortest) * 32, channels, 3);
    Bytes groups(static_cast<size_t>(shortest) * 18 * static_cast<size_t>(channels));
    AdxEncoder encoder = AdxEncoder::make(channels, 44100);
    EXPECT_EQ(encode_groups_in_lanes(encoder, pcm.data(), shortest - 1, groups.data()).groups, 0) << channels;
    EXPECT_EQ(encode_groups_in_lanes(encoder, pcm.data(), shortest, groups.data()).groups, shortest) << channels;
  }
}

// Groups of encoded sound: two tones, as real sound moves.
Bytes tone_groups(size_t groups, int channels) {
  std::vector<int16_t> pcm(groups * 32 * static_cast<size_t>(channels));
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i / static_cast<size_t>(channels));
    pcm[i] = static_cast<int16_t>(9000 * std::sin(0.031 * t) + 4000 * std::sin(0.17 * t + static_cast<double>(i % 2)));
  }
  return test::encode_adx_groups(pcm, channels, 500, 44100);
}

// Loud random groups, then silence (scale 0, every value 0): a history left
// at -1, -1 stays there through the silence ((coef1 + coef2) / 4096 rounds
// down to -1), while a chain guessed to start from silence stays at 0, so the
// guessed segments in the silence never meet the true ones.
Bytes loud_then_silent(size_t groups, int channels) {
  Bytes data = random_groups(groups / 8, channels, 5);
  data.resize(groups * 18 * static_cast<size_t>(channels), 0);
  return data;
}

// The lanes give the plain decoder's bytes and history, whatever the guesses
// came to: a run in lanes, then the rest plainly, against the whole run plainly.
TEST(AdxLanes, SameBytesAndHistoryAsThePlainDecoder) {
  if (!adx_lanes_available()) GTEST_SKIP() << "this processor has no lanes for the decoder";
  struct Case {
    const char* name;
    int channels;
    Bytes data;
    int32_t h1, h2;      // the history the run starts from
    bool some_redecoded;  // at least one segment's guess must have been wrong
  };
  const Case cases[] = {
      {"random stereo, a piece", 2, random_groups(1024, 2, 21), 0, 0, false},
      {"random mono, a piece", 1, random_groups(1024, 1, 22), 0, 0, false},
      {"random stereo, from a history", 2, random_groups(1000, 2, 23), -20000, 31000, false},
      {"random mono, the shortest run shared out", 1,
       random_groups(static_cast<size_t>(adx_lanes_shortest_run(1)), 1, 24), 7, -7, false},
      {"tones stereo", 2, tone_groups(1024, 2), 0, 0, false},
      {"tones mono, odd length", 1, tone_groups(777, 1), 0, 0, false},
      {"loud then silent stereo", 2, loud_then_silent(1024, 2), 0, 0, true},
      {"loud then silent mono", 1, loud_then_silent(1024, 1), 0, 0, true},
      {"silent from -1", 1, Bytes(600 * 18, 0), -1, -1, true},
  };
  for (const Case& c : cases) {
    const auto groups = static_cast<int32_t>(c.data.size() / (18 * static_cast<size_t>(c.channels)));
    AdxDecoder plain;
    plain.coefficients = adx_coefficients(500, 44100);
    plain.channels = c.channels;
    for (int ch = 0; ch < c.channels; ++ch) {
      plain.h1[ch] = c.h1;
      plain.h2[ch] = c.h2;
    }
    AdxDecoder lanes = plain;
    const size_t pcm_bytes = static_cast<size_t>(groups) * 32 * 2 * static_cast<size_t>(c.channels);
    Bytes expected(pcm_bytes);
    Bytes got(pcm_bytes);
    plain.decode_whole_groups(c.data.data(), groups, expected.data());
    const AdxLanesDone done = decode_groups_in_lanes(lanes, c.data.data(), groups, got.data());
    ASSERT_GT(done.groups, groups - done.segments) << c.name;
    const size_t done_bytes = static_cast<size_t>(done.groups) * 32 * 2 * static_cast<size_t>(c.channels);
    lanes.decode_whole_groups(c.data.data() + static_cast<size_t>(done.groups) * 18 * static_cast<size_t>(c.channels),
                              groups - done.groups, got.data() + done_bytes);
    EXPECT_TRUE(got == expected) << c.name;
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_EQ(lanes.h1[ch], plain.h1[ch]) << c.name;
      EXPECT_EQ(lanes.h2[ch], plain.h2[ch]) << c.name;
    }
    if (c.some_redecoded) {
      EXPECT_GT(done.redecoded, 0) << c.name;
    }
  }
}

// Runs too short to cut into segments of their own are left to the plain decoder.
TEST(AdxLanes, ShortRunsAreLeftAlone) {
  if (!adx_lanes_available()) GTEST_SKIP() << "this processor has no lanes for the decoder";
  for (int channels : {1, 2}) {
    const int32_t shortest = adx_lanes_shortest_run(channels);
    const Bytes data = random_groups(static_cast<size_t>(shortest), channels, 3);
    Bytes pcm(static_cast<size_t>(shortest) * 32 * 2 * static_cast<size_t>(channels));
    AdxDecoder decoder;
    decoder.coefficients = adx_coefficients(500, 22050);
    decoder.channels = channels;
    EXPECT_EQ(decode_groups_in_lanes(decoder, data.data(), shortest - 1, pcm.data()).groups, 0) << channels;
    EXPECT_EQ(decode_groups_in_lanes(decoder, data.data(), shortest, pcm.data()).groups, shortest) << channels;
  }
}

// Decoding ends at the header's count, before a group with an end mark in any
// channel, or at the last whole group, whichever comes first.
TEST(AdxReader, EndsAtTheCountAnEndMarkOrTheLastWholeGroup) {
  struct Case {
    const char* name;
    int channels;
    int64_t count;
    int end_mark_group;
    int end_mark_channel;
    size_t cut;
    size_t frames;
  };
  const Case cases[] = {
      {"count mid-group", 2, 70, -1, 0, 0, 70},
      {"count at a group's end", 1, 64, -1, 0, 0, 64},
      {"count 0: no length, the data ends it", 2, 0, -1, 0, 0, 10 * 32},
      {"count beyond the data", 2, 100000, -1, 0, 0, 10 * 32},
      {"data ends inside a group", 2, 100000, -1, 0, 25, 9 * 32},
      {"data ends inside the first group", 1, 100000, -1, 0, 10 * 18 - 5, 0},
      {"end mark, left", 2, 100000, 4, 0, 0, 4 * 32},
      {"end mark, right", 2, 100000, 4, 1, 0, 4 * 32},
      {"end mark first", 1, 100000, 0, 0, 0, 0},
      {"count before the end mark", 1, 40, 2, 0, 0, 40},
  };
  for (const Case& c : cases) {
    AdxRecipe adx;
    adx.channels = static_cast<uint8_t>(c.channels);
    adx.sample_frames = c.count;
    adx.data = random_groups(10, c.channels, 7);
    if (c.end_mark_group >= 0)
      adx.data[static_cast<size_t>((c.end_mark_group * c.channels + c.end_mark_channel) * 18)] |= 0x80;
    adx.data.resize(adx.data.size() - c.cut);
    const Bytes file = adx.build();
    const std::vector<int16_t> decoded = decoded_from_file(file);
    EXPECT_EQ(decoded.size(), c.frames * static_cast<size_t>(c.channels)) << c.name;
    EXPECT_TRUE(decoded == test::adx_reference_decode(file)) << c.name;
  }
}

// The movie's sound chunks are one ADX stream: header and frames run on from
// chunk to chunk, in table order, whatever lies between the chunks.
TEST(AdxReader, ReadsTheMovieChunksAsOneStream) {
  AdxRecipe adx;
  adx.data = random_groups(1100, 2, 3);
  const Bytes file = adx.build();
  const std::vector<size_t> cuts = {0, 1, 7, 7, 30, 52, 53, 18 * 40, 18 * 2100, file.size()};  // a chunk of 0 bytes too
  Bytes movie;
  std::vector<SampleEntry> rows;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    movie.insert(movie.end(), 5, 0xEE);  // what lies between the chunks
    rows.push_back({static_cast<int32_t>(movie.size()), static_cast<int32_t>(cuts[k + 1] - cuts[k]), -1, 0});
    movie.insert(movie.end(), file.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                 file.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1]));
  }
  test::InputFile input(movie);
  AdxReader reader = AdxReader::over_chunks(input.source, rows.data(), static_cast<int32_t>(rows.size()));
  ASSERT_EQ(reader.open(), AdxOpen::Ok);
  EXPECT_EQ(reader.header.channels, 2);
  EXPECT_TRUE(drain(reader) == test::adx_reference_decode(file));
}

TEST(AdxReader, HeadersThatAreNotWhole) {
  AdxRecipe adx;
  adx.data = random_groups(2, 2, 1);
  const Bytes file = adx.build();
  Bytes no_mark = file;
  no_mark[static_cast<size_t>(adx.offset() - 2)] = '[';
  AdxRecipe short_header = adx;
  short_header.copyright_offset = 0x15;
  struct Case {
    const char* name;
    Bytes bytes;
    AdxOpen outcome;
  };
  const Case cases[] = {
      {"no bytes", {}, AdxOpen::Empty},
      {"one byte", {0x80}, AdxOpen::NoSignature},
      {"PCM", {0x12, 0x34, 0x56}, AdxOpen::NoSignature},
      {"signature alone", {0x80, 0x00, 0x01}, AdxOpen::CutShort},
      {"ends before the mark", Bytes(file.begin(), file.begin() + 40), AdxOpen::CutShort},
      {"ends inside the mark", Bytes(file.begin(), file.begin() + adx.offset() + 2), AdxOpen::CutShort},
      {"mark damaged", no_mark, AdxOpen::NoMark},
      {"mark over the fields", short_header.build(), AdxOpen::TooShort},
  };
  for (const Case& c : cases) {
    const std::vector<SampleEntry> rows = {{0, static_cast<int32_t>(c.bytes.size()), -1, 0}};
    test::InputFile input(c.bytes);
    AdxReader reader = AdxReader::over_chunks(input.source, rows.data(), 1);
    EXPECT_EQ(reader.open(), c.outcome) << c.name;
  }
}

Bytes header_of(const AdxRecipe& fixture) {
  Bytes b = fixture.build();
  b.resize(static_cast<size_t>(fixture.offset()) + 4);
  return b;
}

// Loop fields count only where the version keeps them and only when they end
// by the "(c)CRI" mark; the loop is used when it lies inside the sound.
TEST(AdxHeader, LoopsOfBothVersionsAndShortHeaders) {
  struct Case {
    const char* name;
    uint8_t version;
    int32_t offset;
    uint32_t flag, start, end;
    int64_t frames;
    uint32_t read_start, read_end;
    bool loop;
  };
  const Case cases[] = {
      {"version 3", 3, -1, 1, 100, 900, 1000, 100, 900, true},
      {"version 3, 0x2C before the mark", 3, 0x2E, 1, 100, 900, 1000, 100, 900, true},
      {"version 3, short", 3, 0x2D, 1, 100, 900, 1000, 0, 0, false},
      {"version 4", 4, -1, 1, 32, 1000, 1000, 32, 1000, true},
      {"version 4, 0x38 before the mark", 4, 0x3A, 1, 32, 1000, 1000, 32, 1000, true},
      {"version 4, short", 4, 0x39, 1, 32, 1000, 1000, 0, 0, false},
      {"version 4, long header", 4, 0x1F4, 7, 0, 1, 1, 0, 1, true},
      {"version 5", 5, 0x3A, 1, 32, 1000, 1000, 0, 0, false},
      {"flag 0", 4, -1, 0, 32, 1000, 1000, 32, 1000, false},
      {"start at end", 4, -1, 1, 500, 500, 1000, 500, 500, false},
      {"end beyond the sound", 3, -1, 1, 0, 1001, 1000, 0, 1001, false},
  };
  for (const Case& c : cases) {
    AdxRecipe fixture;
    fixture.version = c.version;
    fixture.copyright_offset = c.offset;
    fixture.loop_flag = c.flag;
    fixture.loop_start = c.start;
    fixture.loop_end = c.end;
    fixture.sample_frames = c.frames;
    const Bytes bytes = header_of(fixture);
    const AdxHeader h = AdxHeader::parse(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(h.copyright_offset, fixture.offset()) << c.name;
    EXPECT_EQ(h.loop_start, c.read_start) << c.name;
    EXPECT_EQ(h.loop_end, c.read_end) << c.name;
    EXPECT_EQ(h.has_loop(), c.loop) << c.name;
  }
}

TEST(AdxHeader, FieldsAndWhatIsRefused) {
  AdxRecipe base;
  base.channels = 1;
  base.rate = 44100;
  base.sample_frames = 441000;
  base.cutoff = 600;
  const Bytes b = header_of(base);
  const AdxHeader h = AdxHeader::parse(b.data(), static_cast<int32_t>(b.size()));
  EXPECT_EQ(h.encoding, 3);
  EXPECT_EQ(h.frame_bytes, 18);
  EXPECT_EQ(h.bits, 4);
  EXPECT_EQ(h.channels, 1);
  EXPECT_EQ(h.rate, 44100u);
  EXPECT_EQ(h.sample_frames, 441000u);
  EXPECT_EQ(h.cutoff, 600);
  EXPECT_EQ(h.version, 4);
  EXPECT_EQ(h.refusal(), "");

  struct Case {
    const char* name;
    void (*edit)(AdxRecipe&);
    std::string refusal;
  };
  const Case cases[] = {
      {"encoding 2", [](AdxRecipe& s) { s.encoding = 2; },
       "unsupported ADX encoding 2: only standard ADX (3) can be converted"},
      {"encoding 4", [](AdxRecipe& s) { s.encoding = 4; },
       "unsupported ADX encoding 4: only standard ADX (3) can be converted"},
      {"AHX", [](AdxRecipe& s) { s.encoding = 0x10; },
       "unsupported ADX encoding 16 (AHX): only standard ADX (3) can be converted"},
      {"AHX 0x11", [](AdxRecipe& s) { s.encoding = 0x11; },
       "unsupported ADX encoding 17 (AHX): only standard ADX (3) can be converted"},
      {"frame 36", [](AdxRecipe& s) { s.frame_bytes = 36; },
       "unsupported ADX frame size 36: only 18-byte frames can be converted"},
      {"8 bits", [](AdxRecipe& s) { s.bits = 8; },
       "unsupported ADX sample size of 8 bits: only 4-bit ADX can be converted"},
      {"0 channels", [](AdxRecipe& s) { s.channels = 0; },
       "unsupported ADX channel count 0: only mono and stereo can be converted"},
      {"6 channels", [](AdxRecipe& s) { s.channels = 6; },
       "unsupported ADX channel count 6: only mono and stereo can be converted"},
      {"rate 0", [](AdxRecipe& s) { s.rate = 0; }, "ADX sample rate of 0 Hz: cannot convert this sound"},
      {"rate 2^31", [](AdxRecipe& s) { s.rate = 0x80000000u; },
       "ADX sample rate of 2147483648 Hz: cannot convert this sound"},
      {"rate beyond 64 MB a second", [](AdxRecipe& s) { s.rate = (64u << 20) / 4 + 1; },
       "ADX sample rate of 16777217 Hz: cannot convert this sound"},
      {"flags 8", [](AdxRecipe& s) { s.flags = 8; }, "encrypted ADX: cannot convert"},
      {"flags 9", [](AdxRecipe& s) { s.flags = 9; }, "encrypted ADX: cannot convert"},
  };
  for (const Case& c : cases) {
    AdxRecipe fixture;
    c.edit(fixture);
    const Bytes bytes = header_of(fixture);
    EXPECT_EQ(AdxHeader::parse(bytes.data(), static_cast<int32_t>(bytes.size())).refusal(), c.refusal) << c.name;
  }
  AdxRecipe mono_fast;
  mono_fast.channels = 1;
  mono_fast.rate = (64u << 20) / 2;
  const Bytes fast = header_of(mono_fast);
  EXPECT_EQ(AdxHeader::parse(fast.data(), static_cast<int32_t>(fast.size())).refusal(), "") << "64 MB a second of mono";
}

// An input is ADX when it starts 0x8000 and "(c)CRI" stands right before the
// data; the stream is left where it was.
TEST(AdxFile, RecognisedByTheSignatureAndTheMark) {
  AdxRecipe adx;
  adx.data = random_groups(1, 2, 2);
  const Bytes file = adx.build();
  Bytes other_mark = file;
  other_mark[static_cast<size_t>(adx.offset() + 3)] = 'X';
  Bytes other_signature = file;
  other_signature[1] = 0x01;
  AdxRecipe far;
  far.copyright_offset = 0xFFFF;
  struct Case {
    const char* name;
    Bytes bytes;
    bool adx;
  };
  const Case cases[] = {
      {"ADX", file, true},
      {"mark at 0xFFFD", far.build(), true},
      {"mark damaged", other_mark, false},
      {"signature 0x8001", other_signature, false},
      {"ends inside the mark", Bytes(file.begin(), file.begin() + adx.offset() + 3), false},
      {"offset 3", {0x80, 0x00, 0x00, 0x03, '(', 'c', ')', 'C', 'R', 'I'}, false},
  };
  for (const Case& c : cases) {
    test::InputFile input(c.bytes);
    uint8_t first[4] = {};
    ASSERT_EQ(input.source.read(first, 4), 4u) << c.name;
    const int32_t magic =
        static_cast<int32_t>(uint32_t{first[0]} << 24 | uint32_t{first[1]} << 16 | uint32_t{first[2]} << 8 | first[3]);
    EXPECT_EQ(adx_file(input.source, magic), c.adx) << c.name;
    EXPECT_EQ(input.source.tell(), 4) << c.name;
  }
}

// The WAVE job goes through the sound a thousand groups at a time: the PCM is
// the reference's over many pieces, with the sound ending every way it can.
TEST(AdxWave, ThePcmOverManyPieces) {
  struct Case { const char* name; int channels; size_t groups; int64_t count; int end_mark_group; size_t cut; };
  const Case cases[] = {
      {"stereo, many pieces", 2, 5000, -1, -1, 0},
      {"mono, count inside the third piece", 1, 5000, 2500 * 32 + 7, -1, 0},
      {"end mark in the second piece", 2, 5000, -1, 1500, 0},
      {"data ends inside a group", 2, 3000, 100000000, -1, 20},
      {"one piece exactly", 1, 1024, -1, -1, 0},
  };
  for (const Case& c : cases) {
    AdxRecipe adx;
    adx.channels = static_cast<uint8_t>(c.channels);
    adx.data = random_groups(c.groups, c.channels, 11);
    adx.sample_frames = c.count;
    if (c.end_mark_group >= 0) adx.data[static_cast<size_t>(c.end_mark_group * c.channels * 18)] |= 0x80;
    adx.data.resize(adx.data.size() - c.cut);
    const Bytes file = adx.build();
    test::InputFile in(file);
    test::FilePtr out(std::tmpfile());
    AdxReader reader = AdxReader::over_file(in.source);
    ASSERT_EQ(reader.open(), AdxOpen::Ok) << c.name;
    write_adx_wave(out.get(), reader);
    std::fseek(out.get(), 0, SEEK_END);
    Bytes wave(static_cast<size_t>(std::ftell(out.get())));
    std::rewind(out.get());
    ASSERT_EQ(std::fread(wave.data(), 1, wave.size(), out.get()), wave.size()) << c.name;
    ASSERT_GE(wave.size(), 44u) << c.name;
    const std::vector<int16_t> expected = test::adx_reference_decode(file);
    EXPECT_EQ(test::le32_at(wave, 40), expected.size() * 2) << c.name;
    EXPECT_TRUE(samples_of(Bytes(wave.begin() + 44, wave.end())) == expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
