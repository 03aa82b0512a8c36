#!/usr/bin/env bash
# Whole-run timing and peak memory of every kestrel job against ffmpeg and cp,
# side by side in one run, on generated inputs:
#   - a 60-second and a 10-minute 320x224 Cinepak FILM movie with 16-bit stereo
#     22050 Hz sound (the 10-minute one is the 60-second one looped, as Cinepak
#     encoding of ten minutes takes half an hour),
#   - a 10-minute 44.1 kHz stereo XA-ADPCM AIFF,
#   - a 10-minute 44.1 kHz stereo CRI ADX file made by ffmpeg, and the
#     10-minute movie with its sound re-encoded as ADX (bench/make_adx_movie.cpp).
# Inputs are made once into a cache directory outside the source tree.
#
# usage: bench/movie_bench.sh [KESTREL_BINARY]
#   Without a binary, Release builds are made in the source tree: build-bench/
#   (one thread per processor, as shipped) and build-bench-t1, -t2, -t4 (the
#   build-time KESTREL_THREADS fixed at 1, 2 and 4); every job is then also
#   timed on 1, 2 and 4 threads.
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 10)
# Needs ffmpeg, hyperfine, python3 and /usr/bin/time.
set -euo pipefail
source "$(dirname "$0")/bench_setup.sh"

source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${KESTREL_BENCH_CACHE:-/tmp/kestrel-bench}
runs=${KESTREL_BENCH_RUNS:-10}
kestrel=${1:-}
threads=()
build() {  # build DIR [THREADS]
  cmake -S "$source_dir" -B "$1" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF \
    -DKESTREL_THREADS="${2:-}" >/dev/null
  cmake --build "$1" -j2 --target kestrel >/dev/null
}
if [[ -z "$kestrel" ]]; then
  build "$source_dir/build-bench"
  kestrel="$source_dir/build-bench/kestrel"
  for t in 1 2 4; do
    build "$source_dir/build-bench-t$t" "$t"
    threads+=("$t")
  done
fi
mkdir -p "$cache"
cd "$cache"

bench_movies
if [[ ! -s xa600.adp ]]; then
  g++ -std=c++20 -O2 -o make_xa_aiff "$source_dir/bench/make_xa_aiff.cpp"
  ./make_xa_aiff xa600.adp 600 44100 2
fi
# Two tones with some noise per channel: the scales move as in real sound.
if [[ ! -s adx600.adx ]]; then
  ffmpeg -y -loglevel error -f lavfi \
    -i "aevalsrc=0.5*sin(440*2*PI*t)+0.05*random(0)|0.3*sin(660*2*PI*t)+0.05*random(1):s=44100:d=600" \
    -c:a adpcm_adx adx600.adx
fi
if [[ ! -s movie600_adx.cpk ]]; then
  g++ -std=c++20 -O2 -o make_adx_movie "$source_dir/bench/make_adx_movie.cpp"
  ffmpeg -y -loglevel error -i movie600.cpk -map 0:a -c:a adpcm_adx movie600_sound.adx
  ./make_adx_movie movie600.cpk movie600_sound.adx movie600_adx.cpk
fi
"$kestrel" xa600.adp xa600.wav >/dev/null 2>&1
cp xa600.wav wave_sized.bin  # what cp copies for the sound-only job: as large as the WAVE
"$kestrel" adx600.adx adx600.wav >/dev/null 2>&1
cp adx600.wav adx_wave_sized.bin

# add_kestrel NAME ARGS: appends to `commands` kestrel as shipped and on each
# fixed thread count ("NAME t1", ...).
add_kestrel() {
  commands+=(--command-name "kestrel $1" "$kestrel $2")
  for t in "${threads[@]}"; do
    commands+=(--command-name "kestrel $1 t$t" "$source_dir/build-bench-t$t/kestrel $2")
  done
}

for m in movie60 movie600; do
  commands=()
  add_kestrel PCM "$m.cpk k.avi"
  add_kestrel -msadpcm "-msadpcm $m.cpk kms.avi"
  commands+=(--command-name "ffmpeg pcm_s16le" "ffmpeg -y -loglevel error -i $m.cpk -c:v copy -c:a pcm_s16le f.avi"
             --command-name "ffmpeg adpcm_ms" "ffmpeg -y -loglevel error -i $m.cpk -c:v copy -c:a adpcm_ms fms.avi"
             --command-name "cp movie" "cp $m.cpk copy.cpk")
  hyperfine -N --warmup 2 --runs "$runs" --export-json "times_$m.json" "${commands[@]}" >/dev/null
done
commands=()
add_kestrel sound-only "xa600.adp k.wav"
commands+=(--command-name "cp WAVE-sized" "cp wave_sized.bin copy.bin")
hyperfine -N --warmup 2 --runs "$runs" --export-json times_sound.json "${commands[@]}" >/dev/null
commands=()
add_kestrel "ADX to WAVE" "adx600.adx k_adx.wav"
commands+=(--command-name "cp ADX WAVE-sized" "cp adx_wave_sized.bin copy_adx.bin")
add_kestrel "ADX movie" "movie600_adx.cpk k_adx.avi"
add_kestrel "ADX movie -msadpcm" "-msadpcm movie600_adx.cpk k_adx_ms.avi"
commands+=(--command-name "ffmpeg ADX movie pcm_s16le"
           "ffmpeg -y -loglevel error -i movie600_adx.cpk -c:v copy -c:a pcm_s16le f_adx.avi"
           --command-name "ffmpeg ADX movie adpcm_ms"
           "ffmpeg -y -loglevel error -i movie600_adx.cpk -c:v copy -c:a adpcm_ms fms_adx.avi")
hyperfine -N --warmup 2 --runs "$runs" --export-json times_adx.json "${commands[@]}" >/dev/null

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
{
  echo "kestrel PCM $(peak_kb "$kestrel" movie600.cpk k.avi)"
  echo "kestrel -msadpcm $(peak_kb "$kestrel" -msadpcm movie600.cpk kms.avi)"
  echo "kestrel sound-only $(peak_kb "$kestrel" xa600.adp k.wav)"
  "$kestrel" xa600.adp xa600_as_sound.wav >/dev/null 2>&1
  echo "kestrel external XA $(peak_kb "$kestrel" movie600.cpk xa600.adp kx.avi)"
  echo "kestrel external WAVE -msadpcm $(peak_kb "$kestrel" -msadpcm movie600.cpk xa600_as_sound.wav kw.avi)"
  echo "kestrel ADX to WAVE $(peak_kb "$kestrel" adx600.adx k_adx.wav)"
  echo "kestrel ADX movie $(peak_kb "$kestrel" movie600_adx.cpk k_adx.avi)"
  echo "kestrel ADX movie -msadpcm $(peak_kb "$kestrel" -msadpcm movie600_adx.cpk k_adx_ms.avi)"
  echo "kestrel external ADX $(peak_kb "$kestrel" movie600.cpk adx600.adx k_ext.avi)"
  echo "kestrel external ADX -msadpcm $(peak_kb "$kestrel" -msadpcm -1 movie600.cpk adx600.adx k_ext_ms.avi)"
  for t in "${threads[@]}"; do
    echo "kestrel -msadpcm t$t $(peak_kb "$source_dir/build-bench-t$t/kestrel" -msadpcm movie600.cpk kms.avi)"
  done
  echo "ffmpeg pcm_s16le $(peak_kb ffmpeg -y -loglevel error -i movie600.cpk -c:v copy -c:a pcm_s16le f.avi)"
  echo "ffmpeg adpcm_ms $(peak_kb ffmpeg -y -loglevel error -i movie600.cpk -c:v copy -c:a adpcm_ms fms.avi)"
} > peak.txt

THREADS="${threads[*]}" python3 - <<'PY'
import json, os
threads = os.environ["THREADS"].split()
def medians(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
def row(label, ours, other, goal):
    ratio = ours / other
    print(f"  {label:34s} {ours:7.3f} s {other:7.3f} s  {ratio:5.2f}  goal <= {goal}: {'met' if ratio <= goal else 'NOT met'}")
times = {m: medians(f"times_{m}.json") for m in ("movie60", "movie600")}
times["sound"] = medians("times_sound.json")
times["adx"] = medians("times_adx.json")
print("medians of one side-by-side run per input; kestrel as shipped (one thread per processor)")
# cp of a 9 MB file takes a few milliseconds, less than any program's start:
# the 60-second movie keeps the looser goal against it.
for m, label, cp_goal in (("movie60", "60-second movie", 3), ("movie600", "10-minute movie", 2)):
    t = times[m]
    print(label)
    row("PCM / ffmpeg pcm_s16le", t["kestrel PCM"], t["ffmpeg pcm_s16le"], 0.25)
    row("PCM / cp of the movie", t["kestrel PCM"], t["cp movie"], cp_goal)
    row("-msadpcm / ffmpeg adpcm_ms", t["kestrel -msadpcm"], t["ffmpeg adpcm_ms"], 0.5)
t = times["sound"]
print("10-minute XA AIFF")
row("sound-only / cp of a WAVE-sized file", t["kestrel sound-only"], t["cp WAVE-sized"], 2)
t = times["adx"]
print("10-minute CRI ADX, and the 10-minute movie with ADX sound")
row("ADX to WAVE / cp of a WAVE-sized file", t["kestrel ADX to WAVE"], t["cp ADX WAVE-sized"], 2)
row("ADX movie / ffmpeg pcm_s16le", t["kestrel ADX movie"], t["ffmpeg ADX movie pcm_s16le"], 0.25)
row("ADX movie -msadpcm / ffmpeg adpcm_ms", t["kestrel ADX movie -msadpcm"], t["ffmpeg ADX movie adpcm_ms"], 0.5)
if threads:
    print("threads (medians in s, and the same ratios):")
    jobs = (("movie600", "PCM", "ffmpeg pcm_s16le"), ("movie600", "-msadpcm", "ffmpeg adpcm_ms"),
            ("movie600", "PCM", "cp movie"), ("sound", "sound-only", "cp WAVE-sized"),
            ("movie60", "PCM", "ffmpeg pcm_s16le"), ("movie60", "-msadpcm", "ffmpeg adpcm_ms"),
            ("adx", "ADX to WAVE", "cp ADX WAVE-sized"), ("adx", "ADX movie", "ffmpeg ADX movie pcm_s16le"),
            ("adx", "ADX movie -msadpcm", "ffmpeg ADX movie adpcm_ms"))
    for m, job, other in jobs:
        cells = "  ".join(f"t{n}: {times[m][f'kestrel {job} t{n}']:.3f} s ({times[m][f'kestrel {job} t{n}'] / times[m][other]:.2f})"
                          for n in threads)
        print(f"  {m:8s} {job:18s} / {other:26s} {cells}")
print("peak memory (max RSS), 10-minute inputs:")
for line in open("peak.txt"):
    name, kb = line.rsplit(" ", 1)
    print(f"  {name:32s} {int(kb) / 1024:6.1f} MB  (goal for kestrel <= 5)")
PY
