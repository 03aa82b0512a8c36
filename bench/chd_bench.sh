#!/usr/bin/env bash
# A disc kept as a CHD image against the two-step way a user has without
# kestrel's CHD reader, side by side in one run:
#   - the disc (8 one-minute movies and two CD audio tracks; data sectors with
#     their ECC, so that chdman strips it and kestrel makes it again) from
#     its CHD in one command, against `chdman extractcd` into BIN/CUE followed
#     by kestrel on the cue (goal: at most 0.5x), with the same outputs;
#   - the peak memory of kestrel on the CHD against kestrel on the BIN/CUE set
#     (goal: at most 8 MB more), and chdman's own for reference;
#   - the hunks a batch over the CHD unpacks (each the files need once),
#     against those the image holds, counted by bench/chd_hunks.cpp built
#     against the kestrel_core library beside the binary.
# Inputs are made once into a cache directory outside the source tree.
#
# usage: bench/chd_bench.sh [KESTREL_BINARY]
#   KESTREL_BENCH_CACHE: the cache directory (default /tmp/kestrel-bench)
#   KESTREL_BENCH_RUNS:  timed runs per command (default 3)
# Needs ffmpeg, xorriso, chdman (mame-tools), hyperfine, python3, g++ and /usr/bin/time.
set -euo pipefail

source "$(dirname "$0")/bench_setup.sh"
bench_start 3 "${1:-}"

bench_movies
if [[ ! -s chd/GAME.chd ]]; then
  rm -rf chd && mkdir -p chd/GAME/MOVIE
  for i in 1 2 3 4 5 6 7 8; do cp movie60.cpk "chd/GAME/MOVIE/M$i.CPK"; done
  (cd chd && xorriso -as mkisofs -quiet -o GAME.iso GAME 2>/dev/null)
  # Two minutes of CD audio in two tracks.
  ffmpeg -y -loglevel error -f lavfi -i sine=frequency=330:sample_rate=44100:duration=60 -ac 2 -f s16le chd/a2.raw
  ffmpeg -y -loglevel error -f lavfi -i anoisesrc=sample_rate=44100:duration=60:amplitude=0.3 -ac 2 -f s16le chd/a3.raw
  # The ISO's sectors as raw Mode 1 sectors with their EDC and ECC.
  python3 - chd/GAME.iso chd/GAME.bin <<'PY'
import sys
from operator import itemgetter
iso = open(sys.argv[1], 'rb').read()
bcd = lambda n: (n // 10) << 4 | n % 10
# GF(2^8) of the CD's polynomial: times alpha, and back from (alpha + 1).
f, b = bytearray(256), bytearray(256)
for i in range(256):
    j = (i << 1) ^ (0x11D if i & 0x80 else 0)
    f[i] = j
    b[i ^ j] = i
f, b = bytes(f), bytes(b)
def xor(p, q):
    return (int.from_bytes(p, 'big') ^ int.from_bytes(q, 'big')).to_bytes(len(p), 'big')
def code(rows, count, width):
    # One code word per column of `count` rows of `width` bytes.
    x = y = bytes(width)
    for k in range(count):
        row = rows[k * width:(k + 1) * width]
        x = xor(x, row).translate(f)
        y = xor(y, row)
    x = xor(x.translate(f), y).translate(b)
    return x + xor(x, y)
# P reads the covered bytes row by row; Q along diagonals.
q_order = itemgetter(*[12 + ((m >> 1) * 86 + (m & 1) + 88 * k) % 2236 for k in range(43) for m in range(52)])
with open(sys.argv[2], 'wb') as out:
    for i in range(len(iso) // 2048):
        lba = i + 150
        s = bytearray([0] + [0xFF] * 10 + [0, bcd(lba // 4500), bcd(lba // 75 % 60), bcd(lba % 75), 1])
        s += iso[i * 2048:(i + 1) * 2048] + bytes(288)  # EDC left 0: the parity covers it as it is
        s[0x81C:0x8C8] = code(bytes(s[12:12 + 2064]), 24, 86)
        s[0x8C8:0x930] = code(bytes(q_order(s)), 43, 52)
        out.write(s)
PY
  cat >chd/GAME.cue <<'CUE'
FILE "GAME.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
FILE "a2.raw" BINARY
  TRACK 02 AUDIO
    INDEX 01 00:00:00
FILE "a3.raw" BINARY
  TRACK 03 AUDIO
    INDEX 01 00:00:00
CUE
  chdman createcd -i chd/GAME.cue -o chd/GAME.chd -f >/dev/null 2>&1
fi

cd chd
rm -rf one two extracted && mkdir -p extracted
printf 'chdman extractcd -i GAME.chd -o extracted/GAME.cue -ob extracted/GAME.bin -f >/dev/null 2>&1 && "%s" --out two extracted/GAME.cue >/dev/null\n' \
  "$kestrel" > two_steps.sh
hyperfine --runs "$runs" --warmup 1 --export-markdown ../chd-times.md \
  --prepare "rm -rf one two extracted/GAME.bin" \
  -n "chdman extractcd + kestrel on the cue" "bash two_steps.sh" \
  -n "kestrel on the CHD" "$kestrel --out one GAME.chd >/dev/null"

# Fresh outputs of both ways, compared file by file.
rm -rf one two extracted/GAME.bin
bash two_steps.sh
"$kestrel" --out one GAME.chd >/dev/null
differ=0
count=0
while IFS= read -r -d '' made; do
  rel=${made#one/GAME/}
  cmp -s "$made" "two/GAME/$rel" || { echo "differs: $rel"; differ=1; }
  count=$((count + 1))
done < <(find one -type f -print0)
[[ $differ -eq 0 ]] && echo "all $count outputs equal the two-step way's"

peak() {
  /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1
  tail -1 peak.txt
}
mb() { echo "$(($1 / 1024)).$((($1 % 1024) * 10 / 1024)) MB"; }
rm -rf one two
cue_peak=$(peak "$kestrel" --out two GAME.cue)
chd_peak=$(peak "$kestrel" --out one GAME.chd)
chdman_peak=$(peak chdman extractcd -i GAME.chd -o extracted/GAME.cue -ob extracted/GAME.bin -f)
echo "peak memory: kestrel on the BIN/CUE set $(mb "$cue_peak"), on the CHD $(mb "$chd_peak")" \
  "($(mb $((chd_peak - cue_peak))) more), chdman extractcd $(mb "$chdman_peak")"
library="$(dirname "$kestrel")/libkestrel_core.a"
if [[ -f "$library" ]]; then
  g++ -std=c++20 -O2 -I"$source_dir/src" -o chd_hunks "$source_dir/bench/chd_hunks.cpp" "$library" \
    -llzma -lz -lFLAC -lzstd -pthread
  rm -rf counted && ./chd_hunks counted GAME.chd && rm -rf counted
else
  hunks=$(chdman info -i GAME.chd | sed -n 's/^Total Hunks: *//p' | tr -d ,)
  echo "the CHD holds $hunks hunks (no libkestrel_core.a beside $kestrel to count those unpacked)"
fi
exit $differ
