#!/usr/bin/env bash
# Batches and disc images against single-file runs, side by side in one run:
#   - 8 one-minute movies converted by one batch command against the same 8
#     converted by 8 single-file commands one after another (goal: at most 0.7x
#     on two processors), with the same outputs;
#   - the same 8 movies read out of a disc image (an ISO, and its sectors
#     wrapped as a raw MODE1/2352 BIN/CUE, an Alcohol MDS/MDF and a Nero NRG)
#     against the batch of the same files already extracted into a folder
#     (goal: at most 1.1x), with the same outputs;
#   - the peak memory of each (goal: at most 5 MB per item in flight).
# Inputs are made once into a cache directory outside the source tree.
#
# usage: bench/batch_bench.sh [KESTREL_BINARY]
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 5)
# Needs ffmpeg, xorriso, hyperfine, python3 and /usr/bin/time.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh"
bench_start 5 "${1:-}"

bench_movies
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
# The same sectors as an Alcohol MDF with its MDS (version 1.3, one track
# block, its extra block and the footer naming "*.mdf"), and as a Nero NRG
# (version 2: the sectors, a DAOX chunk, END! and the NER5 footer).
cp batch/GAME.bin batch/GAME.mdf
python3 - batch/GAME.bin batch/GAME.mds batch/GAME.nrg <<'PY'
import struct, sys
size = len(open(sys.argv[1], 'rb').read())
sectors = size // 2352
mds = bytearray(88 + 24 + 80 + 8 + 16)
mds[0:18] = b'MEDIA DESCRIPTOR\x01\x03'
struct.pack_into('<H', mds, 20, 1)
struct.pack_into('<I', mds, 80, 88)
struct.pack_into('<iiHBBHHII', mds, 88, -150, sectors, 1, 1, 0, 1, 1, 0, 112)
struct.pack_into('<BBBBB', mds, 112, 0xAA, 0, 0x14, 0, 1)
struct.pack_into('<IH', mds, 112 + 12, 192, 2352)
struct.pack_into('<IQII', mds, 112 + 36, 0, 0, 1, 200)
struct.pack_into('<II', mds, 192, 150, sectors)
struct.pack_into('<II', mds, 200, 216, 0)
open(sys.argv[2], 'wb').write(bytes(mds) + b'*.mdf\x00')
dao = struct.pack('>I', 22 + 42) + bytes(16) + bytes([1, 1])
dao += b'0' * 12 + struct.pack('>HBBHQQQ', 2352, 0x05, 0, 1, 0, 0, size)
chunks = b'DAOX' + struct.pack('>I', len(dao)) + dao + b'END!' + struct.pack('>I', 0)
with open(sys.argv[3], 'wb') as out:
    out.write(open(sys.argv[1], 'rb').read() + chunks + b'NER5' + struct.pack('>Q', size))
PY

cd batch
# The 8 single-file runs one after another, as a user's shell loop makes them.
printf 'for i in 1 2 3 4 5 6 7 8; do "%s" "GAME/MOVIE/M$i.CPK" "single/M$i.avi" >/dev/null; done\n' \
  "$kestrel" > singles.sh
mkdir -p single
hyperfine --runs "$runs" --warmup 1 --export-markdown ../batch-times.md \
  -n "8 single runs" "bash singles.sh" \
  -n "one batch of 8" "$kestrel --out folder GAME/MOVIE >/dev/null" \
  -n "ISO image" "$kestrel --out iso GAME.iso >/dev/null" \
  -n "BIN/CUE image" "$kestrel --out cue GAME.cue >/dev/null" \
  -n "MDS/MDF image" "$kestrel --out mds GAME.mds >/dev/null" \
  -n "NRG image" "$kestrel --out nrg GAME.nrg >/dev/null"

differ=0
for i in 1 2 3 4 5 6 7 8; do
  for out in "folder/MOVIE/M$i.avi" "iso/GAME/MOVIE/M$i.avi" "cue/GAME/MOVIE/M$i.avi" "mds/GAME/MOVIE/M$i.avi" \
             "nrg/GAME/MOVIE/M$i.avi"; do
    cmp -s "single/M$i.avi" "$out" || { echo "differs: $out"; differ=1; }
  done
done
[[ $differ -eq 0 ]] && echo "every output equals its single-file run"

for cmd in "GAME/MOVIE/M1.CPK single/M1.avi" "--out folder GAME/MOVIE" "--out iso GAME.iso" "--out cue GAME.cue" \
           "--out mds GAME.mds" "--out nrg GAME.nrg"; do
  # shellcheck disable=SC2086
  peak=$(/usr/bin/time -f %M "$kestrel" $cmd 2>&1 >/dev/null | tail -1)
  echo "peak memory $((peak / 1024)).$(((peak % 1024) * 10 / 1024)) MB: kestrel $cmd"
done
exit $differ
