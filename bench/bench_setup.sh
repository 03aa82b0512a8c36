# Sourced by the bench scripts: what each of them begins with.
#   bench_start DEFAULT_RUNS [KESTREL_BINARY]
#     sets source_dir, cache (KESTREL_BENCH_CACHE, default /tmp/kestrel-bench),
#     runs (KESTREL_BENCH_RUNS, default DEFAULT_RUNS) and kestrel (the binary
#     given, else a Release build made in build-bench/), then enters the cache;
#   bench_movies
#     makes the 60-second 320x224 movie (15 frames a second, 16-bit stereo
#     22050 Hz) and the 10-minute one (it looped) in the cache when missing.

bench_start() {
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cache=${KESTREL_BENCH_CACHE:-/tmp/kestrel-bench}
  runs=${KESTREL_BENCH_RUNS:-$1}
  kestrel=${2:-}
  if [[ -z "$kestrel" ]]; then
    cmake -S "$source_dir" -B "$source_dir/build-bench" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$source_dir/build-bench" -j2 --target kestrel >/dev/null
    kestrel="$source_dir/build-bench/kestrel"
  fi
  kestrel=$(realpath "$kestrel")
  mkdir -p "$cache"
  cd "$cache"
}

bench_movies() {
  if [[ ! -s movie60.cpk ]]; then
    ffmpeg -y -loglevel error -f lavfi -i testsrc=size=320x224:rate=15:duration=60 \
      -f lavfi -i sine=frequency=440:sample_rate=22050:duration=60 -ac 2 \
      -c:v cinepak -c:a pcm_s16be_planar -f film_cpk movie60.cpk
  fi
  if [[ ! -s movie600.cpk ]]; then
    ffmpeg -y -loglevel error -stream_loop 9 -i movie60.cpk -c copy -f film_cpk movie600.cpk
  fi
}
