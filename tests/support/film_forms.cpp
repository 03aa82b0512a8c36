/*
 * Makes test inputs for the container readers and drives outside players. forms_fuzz_seeds gathers
 * four AIFF recipes, three FILM files and two WAVE files, and emits each twice, prefixed by
 * control byte 0 and then 1. three_do_film lays out a FILM header, FDSC description and STAB
 * sample table by hand before the data. make_raw_film has ffmpeg write a film_cpk file of raw RGB
 * pictures with optional tones. gst_play_raw decodes a file through GStreamer's avidemux into raw
 * picture and sound files in scratch_dir and reads them back.
 */
#include "support/film_forms.h"

#include <algorithm>

#include "support/aiff_writer.h"
#include "support/players.h"
#include "support/wave_writer.h"

namespace kestrel::test {

namespace {

// FDSC size: tag, size, codec, height and width, four bytes each.
constexpr uint32_t k3doDescriptionBytes = 20;
// 16 + 20 + 16; FILM's length field covers these plus 16 bytes per row, not the data.
constexpr uint32_t k3doHeaderBytes = 52;  // header, description, table header

Bytes ramp_bytes(size_t n, uint8_t seed) {
  Bytes b(n);
  // 29 is odd, so each seed's ramp runs through all 256 byte values before repeating.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29);
  return b;
}

Bytes with_control(uint8_t control, const Bytes& file) {
  Bytes b(file.size() + 1);
  b[0] = control;
  std::copy(file.begin(), file.end(), b.begin() + 1);
  return b;
}

std::vector<Bytes> aiff_seeds() {
  AiffRecipe looped{.channels = 2, .bits = 16, .ssnd_offset = 4, .samples = ramp_bytes(400, 1)};
  looped.markers = {{1, 10, "begin"}, {2, 90, "end"}};
  looped.sustain = AiffSustain{};
  looped.order = {"COMM", "MARK", "INST", "NAME", "SSND"};
  AiffRecipe sowt{.aifc = true, .compression = "sowt", .channels = 1, .bits = 16, .samples = ramp_bytes(300, 2)};
  AiffRecipe fl64{.aifc = true, .compression = "fl64", .channels = 1, .bits = 64, .samples = ramp_bytes(256, 3)};
  AiffRecipe in24{.aifc = true, .compression = "in24", .channels = 2, .bits = 24, .samples = ramp_bytes(303, 4)};
  in24.order = {"SSND", "COMM"};
  return {looped.build(), sowt.build(), fl64.build(), in24.build()};
}

Bytes float_wave() {
  WaveRecipe recipe;
  recipe.format = 3;
  recipe.bits = 32;
  recipe.data = ramp_bytes(256, 5);
  return recipe.build();
}

// WAVE_FORMAT_EXTENSIBLE of 24-bit PCM in stereo.
Bytes extensible_wave() {
  const Bytes data = ramp_bytes(300, 6);
  ByteWriter w;
  // RIFF size: "WAVE" 4, fmt header 8 and body 40, data header 8, then the samples.
  w.tag("RIFF").le32(static_cast<uint32_t>(4 + 8 + 40 + 8 + data.size())).tag("WAVE");
  // Two channels at 8000 Hz with 24-bit samples: block align 2 × 3 = 6 and byte rate 8000 × 6 =
  // 48000.
  w.tag("fmt ").le32(40).le16(0xFFFE).le16(2).le32(8000).le32(48000).le16(6).le16(24);
  // Extension size 22, valid bits 24, channel mask 3, then a 16-byte subformat starting with
  // le16(1).
  w.le16(22).le16(24).le32(3).le16(1);
  w.raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  w.tag("data").le32(static_cast<uint32_t>(data.size())).raw(data);
  return w.bytes;
}

std::vector<Bytes> film_seeds() {
  FilmRecipe sound;
  sound.codec = std::string(4, '\0');
  sound.channels = 2;
  sound.bits = 16;
  sound.rate = 8000;
  FilmRecipe raw;
  raw.codec = "raw ";
  raw.width = 4;
  raw.height = 3;
  raw.channels = 1;
  raw.bits = 8;
  raw.rate = 8000;
  FilmRecipe three_do;
  three_do.width = 4;
  three_do.height = 2;
  // Three rounds, each adding one sound chunk to every recipe and one picture to the two that
  // carry video.
  for (uint8_t i = 0; i < 3; ++i) {
    sound.sound(ramp_bytes(100, i));
    raw.sound(ramp_bytes(50, i));
    // 4 × 3 pixels at three bytes each make 36 bytes per picture.
    raw.video(ramp_bytes(36, i), 30);
    three_do.sound(ramp_bytes(60, i));
    three_do.video(frame_in_form(test_frame(40, i, 2, 4), CinepakForm::SaturnLong), 30, i != 1);
  }
  return {sound.build(), raw.build(), three_do_film(three_do)};
}

}  // namespace

std::vector<Bytes> forms_fuzz_seeds() {
  std::vector<Bytes> seeds;
  std::vector<Bytes> files = aiff_seeds();
  for (const Bytes& film : film_seeds()) files.push_back(film);
  files.push_back(float_wave());
  files.push_back(extensible_wave());
  for (const Bytes& file : files) {
    seeds.push_back(with_control(0, file));
    seeds.push_back(with_control(1, file));
  }
  return seeds;
}

Bytes three_do_film(const FilmRecipe& recipe) {
  const auto length = static_cast<uint32_t>(k3doHeaderBytes + 16 * recipe.rows.size());
  ByteWriter w;
  w.tag("FILM").be32(length).be32(0).be32(0);
  // tag writes exactly four bytes, so recipe.codec must hold at least four characters.
  w.tag("FDSC").be32(k3doDescriptionBytes).tag(recipe.codec.c_str());
  w.be32(static_cast<uint32_t>(recipe.height)).be32(static_cast<uint32_t>(recipe.width));
  w.tag("STAB").be32(static_cast<uint32_t>(16 + 16 * recipe.rows.size()));
  w.be32(static_cast<uint32_t>(recipe.timescale));
  // row_count, when set, overrides the count so tests can write one that disagrees with the rows.
  w.be32(static_cast<uint32_t>(recipe.row_count.value_or(static_cast<int32_t>(recipe.rows.size()))));
  for (const FilmRow& r : recipe.rows) {
    w.be32(static_cast<uint32_t>(r.offset)).be32(static_cast<uint32_t>(r.length));
    w.be32(static_cast<uint32_t>(r.info)).be32(static_cast<uint32_t>(r.duration));
  }
  w.raw(recipe.data);
  return w.bytes;
}

ProcessResult make_raw_film(const std::string& out, int width, int height, int frames, int channels) {
  // Length at 10 frames per second: 25 frames gives "2.500000".
  const std::string seconds = std::to_string(frames / 10.0);
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) +
                                    ":r=10:d=" + seconds};
  if (channels != 0) {
    // Two channels get two tones; any other nonzero count gets one.
    const std::string tones = channels == 2 ? "0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)" : "0.5*sin(440*2*PI*t)";
    for (const std::string& word : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                    "aevalsrc=" + tones + ":s=22050:d=" + seconds, std::string("-c:a"),
                                    std::string("pcm_s16be_planar")}) {
      argv.push_back(word);
    }
  }
  for (const std::string& word : {std::string("-c:v"), std::string("rawvideo"), std::string("-pix_fmt"),
                                  std::string("rgb24"), std::string("-f"), std::string("film_cpk"), out}) {
    argv.push_back(word);
  }
  return run_program(argv, kPlayerTimeoutSeconds);
}

GstRaw gst_play_raw(const std::string& file, int width, int height, const std::string& sound_format,
                    const std::string& scratch_dir) {
  const std::string pictures = scratch_dir + "/gst_raw_pictures.rgb";
  const std::string sound = scratch_dir + "/gst_raw_sound.raw";
  std::vector<std::string> argv{"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "avidemux", "name=d",
                                "d.video_0", "!", "queue", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!",
                                "filesink", "location=" + pictures};
  if (!sound_format.empty()) {
    for (const std::string& word :
         {std::string("d.audio_0"), std::string("!"), std::string("queue"), std::string("!"), std::string("decodebin"),
          std::string("!"), std::string("audioconvert"), std::string("!"),
          "audio/x-raw,format=" + sound_format + ",layout=interleaved", std::string("!"), std::string("filesink"),
          "location=" + sound}) {
      argv.push_back(word);
    }
  }
  GstRaw play;
  play.run = run_program(argv, kPlayerTimeoutSeconds);
  // On failure pictures and sound stay empty and the caller reads run.
  if (play.run.status != 0) return play;
  // GStreamer's RGB rows start on 4-byte boundaries.
  const size_t line = static_cast<size_t>(width) * 3;
  // Rows are padded to a multiple of four bytes: width 5 gives 15-byte lines in 16-byte strides.
  const size_t stride = (line + 3) / 4 * 4;
  const Bytes all = read_file(pictures);
  // Only whole pictures are taken; a trailing partial one is dropped, and the padding is cut from
  // each row.
  for (size_t at = 0; at + stride * static_cast<size_t>(height) <= all.size(); at += stride * static_cast<size_t>(height)) {
    Bytes picture;
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
      const auto row = all.begin() + static_cast<std::ptrdiff_t>(at + y * stride);
      picture.insert(picture.end(), row, row + static_cast<std::ptrdiff_t>(line));
    }
    play.pictures.push_back(picture);
  }
  // The sound file is read only when an audio branch was added.
  if (!sound_format.empty()) play.sound = read_file(sound);
  return play;
}

}  // namespace kestrel::test
