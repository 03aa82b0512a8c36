#!/usr/bin/env bash
# Back to the Saturn: whole-run timing and peak memory of the FILM jobs
# against cp, side by side in one hyperfine run, on generated 10-minute inputs:
#   - AVI into FILM: kestrel's own AVI of the 10-minute 320x224 Cinepak movie
#     (16-bit stereo 22050 Hz), against cp of the FILM it gives;
#   - a dub: the 10-minute FILM with a new 10-minute WAVE, against cp of the
#     dubbed FILM;
#   - ADX encoding: a 10-minute stereo 44100 Hz WAVE as the sound of a one-frame
#     AVI with -adx, against cp of the WAVE.
# The movie is the one bench/movie_bench.sh makes (made here when missing).
#
# usage: bench/film_bench.sh [KESTREL_BINARY]
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 5)
# Needs ffmpeg, hyperfine and /usr/bin/time.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh"
bench_start 5 "${1:-}"
mkdir -p film

bench_movies
cd film
[[ -s movie600.avi ]] || "$kestrel" ../movie600.cpk movie600.avi >/dev/null
[[ -s dub600.wav ]] || ffmpeg -y -loglevel error -f lavfi \
  -i "aevalsrc=0.4*sin(523*2*PI*t)+0.05*random(0)|0.3*sin(784*2*PI*t)+0.05*random(1):s=22050:d=600" \
  -c:a pcm_s16le dub600.wav
[[ -s wave44.wav ]] || ffmpeg -y -loglevel error -f lavfi \
  -i "aevalsrc=0.5*sin(440*2*PI*t)+0.05*random(0)|0.3*sin(660*2*PI*t)+0.05*random(1):s=44100:d=600" \
  -c:a pcm_s16le wave44.wav
[[ -s one_frame.avi ]] || ffmpeg -y -loglevel error -f lavfi -i testsrc=size=320x224:rate=1:duration=1 \
  -c:v cinepak one_frame.avi

# The outputs, once, for cp to copy.
rm -f avi.cpk dub.cpk adx.cpk
"$kestrel" movie600.avi avi.cpk >/dev/null
"$kestrel" ../movie600.cpk dub600.wav dub.cpk >/dev/null
"$kestrel" -adx one_frame.avi wave44.wav adx.cpk >/dev/null
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --warmup 1 --runs "$runs" --export-markdown film_bench.md \
  -n "cp FILM (AVI->FILM output)" "cp avi.cpk copy.cpk" \
  -n "kestrel AVI->FILM" "rm -f out.cpk; $kestrel movie600.avi out.cpk" \
  -n "cp FILM (dub output)" "cp dub.cpk copy.cpk" \
  -n "kestrel dub" "rm -f out.cpk; $kestrel ../movie600.cpk dub600.wav out.cpk" \
  -n "cp WAVE (44.1 kHz stereo)" "cp wave44.wav copy.wav" \
  -n "kestrel -adx" "rm -f out.cpk; $kestrel -adx one_frame.avi wave44.wav out.cpk"
for job in "movie600.avi out.cpk" "../movie600.cpk dub600.wav out.cpk" "-adx one_frame.avi wave44.wav out.cpk"; do
  rm -f out.cpk
  # shellcheck disable=SC2086
  peak=$(/usr/bin/time -v "$kestrel" $job 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "peak memory of kestrel $job: ${peak} KB"
done
rm -f out.cpk copy.cpk copy.wav
