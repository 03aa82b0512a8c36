#!/usr/bin/env bash
# Batches and disc images against single-file runs, side by side in one run:
#   - 8 one-minute movies converted by one batch command against the same 8
#     converted by 8 single-file commands one after another (goal: at most 0.7x
#     on two processors), with the same outputs;
#   - the same 8 movies read out of a disc image (an ISO, and its sectors
#     wrapped as a raw MODE1/2352 BIN/CUE) against the batch of the same files
#     already extracted into a folder (goal: at most 1.1x), with the same outputs;
#   - the peak memory of each (goal: at most 5 MB per item in flight).
# Inputs are made once into a cache directory outside the source tree.
#
# usage: bench/batch_bench.sh [KESTREL_BINARY]
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 5)
# Needs ffmpeg, xorriso, hyperfine, python3 and /usr/bin/time.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${KESTREL_BENCH_CACHE:-/tmp/kestrel-bench}
runs=${KESTREL_BENCH_RUNS:-5}
kestrel=${1:-}
if [[ -z "$kestrel" ]]; then
  cmake -S "$source_dir" -B "$source_dir/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$source_dir/build-bench" -j2 --target kestrel >/dev/null
  kestrel="$source_dir/build-bench/kestrel"
fi
kestrel=$(realpath "$kestrel")
mkdir -p "$cache"
cd "$cache"

if [[ ! -s movie60.cpk ]]; then
  ffmpeg -y -loglevel error -f lavfi -i testsrc=size=320x224:rate=15:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=22050:duration=60 -ac 2 \
    -c:v cinepak -c:a pcm_s16be_planar -f film_cpk movie60.cpk
fi
rm -rf batch && mkdir -p batch/GAME/MOVIE
for i in 1 2 3 4 5 6 7 8; do cp movie60.cpk "batch/GAME/MOVIE/M$i.CPK"; done
(cd batch && xorriso -as mkisofs -quiet -o GAME.iso GAME 2>/dev/null)
# The ISO's sectors as raw Mode 1 sectors (sync, header, data, EDC/ECC left 0).
python3 - batch/GAME.iso batch/GAME.bin <<'PY'
import sys
iso = open(sys.argv[1], 'rb').read()
bcd = lambda n: (n // 10) << 4 | n % 10
with open(sys.argv[2], 'wb') as out:
    for i in range(len(iso) // 2048):
        lba = i + 150
        head = bytes([0] + [0xFF] * 10 + [0, bcd(lba // 4500), bcd(lba // 75 % 60), bcd(lba % 75), 1])
        out.write(head + iso[i * 2048:(i + 1) * 2048] + bytes(288))
PY
printf 'FILE "GAME.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' > batch/GAME.cue

cd batch
# The 8 single-file runs one after another, as a user's shell loop makes them.
printf 'for i in 1 2 3 4 5 6 7 8; do "%s" "GAME/MOVIE/M$i.CPK" "single/M$i.avi" >/dev/null; done\n' \
  "$kestrel" > singles.sh
mkdir -p single
hyperfine --runs "$runs" --warmup 1 --export-markdown ../batch-times.md \
  -n "8 single runs" "bash singles.sh" \
  -n "one batch of 8" "$kestrel --out folder GAME/MOVIE >/dev/null" \
  -n "ISO image" "$kestrel --out iso GAME.iso >/dev/null" \
  -n "BIN/CUE image" "$kestrel --out cue GAME.cue >/dev/null"

differ=0
for i in 1 2 3 4 5 6 7 8; do
  for out in "folder/MOVIE/M$i.avi" "iso/GAME/MOVIE/M$i.avi" "cue/GAME/MOVIE/M$i.avi"; do
    cmp -s "single/M$i.avi" "$out" || { echo "differs: $out"; differ=1; }
  done
done
[[ $differ -eq 0 ]] && echo "every output equals its single-file run"

for cmd in "GAME/MOVIE/M1.CPK single/M1.avi" "--out folder GAME/MOVIE" "--out iso GAME.iso" "--out cue GAME.cue"; do
  # shellcheck disable=SC2086
  peak=$(/usr/bin/time -f %M "$kestrel" $cmd 2>&1 >/dev/null | tail -1)
  echo "peak memory $((peak / 1024)).$(((peak % 1024) * 10 / 1024)) MB: kestrel $cmd"
done
exit $differ
