#!/usr/bin/env bash
# Whole-run timing and peak memory of every kestrel job against ffmpeg and cp,
# side by side in one run, on generated inputs:
#   - a 60-second and a 10-minute 320x224 Cinepak FILM movie with 16-bit stereo
#     22050 Hz sound (the 10-minute one is the 60-second one looped, as Cinepak
#     encoding of ten minutes takes half an hour),
#   - a 10-minute 44.1 kHz stereo XA-ADPCM AIFF.
# Inputs are made once into a cache directory outside the source tree.
#
# usage: bench/movie_bench.sh [KESTREL_BINARY]
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 10)
# Needs ffmpeg, hyperfine, python3 and /usr/bin/time.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${KESTREL_BENCH_CACHE:-/tmp/kestrel-bench}
runs=${KESTREL_BENCH_RUNS:-10}
kestrel=${1:-}
if [[ -z "$kestrel" ]]; then
  cmake -S "$source_dir" -B "$source_dir/build-bench" -DCMAKE_BUILD_TYPE=Release \
    -DKESTREL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$source_dir/build-bench" -j2 --target kestrel >/dev/null
  kestrel="$source_dir/build-bench/kestrel"
fi
mkdir -p "$cache"
cd "$cache"

if [[ ! -s movie60.cpk ]]; then
  ffmpeg -y -loglevel error -f lavfi -i testsrc=size=320x224:rate=15:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=22050:duration=60 -ac 2 \
    -c:v cinepak -c:a pcm_s16be_planar -f film_cpk movie60.cpk
fi
if [[ ! -s movie600.cpk ]]; then
  ffmpeg -y -loglevel error -stream_loop 9 -i movie60.cpk -c copy -f film_cpk movie600.cpk
fi
if [[ ! -s xa600.adp ]]; then
  g++ -std=c++20 -O2 -o make_xa_aiff "$source_dir/bench/make_xa_aiff.cpp"
  ./make_xa_aiff xa600.adp 600 44100 2
fi
"$kestrel" xa600.adp xa600.wav >/dev/null 2>&1
cp xa600.wav wave_sized.bin  # what cp copies for the sound-only job: as large as the WAVE

for m in movie60 movie600; do
  hyperfine -N --warmup 2 --runs "$runs" --export-json "times_$m.json" \
    --command-name "kestrel PCM" "$kestrel $m.cpk k.avi" \
    --command-name "kestrel -msadpcm" "$kestrel -msadpcm $m.cpk kms.avi" \
    --command-name "ffmpeg pcm_s16le" "ffmpeg -y -loglevel error -i $m.cpk -c:v copy -c:a pcm_s16le f.avi" \
    --command-name "ffmpeg adpcm_ms" "ffmpeg -y -loglevel error -i $m.cpk -c:v copy -c:a adpcm_ms fms.avi" \
    --command-name "cp movie" "cp $m.cpk copy.cpk" >/dev/null
done
hyperfine -N --warmup 2 --runs "$runs" --export-json times_sound.json \
  --command-name "kestrel sound-only" "$kestrel xa600.adp k.wav" \
  --command-name "cp WAVE-sized" "cp wave_sized.bin copy.bin" >/dev/null

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
{
  echo "kestrel PCM $(peak_kb "$kestrel" movie600.cpk k.avi)"
  echo "kestrel -msadpcm $(peak_kb "$kestrel" -msadpcm movie600.cpk kms.avi)"
  echo "kestrel sound-only $(peak_kb "$kestrel" xa600.adp k.wav)"
  "$kestrel" xa600.adp xa600_as_sound.wav >/dev/null 2>&1
  echo "kestrel external XA $(peak_kb "$kestrel" movie600.cpk xa600.adp kx.avi)"
  echo "kestrel external WAVE -msadpcm $(peak_kb "$kestrel" -msadpcm movie600.cpk xa600_as_sound.wav kw.avi)"
  echo "ffmpeg pcm_s16le $(peak_kb ffmpeg -y -loglevel error -i movie600.cpk -c:v copy -c:a pcm_s16le f.avi)"
  echo "ffmpeg adpcm_ms $(peak_kb ffmpeg -y -loglevel error -i movie600.cpk -c:v copy -c:a adpcm_ms fms.avi)"
} > peak.txt

python3 - <<'PY'
import json
def medians(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
for m, label in (("movie60", "60-second movie"), ("movie600", "10-minute movie")):
    t = medians(f"times_{m}.json")
    print(f"{label}: medians (s): " + ", ".join(f"{k} {v:.3f}" for k, v in t.items()))
    print(f"  PCM / ffmpeg pcm_s16le   {t['kestrel PCM'] / t['ffmpeg pcm_s16le']:.2f}  (goal <= 0.25)")
    print(f"  PCM / cp                 {t['kestrel PCM'] / t['cp movie']:.2f}  (goal <= 3)")
    print(f"  -msadpcm / ffmpeg adpcm_ms {t['kestrel -msadpcm'] / t['ffmpeg adpcm_ms']:.2f}  (goal <= 0.5)")
t = medians("times_sound.json")
print("10-minute XA AIFF: medians (s): " + ", ".join(f"{k} {v:.3f}" for k, v in t.items()))
print(f"  sound-only / cp          {t['kestrel sound-only'] / t['cp WAVE-sized']:.2f}  (goal <= 2)")
print("peak memory, 10-minute inputs (max RSS):")
for line in open("peak.txt"):
    name, kb = line.rsplit(" ", 1)
    print(f"  {name:32s} {int(kb) / 1024:6.1f} MB  (goal for kestrel <= 5)")
PY
