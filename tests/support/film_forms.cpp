#include "support/film_forms.h"

#include "support/players.h"

namespace kestrel::test {

namespace {

constexpr uint32_t k3doDescriptionBytes = 20;
constexpr uint32_t k3doHeaderBytes = 52;  // header, description, table header

}  // namespace

Bytes three_do_film(const FilmSpec& spec) {
  const auto length = static_cast<uint32_t>(k3doHeaderBytes + 16 * spec.rows.size());
  ByteWriter w;
  w.tag("FILM").be32(length).be32(0).be32(0);
  w.tag("FDSC").be32(k3doDescriptionBytes).tag(spec.codec.c_str());
  w.be32(static_cast<uint32_t>(spec.height)).be32(static_cast<uint32_t>(spec.width));
  w.tag("STAB").be32(static_cast<uint32_t>(16 + 16 * spec.rows.size()));
  w.be32(static_cast<uint32_t>(spec.timescale));
  w.be32(static_cast<uint32_t>(spec.row_count.value_or(static_cast<int32_t>(spec.rows.size()))));
  for (const FilmRow& r : spec.rows) {
    w.be32(static_cast<uint32_t>(r.offset)).be32(static_cast<uint32_t>(r.length));
    w.be32(static_cast<uint32_t>(r.info)).be32(static_cast<uint32_t>(r.duration));
  }
  w.raw(spec.data);
  return w.bytes;
}

ProcessResult make_raw_film(const std::string& out, int width, int height, int frames, int channels) {
  const std::string seconds = std::to_string(frames / 10.0);
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) +
                                    ":r=10:d=" + seconds};
  if (channels != 0) {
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
  if (play.run.status != 0) return play;
  // GStreamer's RGB rows start on 4-byte boundaries.
  const size_t line = static_cast<size_t>(width) * 3;
  const size_t stride = (line + 3) / 4 * 4;
  const Bytes all = read_file(pictures);
  for (size_t at = 0; at + stride * static_cast<size_t>(height) <= all.size(); at += stride * static_cast<size_t>(height)) {
    Bytes picture;
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
      const auto row = all.begin() + static_cast<std::ptrdiff_t>(at + y * stride);
      picture.insert(picture.end(), row, row + static_cast<std::ptrdiff_t>(line));
    }
    play.pictures.push_back(picture);
  }
  if (!sound_format.empty()) play.sound = read_file(sound);
  return play;
}

}  // namespace kestrel::test
