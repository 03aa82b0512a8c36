#!/usr/bin/env bash
# An -rgb AVI past 1 GB, read to its end by the players: a movie of large
# pictures (1280x720, 30 a second, 25 seconds: about 2 GB decoded) is made by
# ffmpeg, converted with -rgb, and its pictures are counted by ffprobe,
# decoded by ffmpeg and played by GStreamer (and mplayer where installed),
# each of which must reach the last frame. With a kestrel.exe given, the
# Windows build under wine must write the same bytes.
#
# usage: bench/opendml_check.sh KESTREL [KESTREL.EXE]
#   KESTREL_BENCH_CACHE: where the movie and the AVI go (default /tmp/kestrel-bench);
#   about 2.5 GB free space is needed, 5 with the Windows build.
set -euo pipefail

kestrel=$(realpath "$1")
windows=${2:+$(realpath "$2")}
cache=${KESTREL_BENCH_CACHE:-/tmp/kestrel-bench}
mkdir -p "$cache"
cd "$cache"

# Cinepak encoding is slow: one second is encoded and looped.
if [[ ! -s large.cpk ]]; then
  ffmpeg -y -loglevel error -f lavfi -i testsrc=size=1280x720:rate=30:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -ac 2 \
    -c:v cinepak -c:a pcm_s16be_planar -f film_cpk large1.cpk
  ffmpeg -y -loglevel error -stream_loop 24 -i large1.cpk -c copy -f film_cpk large.cpk
fi
"$kestrel" -rgb large.cpk large.avi >/dev/null
size=$(stat -c %s large.avi)
parts=$(python3 -c "
import struct
f = open('large.avi', 'rb'); n = 0
while True:
    head = f.read(12)
    if len(head) < 12: break
    n += 1; f.seek(struct.unpack('<I', head[4:8])[0] - 4, 1)
print(n)")
expected=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 large.cpk)
echo "large.avi: $size bytes in $parts RIFF parts; the movie has $expected frames"
failures=0
check() {  # check NAME COUNT
  if [[ "$2" == "$expected" ]]; then echo "ok    $1: $2 frames"; else echo "FAIL  $1: $2 frames"; failures=$((failures + 1)); fi
}
check "ffprobe (packets)" "$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 large.avi)"
# ffmpeg: every picture decoded, equal to the Cinepak AVI's decoding.
"$kestrel" large.cpk large_cinepak.avi >/dev/null
pictures() { ffmpeg -nostdin -v error -i "$1" -map 0:v -fps_mode passthrough -pix_fmt rgb24 -f framemd5 - | grep -v '^#' | cut -d, -f6; }
pictures large.avi > large_rgb.md5
pictures large_cinepak.avi > large_cinepak.md5
check "ffmpeg (decoded)" "$(wc -l < large_rgb.md5)"
if cmp -s large_rgb.md5 large_cinepak.md5; then echo "ok    ffmpeg: the pictures of the Cinepak AVI"; else
  echo "FAIL  ffmpeg: other pictures than the Cinepak AVI's"; failures=$((failures + 1)); fi
rm -f large_cinepak.avi large_rgb.md5 large_cinepak.md5
gst=$(gst-launch-1.0 filesrc location=large.avi ! avidemux name=d d.video_0 ! queue ! fakesink silent=false -v 2>&1 |
  grep -c "last-message = chain" || true)
check "GStreamer (buffers)" "$gst"
if command -v mplayer >/dev/null; then
  mplayer -really-quiet -nosound -vo md5sum:outfile=large_mplayer.md5 large.avi >/dev/null 2>&1 || true
  check "mplayer (pictures)" "$(wc -l < large_mplayer.md5)"
  rm -f large_mplayer.md5
else
  echo "mplayer is not installed: not checked"
fi
if [[ -n "$windows" ]]; then
  WINEDEBUG=-all wine "$windows" -rgb large.cpk large_windows.avi >/dev/null
  if cmp -s large.avi large_windows.avi; then echo "ok    kestrel.exe under wine: the same bytes"; else
    echo "FAIL  kestrel.exe under wine: other bytes"; failures=$((failures + 1)); fi
  rm -f large_windows.avi
fi
rm -f large.avi
[[ $failures == 0 ]]
