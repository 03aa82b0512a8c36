#!/usr/bin/env bash
# Whole-run timing and peak memory of the picture jobs against ffmpeg and cp,
# side by side in one run, on the 60-second and 10-minute 320x224 movies of
# bench/movie_bench.sh (made here too when missing):
#   - kestrel -rgb MOVIE out.avi, against cp of that AVI and against
#     ffmpeg -i MOVIE -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le out.avi;
#   - kestrel --png MOVIE DIR, against ffmpeg -i MOVIE DIR/%06d.png;
#   - the Cinepak AVI (kestrel MOVIE out.avi) for reference.
#
# usage: bench/pictures_bench.sh [KESTREL_BINARY]
#   Without a binary, a Release build is made in build-bench/.
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 5)
# Needs ffmpeg, hyperfine, python3 and /usr/bin/time.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh"
bench_start 5 "${1:-}"

bench_movies

for m in movie60 movie600; do
  "$kestrel" -rgb "$m.cpk" "rgb_$m.avi" >/dev/null
  hyperfine -N --warmup 1 --runs "$runs" --export-json "pictures_rgb_$m.json" \
    --command-name "kestrel -rgb" "$kestrel -rgb $m.cpk k_rgb.avi" \
    --command-name "cp of its AVI" "cp rgb_$m.avi copy_rgb.avi" \
    --command-name "ffmpeg rawvideo" \
    "ffmpeg -y -loglevel error -i $m.cpk -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le f_rgb.avi" \
    --command-name "kestrel Cinepak AVI" "$kestrel $m.cpk k.avi" >/dev/null
  rm -f k_rgb.avi copy_rgb.avi f_rgb.avi
done
for m in movie60 movie600; do
  hyperfine -N --warmup 1 --runs "$runs" --export-json "pictures_png_$m.json" \
    --prepare "sh -c 'rm -rf png_k png_f && mkdir png_k png_f'" \
    --command-name "kestrel --png" "$kestrel --png $m.cpk png_k" \
    --command-name "ffmpeg png" "ffmpeg -y -loglevel error -i $m.cpk png_f/%06d.png" >/dev/null
done
rm -rf png_k png_f

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
{
  echo "kestrel -rgb $(peak_kb "$kestrel" -rgb movie600.cpk k_rgb.avi)"
  rm -rf png_k && mkdir png_k
  echo "kestrel --png $(peak_kb "$kestrel" --png movie600.cpk png_k)"
  echo "kestrel Cinepak AVI $(peak_kb "$kestrel" movie600.cpk k.avi)"
  echo "ffmpeg rawvideo $(peak_kb ffmpeg -y -loglevel error -i movie600.cpk -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le f_rgb.avi)"
  rm -rf png_f && mkdir png_f
  echo "ffmpeg png $(peak_kb ffmpeg -y -loglevel error -i movie600.cpk png_f/%06d.png)"
} > pictures_peak.txt
rm -rf png_k png_f k_rgb.avi f_rgb.avi k.avi

python3 - <<'PY'
def medians(path):
    import json
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
def row(label, ours, other, goal):
    ratio = ours / other
    print(f"  {label:36s} {ours:7.3f} s {other:7.3f} s  {ratio:5.2f}  goal <= {goal}: {'met' if ratio <= goal else 'NOT met'}")
print("medians of one side-by-side run per input")
for m, label in (("movie60", "60-second movie"), ("movie600", "10-minute movie")):
    rgb = medians(f"pictures_rgb_{m}.json")
    png = medians(f"pictures_png_{m}.json")
    print(label)
    row("-rgb / cp of its AVI", rgb["kestrel -rgb"], rgb["cp of its AVI"], 1.0)
    row("-rgb / ffmpeg rawvideo bgr24", rgb["kestrel -rgb"], rgb["ffmpeg rawvideo"], 0.85)
    row("--png / ffmpeg %06d.png", png["kestrel --png"], png["ffmpeg png"], 0.5)
    print(f"  {'Cinepak AVI (reference)':36s} {rgb['kestrel Cinepak AVI']:7.3f} s")
print("peak memory (max RSS), 10-minute movie:")
for line in open("pictures_peak.txt"):
    name, kb = line.rsplit(" ", 1)
    print(f"  {name:24s} {int(kb) / 1024:6.1f} MB  (goal for kestrel <= 16)")
PY
