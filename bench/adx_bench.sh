#!/usr/bin/env bash
# Whole-run timing and peak memory of the CRI ADX jobs, on generated inputs:
#   - ADX into WAVE of a 10-minute 44.1 kHz stereo ADX file made by ffmpeg,
#     side by side with cp of a file as large as the WAVE (goal: at most 2x),
#     and of the same sound written by ffmpeg into a pipe, whose header counts
#     0 samples (its length is found by reading the data through once more);
#   - peak memory of every ADX job (goal: at most 5 MB): ADX into WAVE, the
#     10-minute movie of bench/movie_bench.sh with its sound as ADX (PCM and
#     -msadpcm), and that movie with the 10-minute ADX as its external sound;
#   - the ADX movie against ffmpeg doing the same conversion.
# Inputs are made once into a cache directory outside the source tree.
#
# usage: bench/adx_bench.sh [KESTREL_BINARY]
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 10)
# Needs ffmpeg, hyperfine, python3, g++ and /usr/bin/time.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh"
bench_start 10 "${1:-}"

# Two tones with some noise per channel: the scales move as in real sound.
if [[ ! -s adx600.adx ]]; then
  ffmpeg -y -loglevel error -f lavfi \
    -i "aevalsrc=0.5*sin(440*2*PI*t)+0.05*random(0)|0.3*sin(660*2*PI*t)+0.05*random(1):s=44100:d=600" \
    -c:a adpcm_adx adx600.adx
fi
if [[ ! -s adx600_piped.adx ]]; then
  ffmpeg -loglevel error -f lavfi \
    -i "aevalsrc=0.5*sin(440*2*PI*t)+0.05*random(0)|0.3*sin(660*2*PI*t)+0.05*random(1):s=44100:d=600" \
    -c:a adpcm_adx -f adx - | cat > adx600_piped.adx
fi
# The 10-minute movie of movie_bench.sh (the 60-second one looped).
bench_movies
if [[ ! -s movie600_adx.cpk ]]; then
  g++ -std=c++20 -O2 -o make_adx_movie "$source_dir/bench/make_adx_movie.cpp"
  ffmpeg -y -loglevel error -i movie600.cpk -map 0:a -c:a adpcm_adx movie600_sound.adx
  ./make_adx_movie movie600.cpk movie600_sound.adx movie600_adx.cpk
fi
"$kestrel" adx600.adx adx600.wav >/dev/null
cp adx600.wav adx_wave_sized.bin  # what cp copies: as large as the WAVE
echo "ADX $(stat -c %s adx600.adx) bytes, WAVE $(stat -c %s adx600.wav) bytes"

hyperfine -N --warmup 2 --runs "$runs" --export-json times_adx.json \
  --command-name "kestrel ADX to WAVE" "$kestrel adx600.adx k_adx.wav" \
  --command-name "kestrel ADX (count 0) to WAVE" "$kestrel adx600_piped.adx k_adx_piped.wav" \
  --command-name "cp WAVE-sized" "cp adx_wave_sized.bin copy_adx.bin" \
  --command-name "kestrel ADX movie" "$kestrel movie600_adx.cpk k_adx.avi" \
  --command-name "ffmpeg ADX movie pcm_s16le" \
  "ffmpeg -y -loglevel error -i movie600_adx.cpk -c:v copy -c:a pcm_s16le f_adx.avi" >/dev/null

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
{
  echo "kestrel ADX to WAVE $(peak_kb "$kestrel" adx600.adx k_adx.wav)"
  echo "kestrel ADX movie $(peak_kb "$kestrel" movie600_adx.cpk k_adx.avi)"
  echo "kestrel ADX movie -msadpcm $(peak_kb "$kestrel" -msadpcm movie600_adx.cpk k_adx_ms.avi)"
  echo "kestrel external ADX $(peak_kb "$kestrel" movie600.cpk adx600.adx k_ext.avi)"
  echo "kestrel external ADX -msadpcm $(peak_kb "$kestrel" -msadpcm -1 movie600.cpk adx600.adx k_ext_ms.avi)"
} > peak_adx.txt

python3 - <<'PY'
import json
t = {r["command"]: r["median"] for r in json.load(open("times_adx.json"))["results"]}
print("medians (s): " + ", ".join(f"{k} {v:.3f}" for k, v in t.items()))
print(f"  ADX to WAVE / cp           {t['kestrel ADX to WAVE'] / t['cp WAVE-sized']:.2f}  (goal <= 2)")
print(f"  ADX (count 0) to WAVE / cp {t['kestrel ADX (count 0) to WAVE'] / t['cp WAVE-sized']:.2f}  (goal <= 2)")
print(f"  ADX movie / ffmpeg         {t['kestrel ADX movie'] / t['ffmpeg ADX movie pcm_s16le']:.2f}")
print("peak memory, 10-minute inputs (max RSS):")
for line in open("peak_adx.txt"):
    name, kb = line.rsplit(" ", 1)
    print(f"  {name:32s} {int(kb) / 1024:6.1f} MB  (goal <= 5)")
PY
