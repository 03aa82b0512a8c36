/*
 * Turns the uncompressed pictures of an AVI into Cinepak frames for a FILM. layout_of maps the
 * AVI's compression code and bit count to a raw picture layout. The constructor checks the picture
 * against the Saturn's limits and sizes two buffers that every frame reuses. share_rate builds the
 * Cinepak stream once the sound's bytes a second are known; frame calls it itself with 0 when
 * nothing did before. After that, frame reads each stored picture, converts it to RGB and encodes
 * it.
 */
#include "convert/film_encode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kSaturnSideMultiple = 8;
constexpr int64_t kSaturnLargestArea = 320 * 240;
constexpr double kSaturnFastestRate = 30.0;
constexpr double kRateSlack = 1e-6;  // 30000/1001 and the like, as a time base gives them
constexpr int64_t kKilobyte = 1024;
// The video keeps at least this share of the rate: below it no picture is worth its bytes.
constexpr double kLeastVideoShare = 0.05;
constexpr int32_t kMostEncoderThreads = 2;  // one per strip

constexpr const char* kShortPicture = "uncompressed video frame shorter than its picture: this AVI is damaged";
constexpr const char* kScaleAdvice = "ffmpeg -i IN -vf scale=320:224 -c:v rawvideo -pix_fmt bgr24 OUT.avi";

// Writes layout only when it returns true. For BI_RGB the bit count picks 24 or 32-bit; for every
// other code the four-character code alone decides, and YUY2 and I420 are each taken under two
// codes.
bool layout_of(const AviVideoFormat& video, RawPictureLayout& layout) {
  if (video.compression == kBiRgbCompression) {
    if (video.bit_count == 24) layout = RawPictureLayout::Bgr24;
    else if (video.bit_count == 32) layout = RawPictureLayout::Bgrx32;
    else return false;
    return true;
  }
  if (video.compression == riff_code("UYVY")) layout = RawPictureLayout::Uyvy;
  else if (video.compression == riff_code("YUY2") || video.compression == riff_code("YUYV")) layout = RawPictureLayout::Yuy2;
  else if (video.compression == riff_code("I420") || video.compression == riff_code("IYUV")) layout = RawPictureLayout::I420;
  else if (video.compression == riff_code("YV12")) layout = RawPictureLayout::Yv12;
  else return false;
  return true;
}

}  // namespace

bool avi_video_encodable(const AviVideoFormat& video) {
  RawPictureLayout layout{};
  return layout_of(video, layout);
}

AviEncoding::AviEncoding(const AviMovie& movie, double fps, const EncoderOptions& encoder_options, int32_t job_threads)
    : avi(movie), frames_per_second(fps), options(encoder_options), threads(job_threads) {
  // The return is not checked: open_avi_video makes an AviEncoding only after avi_video_encodable
  // has accepted the same video.
  layout_of(avi.video, layout);
  width = avi.video.width;
  height = std::abs(avi.video.height);
  // RGB pictures are stored bottom row first unless the height is negative;
  // YUV pictures top row first.
  bottom_up = avi.video.height > 0;
  // The area is taken in 64 bits so that large sides cannot overflow it. 320x224 passes: both
  // sides are multiples of 8, and 71680 is within 76800. 320x250 is refused, because 250 is not a
  // multiple of 8.
  if (width <= 0 || height <= 0 || width % kSaturnSideMultiple != 0 || height % kSaturnSideMultiple != 0 ||
      int64_t{width} * height > kSaturnLargestArea) {
    const std::string refusal = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                                ": the Saturn's Cinepak takes sides that are multiples of 8 and at most 320x240 in "
                                "area; scale it first (" + kScaleAdvice + ")";
    fatal_error(refusal.c_str());
  }
  // The test is written negated so that a NaN rate is refused too. kRateSlack lets 30 plus a time
  // base's rounding through, and refuses 30.001.
  if (!(frames_per_second > 0.0) || frames_per_second > kSaturnFastestRate + kRateSlack) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", frames_per_second);
    const std::string refusal = std::string("the video has ") + rate +
                                " frames a second, more than the Saturn's 30: lower it first (ffmpeg -i IN -r 30 "
                                "-c:v rawvideo -pix_fmt bgr24 OUT.avi)";
    fatal_error(refusal.c_str());
  }
  picture_bytes = raw_picture_bytes(layout, width, height);
  raw.resize(static_cast<size_t>(picture_bytes));
  // Three bytes a pixel: 320x224 needs 215040 bytes.
  rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
}

void AviEncoding::share_rate(double sound_bytes_per_second) {
  // With the default 290 this is 296960 bytes a second. A 44100 Hz 16-bit stereo PCM sound takes
  // 176400, which leaves 120560 for the video. The least the video may keep is 5%, that is 14848.
  const double rate = static_cast<double>(options.rate_kb) * kKilobyte;
  const double video = rate - sound_bytes_per_second;
  if (video < rate * kLeastVideoShare) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "the sound takes %.0f KB a second, and --rate %d leaves the pictures too little: raise --rate or "
                  "store the sound as CRI ADX (-adx)",
                  sound_bytes_per_second / kKilobyte, options.rate_kb);
    fatal_error(line);
  }
  CinepakStreamSettings settings;
  settings.encoder.width = width;
  settings.encoder.height = height;
  settings.encoder.blocks = options.blocks;
  // Whatever the job's thread count, the encoder gets 1 or 2.
  settings.encoder.threads = std::clamp(threads, 1, kMostEncoderThreads);
  settings.rate.frames_per_second = frames_per_second;
  settings.rate.video_bytes_per_second = static_cast<int64_t>(video);
  // The key interval is rounded to the nearest frame and is never below 1. For example, 2.0 s at
  // 29.97 fps gives floor(59.94 + 0.5) = 60.
  settings.rate.key_interval = std::max(1, static_cast<int32_t>(std::floor(options.keyint_seconds * frames_per_second + 0.5)));
  stream = std::make_unique<CinepakStream>(settings);
}

FilmFrameOut AviEncoding::frame(ByteSource& input, int32_t i) {
  // Without sound nobody calls share_rate, so the first frame gives the whole rate to the video.
  if (!stream) share_rate(0.0);
  const AviFrame& stored = avi.frames[static_cast<size_t>(i)];
  // A chunk shorter than a picture is refused before reading, so picture_bytes never runs into the
  // bytes that follow it.
  if (stored.size < picture_bytes) fatal_error(kShortPicture);
  seek_to(input, stored.offset);
  read_exact(input, raw.data(), static_cast<int32_t>(picture_bytes));
  raw_picture_to_rgb(layout, width, height, bottom_up, raw.data(), rgb.data());
  const std::vector<uint8_t>& frame = stream->encode(rgb.data());
  // The bytes live in the stream's own buffer and are replaced by the next encode.
  return FilmFrameOut{frame.data(), static_cast<int32_t>(frame.size()), stream->last_key(), FilmFrameForm::Standard};
}

}  // namespace kestrel
