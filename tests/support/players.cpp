/*
 * Runs ffmpeg, ffprobe and GStreamer as child processes under kPlayerTimeoutSeconds and parses
 * their text output for tests. It builds FILM movies from a picture source with optional generated
 * tones, probes streams and sound packets, and hashes decoded frames. Decoders write raw pictures
 * and sound to files under a scratch directory, read back only when the run exits with status 0.
 * decode_xa_blocks decodes XA ADPCM blocks in process, keeping filter history across groups and
 * blocks.
 */
#include "support/players.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kestrel::test {

namespace {

std::string number(double value) {
  char text[32];
  // %g gives a short form such as 2.5 or 3 for ffmpeg's -t.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The value of "key=value" when `line` starts with key=.
bool value_of(const std::string& line, const std::string& key, std::string& value) {
  // The match includes the "=", so the key width does not match a line such as "coded_width=...".
  if (line.compare(0, key.size() + 1, key + "=") != 0) return false;
  value = line.substr(key.size() + 1);
  return true;
}

// atoi yields 0 for text that is not a number, such as N/A.
int to_int(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

ProcessResult make_film_movie(const std::string& picture_source, const std::string& out, double seconds, int bits,
                              int channels, int rate) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", picture_source};
  if (bits != 0) {
    // Stereo gets 440 Hz on the left and 660 Hz on the right, joined by "|".
    const std::string tones = channels == 2 ? "0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t)" : "0.5*sin(440*2*PI*t)";
    for (const std::string& word : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                    "aevalsrc=" + tones + ":s=" + std::to_string(rate), std::string("-map"),
                                    std::string("1:a"), std::string("-c:a"),
                                    std::string(bits == 16 ? "pcm_s16be_planar" : "pcm_s8_planar")}) {
      argv.push_back(word);
    }
  }
  // The video stream is copied, not re-encoded, and -t limits the output duration.
  for (const std::string& word : {std::string("-map"), std::string("0:v"), std::string("-c:v"), std::string("copy"),
                                  std::string("-t"), number(seconds), std::string("-f"), std::string("film_cpk"),
                                  out}) {
    argv.push_back(word);
  }
  return run_program(argv, kPlayerTimeoutSeconds);
}

Probe probe_streams(const std::string& file) {
  Probe probe;
  probe.run = run_program({"ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_type,codec_name,width,height,sample_rate,channels", "-of",
                           "default=noprint_wrappers=0", file},
                          kPlayerTimeoutSeconds);
  std::istringstream lines(probe.run.out);
  std::string line, value;
  while (std::getline(lines, line)) {
    // Lines before the first [STREAM] are ignored, and each field updates the latest stream.
    if (line == "[STREAM]") probe.streams.emplace_back();
    if (probe.streams.empty()) continue;
    ProbedStream& s = probe.streams.back();
    if (value_of(line, "codec_type", value)) s.type = value;
    if (value_of(line, "codec_name", value)) s.codec = value;
    if (value_of(line, "width", value)) s.width = to_int(value);
    if (value_of(line, "height", value)) s.height = to_int(value);
    if (value_of(line, "sample_rate", value)) s.rate = to_int(value);
    if (value_of(line, "channels", value)) s.channels = to_int(value);
  }
  return probe;
}

PacketProbe probe_sound_packets(const std::string& file) {
  PacketProbe probe;
  probe.run = run_program({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=time_base:packet=pts,duration,size", "-of", "default=noprint_wrappers=0", file},
                          kPlayerTimeoutSeconds);
  std::istringstream lines(probe.run.out);
  std::string line, value;
  bool in_packet = false;
  while (std::getline(lines, line)) {
    if (line == "[PACKET]") {
      probe.packets.emplace_back();
      in_packet = true;
    }
    // time_base is taken outside packet sections, where the stream section prints it.
    if (line == "[/PACKET]") in_packet = false;
    if (value_of(line, "time_base", value)) probe.time_base = value;
    if (!in_packet) continue;
    ProbedPacket& p = probe.packets.back();
    // atoll turns N/A into 0.
    if (value_of(line, "pts", value)) p.pts = std::atoll(value.c_str());
    if (value_of(line, "duration", value)) p.duration = std::atoll(value.c_str());
    if (value_of(line, "size", value)) p.size = std::atoll(value.c_str());
  }
  return probe;
}

ProcessResult ffmpeg_decode_all(const std::string& file) {
  return run_program({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, kPlayerTimeoutSeconds);
}

Decoded decode_movie(const std::string& file, const std::string& sound_format, const std::string& scratch_dir,
                     int width, int height) {
  const std::string sound = scratch_dir + "/decoded_sound.raw";
  const std::string pictures = scratch_dir + "/decoded_pictures.rgb";
  Decoded decoded;
  // framemd5 on standard output gives one line per video frame, and its pts and hash are parsed
  // below.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v",  "error",      "-y",          "-i",
                                file,     "-map",    "0:v:0", "-fps_mode", "passthrough", "-pix_fmt",
                                "rgb24",  "-f",      "framemd5", "-"};
  if (!sound_format.empty()) {
    const std::string codec = sound_format == "u8" ? "pcm_u8" : "pcm_s16le";
    for (const std::string& word : {std::string("-map"), std::string("0:a:0"), std::string("-c:a"), codec,
                                    std::string("-f"), sound_format, sound}) {
      argv.push_back(word);
    }
  }
  if (width > 0) {
    for (const std::string& word : {std::string("-map"), std::string("0:v:0"), std::string("-fps_mode"),
                                    std::string("passthrough"), std::string("-pix_fmt"), std::string("rgb24"),
                                    std::string("-f"), std::string("rawvideo"), pictures}) {
      argv.push_back(word);
    }
  }
  decoded.run = run_program(argv, kPlayerTimeoutSeconds);
  std::istringstream lines(decoded.run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ',')) fields.push_back(field.substr(field.find_first_not_of(' ')));
    // Comment lines and lines without exactly six fields are skipped.
    if (fields.size() != 6) continue;
    decoded.pts.push_back(std::atoll(fields[2].c_str()));
    decoded.hashes.push_back(fields[5]);
  }
  if (decoded.run.status == 0 && !sound_format.empty()) decoded.sound = read_file(sound);
  if (decoded.run.status == 0 && width > 0) {
    decoded.pictures =
        split_pictures(read_file(pictures), static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  }
  return decoded;
}

std::vector<Bytes> split_pictures(const Bytes& all, size_t size) {
  std::vector<Bytes> pictures;
  // A size of 0 gives no pictures, and a trailing partial picture is dropped.
  for (size_t at = 0; size > 0 && at + size <= all.size(); at += size) {
    pictures.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                          all.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return pictures;
}

DecodedSound decode_sound(const std::string& file, const std::string& format, const std::string& scratch) {
  DecodedSound sound;
  const std::string codec = format == "u8" ? "pcm_u8" : "pcm_s16le";
  sound.run = run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-map", "0:a:0", "-c:a", codec,
                           "-f", format, scratch},
                          kPlayerTimeoutSeconds);
  if (sound.run.status == 0) sound.bytes = read_file(scratch);
  return sound;
}

std::vector<int16_t> s16_samples(const Bytes& bytes) {
  std::vector<int16_t> samples;
  // An odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return samples;
}

std::vector<int16_t> swap_channels(const std::vector<int16_t>& samples) {
  std::vector<int16_t> swapped(samples);
  // Swaps each pair so that stereo left and right trade places; an odd last sample stays.
  for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  return swapped;
}

namespace {

// A block holds 18 groups of 128 bytes (2304 of its 2324), and each group has 8 units of 28
// four-bit samples.
constexpr size_t kXaBlockBytes = 2324;
constexpr size_t kXaGroupBytes = 128;
constexpr size_t kXaGroupsPerBlock = 18;
constexpr int kXaUnitSamples = 28;
constexpr int32_t kXaWeight0[4] = {0, 240, 460, 392};
constexpr int32_t kXaWeight1[4] = {0, 0, -208, -220};

struct XaHistoryPair {
  int32_t s1 = 0;
  int32_t s2 = 0;
};

void decode_unit(const uint8_t* group, int unit, XaHistoryPair& h, int16_t* out) {
  // The unit's parameter byte is at 4 + unit. Its low nibble sets the shift (3 gives 9), and bits
  // 4..5 pick the filter.
  const uint8_t parameter = group[4 + unit];
  const int shift = 12 - (parameter & 0x0F);
  const int filter = (parameter >> 4) & 0x03;
  for (int i = 0; i < kXaUnitSamples; ++i) {
    // Sample bytes start at 16, four a row; unit / 2 picks the byte, and even units take the low
    // nibble.
    const uint8_t byte = group[16 + 4 * i + unit / 2];
    int32_t nibble = unit % 2 == 0 ? (byte & 0x0F) : (byte >> 4);
    if (nibble >= 8) nibble -= 16;
    // Division by 256 truncates toward zero.
    const int32_t prediction = (h.s1 * kXaWeight0[filter] + h.s2 * kXaWeight1[filter]) / 256;
    // Nibble -2 with shift 9 adds -1024 to the prediction.
    int32_t value = nibble * (1 << shift) + prediction;
    value = std::clamp(value, -32768, 32767);
    out[i] = static_cast<int16_t>(value);
    h.s2 = h.s1;
    h.s1 = value;
  }
}

}  // namespace

std::vector<int16_t> decode_xa_blocks(const Bytes& blocks, int channels) {
  std::vector<int16_t> pcm;
  // Filter history carries across groups and blocks; mono uses only left.
  XaHistoryPair left, right;
  int16_t a[kXaUnitSamples], b[kXaUnitSamples];
  for (size_t block = 0; block + kXaBlockBytes <= blocks.size(); block += kXaBlockBytes) {
    for (size_t g = 0; g < kXaGroupsPerBlock; ++g) {
      const uint8_t* group = blocks.data() + block + g * kXaGroupBytes;
      // Mono decodes all 8 units in turn. Stereo pairs each even unit (left) with the next odd one
      // (right) and interleaves their samples.
      for (int unit = 0; unit < 8; unit += channels) {
        decode_unit(group, unit, left, a);
        if (channels == 2) decode_unit(group, unit + 1, right, b);
        for (int i = 0; i < kXaUnitSamples; ++i) {
          pcm.push_back(a[i]);
          if (channels == 2) pcm.push_back(b[i]);
        }
      }
    }
  }
  return pcm;
}

GstPlay gst_play(const std::string& file, const std::string& sound_format, int width, int height,
                 const std::string& scratch_dir) {
  const std::string pictures = scratch_dir + "/gst_pictures.rgb";
  const std::string sound = scratch_dir + "/gst_sound.raw";
  // The video branch decodes Cinepak and writes packed RGB to a file. With a sound format, a
  // second branch from audio_0 writes interleaved samples in that format.
  std::vector<std::string> argv{"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "avidemux", "name=d",
                                "d.video_0", "!", "queue", "!", "avdec_cinepak", "!", "videoconvert", "!",
                                "video/x-raw,format=RGB", "!", "filesink", "location=" + pictures};
  if (!sound_format.empty()) {
    for (const std::string& word :
         {std::string("d.audio_0"), std::string("!"), std::string("queue"), std::string("!"), std::string("decodebin"),
          std::string("!"), std::string("audioconvert"), std::string("!"),
          "audio/x-raw,format=" + sound_format + ",layout=interleaved", std::string("!"), std::string("filesink"),
          "location=" + sound}) {
      argv.push_back(word);
    }
  }
  GstPlay play;
  play.run = run_program(argv, kPlayerTimeoutSeconds);
  // After a failed run no files are read back.
  if (play.run.status != 0) return play;
  play.pictures =
      split_pictures(read_file(pictures), static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  if (!sound_format.empty()) play.sound = read_file(sound);
  return play;
}

}  // namespace kestrel::test
