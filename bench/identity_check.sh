#!/usr/bin/env bash
# Byte-identity check of whole runs: every job, on the sample movie and on
# generated inputs, run by two kestrel binaries (say, before and after a speed
# change); prints one line per case and fails if any output or console text
# differs.
#
# usage: bench/identity_check.sh OLD_KESTREL NEW_KESTREL [MOVIE.cpk...]
#   Generated inputs are made in a cache directory (KESTREL_BENCH_CACHE,
#   default /tmp/kestrel-bench).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
movies=("$source_dir/samples/sample.cpk" "$@")
cache=${KESTREL_BENCH_CACHE:-/tmp/kestrel-bench}
mkdir -p "$cache/identity"
cd "$cache/identity"

g++ -std=c++20 -O2 -o make_xa_aiff "$source_dir/bench/make_xa_aiff.cpp"
./make_xa_aiff xa_stereo.adp 20 22050 2
./make_xa_aiff xa_mono.adp 20 11025 1
./make_xa_aiff xa_long.adp 120 44100 2
"$new" xa_stereo.adp wave16_stereo.wav >/dev/null 2>&1
ffmpeg -y -loglevel error -f lavfi -i sine=frequency=300:sample_rate=11025:duration=15 -c:a pcm_u8 wave8_mono.wav
ffmpeg -y -loglevel error -f lavfi -i sine=frequency=500:sample_rate=44100:duration=15 -ac 2 -c:a pcm_u8 wave8_stereo.wav
ffmpeg -y -loglevel error -f lavfi -i sine=frequency=700:sample_rate=22050:duration=15 -c:a pcm_s16le wave16_mono.wav
# CRI ADX: files by ffmpeg, and a movie whose sound chunks hold ADX.
ffmpeg -y -loglevel error -f lavfi -i "aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=44100:d=20" \
  -c:a adpcm_adx adx_stereo.adx
ffmpeg -y -loglevel error -f lavfi -i sine=frequency=500:sample_rate=22050:duration=20 -c:a adpcm_adx adx_mono.adx
g++ -std=c++20 -O2 -o make_adx_movie "$source_dir/bench/make_adx_movie.cpp"
./make_adx_movie "$source_dir/samples/sample.cpk" adx_stereo.adx adx_movie.cpk

failures=0
check() {  # check NAME OUTPUT ARGS...: runs both binaries, compares output file and console text
  local name=$1 output=$2
  shift 2
  local status_old=0 status_new=0
  "$old" "${@/OUT/old_$output}" >old.console 2>&1 || status_old=$?
  "$new" "${@/OUT/new_$output}" >new.console 2>&1 || status_new=$?
  sed -i "s/old_$output/OUT/g" old.console
  sed -i "s/new_$output/OUT/g" new.console
  if [[ $status_old == 0 && $status_new == 0 ]] && cmp -s "old_$output" "new_$output" && cmp -s old.console new.console; then
    echo "same  $(md5sum <"new_$output" | cut -c1-32)  $name"
  else
    echo "DIFFERENT  $name"
    failures=$((failures + 1))
  fi
  rm -f "old_$output" "new_$output"
}

for movie in "${movies[@]}"; do
  m=$(basename "$movie")
  for codec in "" "-msadpcm"; do
    for delay in "" "+1.5" "-2"; do
      args=()
      [[ -n $codec ]] && args+=("$codec")
      [[ -n $delay ]] && args+=("$delay")
      # A delay is given only with an external sound.
      [[ -z $delay ]] && check "$m $codec" out.avi "${args[@]}" "$movie" OUT
      for sound in xa_stereo.adp xa_mono.adp wave16_stereo.wav wave16_mono.wav wave8_mono.wav wave8_stereo.wav \
                   adx_stereo.adx adx_mono.adx; do
        check "$m $codec $delay + $sound" out.avi "${args[@]}" "$movie" "$sound" OUT
      done
    done
  done
done
# The pictures decoded, and a movie's sound alone.
for movie in "${movies[@]}"; do
  m=$(basename "$movie")
  check "$m -rgb" out.avi -rgb "$movie" OUT
  check "$m -rgb -msadpcm +1.5 + wave16_stereo.wav" out.avi -rgb -msadpcm +1.5 "$movie" wave16_stereo.wav OUT
  check "$m -rgb -2 + adx_stereo.adx" out.avi -rgb -2 "$movie" adx_stereo.adx OUT
  check "$m sound as WAVE" out.wav "$movie" OUT
done
# Back to FILM: a Cinepak AVI into FILM, dubs of it and of the FILM, the
# new sound as ADX, and an uncompressed AVI encoded (its bytes change on
# purpose when the encoder's choices do).
"$new" "${movies[0]}" cinepak.avi >/dev/null 2>&1
"$new" -rgb "${movies[0]}" pictures.avi >/dev/null 2>&1
check "Cinepak AVI into FILM" out.cpk cinepak.avi OUT
check "dub of the AVI + wave16_stereo.wav" out.cpk cinepak.avi wave16_stereo.wav OUT
check "dub of the FILM +0.5 + wave16_stereo.wav" out.cpk +0.5 "${movies[0]}" wave16_stereo.wav OUT
check "dub -adx + wave16_stereo.wav" out.cpk -adx cinepak.avi wave16_stereo.wav OUT
check "encoder, uncompressed AVI into FILM" out.cpk pictures.avi OUT
rm -f cinepak.avi pictures.avi
for xa in xa_stereo.adp xa_mono.adp xa_long.adp; do
  check "sound-only $xa" out.wav "$xa" OUT
done
for adx in adx_stereo.adx adx_mono.adx; do
  check "ADX into WAVE $adx" out.wav "$adx" OUT
done
for codec in "" "-msadpcm"; do
  check "ADX movie $codec" out.avi ${codec:+"$codec"} adx_movie.cpk OUT
done
echo "$failures case(s) differ"
[[ $failures == 0 ]]
