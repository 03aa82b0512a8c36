#!/usr/bin/env bash
# Times the sound-only job (XA-ADPCM AIFF -> WAVE) on a generated 10-minute
# 44.1 kHz stereo file against `cp` of a file as large as the WAVE it writes,
# side by side, and prints the ratio. The goal is a ratio of at most 2.
#
# usage: bench/soundconv_bench.sh [KESTREL_BINARY]
#   Without a binary, a Release build is made in build-bench/ of the source tree.
#   Uses hyperfine when present (set SOUNDCONV_BENCH_NO_HYPERFINE=1 to use the
#   plain /usr/bin/time loop instead).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
kestrel=${1:-}
if [[ -z "$kestrel" ]]; then
  cmake -S "$source_dir" -B "$source_dir/build-bench" -DCMAKE_BUILD_TYPE=Release \
    -DKESTREL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$source_dir/build-bench" -j2 --target kestrel >/dev/null
  kestrel="$source_dir/build-bench/kestrel"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -o "$work/make_xa_aiff" "$source_dir/bench/make_xa_aiff.cpp"
"$work/make_xa_aiff" "$work/in.adp" 600 44100 2
"$kestrel" "$work/in.adp" "$work/out.wav" >/dev/null 2>&1
# The file that cp copies: as large as the WAVE, filled with its own bytes.
cp "$work/out.wav" "$work/same_size.bin"
echo "input $(stat -c %s "$work/in.adp") bytes, WAVE $(stat -c %s "$work/out.wav") bytes"

convert_cmd="$kestrel $work/in.adp $work/out.wav"
copy_cmd="cp $work/same_size.bin $work/copy.bin"

if [[ -z "${SOUNDCONV_BENCH_NO_HYPERFINE:-}" ]] && command -v hyperfine >/dev/null; then
  hyperfine --warmup 2 --runs 10 --export-json "$work/times.json" \
    --command-name kestrel "$convert_cmd >/dev/null 2>&1" \
    --command-name cp "$copy_cmd"
  python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ratio = results["kestrel"]["median"] / results["cp"]["median"]
print(f"ratio kestrel / cp (median wall time): {ratio:.2f}  (goal: at most 2)")
PY
else
  runs=10
  seconds_of() {  # median wall time of $runs runs of the command in $1
    for _ in $(seq "$runs"); do
      /usr/bin/time -f %e bash -c "$1 >/dev/null 2>&1" 2>&1 | tail -n 1
    done | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
  }
  k=$(seconds_of "$convert_cmd")
  c=$(seconds_of "$copy_cmd")
  echo "kestrel median ${k}s, cp median ${c}s"
  python3 -c "print(f'ratio kestrel / cp (median wall time): {$k / max($c, 0.01):.2f}  (goal: at most 2)')"
fi
