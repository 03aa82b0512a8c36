#!/bin/sh
# The Cinepak encoder side by side with ffmpeg's `cinepak` encoder, on clips
# made here from ffmpeg's lavfi sources (320x224, 15 and 24 frames a second):
# pans and zooms over a still picture, a cross-fade, cuts, flat anime-like
# areas and fine texture. For each clip ffmpeg encodes first (its defaults,
# into a FILM); kestrel is then given the --rate that brings its FILM to
# ffmpeg's size (within 3 %); both FILMs are decoded by ffmpeg and measured
# against the source (PSNR over R, G and B of all frames). Frames a second
# are each encoder's own run, elapsed time; peak memory is kestrel's.
#
#   bench/cinepak_encode_bench.sh KESTREL [WORK_DIR]
#
# Needs ffmpeg, python3 and /usr/bin/time. Ratios from one run: the machine
# may be shared.
set -eu
kestrel=$(realpath "$1")
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
F="ffmpeg -hide_banner -loglevel error -y"

# Stills: a detailed fractal, fine texture, and the fractal posterized with
# flat boxes (anime-like: flat colour, hard edges).
[ -f still.png ] || $F -f lavfi -i "mandelbrot=size=1280x896:start_scale=1.2:end_scale=1.2" -frames:v 1 still.png
[ -f texture.png ] || $F -f lavfi -i "nullsrc=size=1280x896,geq=r='128+90*sin(X*0.7+Y*0.3)*cos(Y*0.9)':g='128+80*sin(X*0.23+Y*1.1)':b='128+60*cos(X*1.3-Y*0.5)',noise=alls=30:allf=0" -frames:v 1 texture.png
[ -f anime.png ] || $F -i still.png -vf "lutrgb=r='trunc(val/48)*48+20':g='trunc(val/48)*48+20':b='trunc(val/48)*48+20',drawbox=x=200:y=150:w=300:h=200:color=0xf0e0c0:t=fill,drawbox=x=700:y=500:w=200:h=250:color=0x304080:t=fill" anime.png

# Each clip as raw rgb24 (the reference) and as an AVI of bgr24 pictures.
raw="-pix_fmt rgb24 -f rawvideo"
make_clip() {  # name fps, then ffmpeg's input and filter words
  name=$1; shift; fps=$1; shift
  [ -f "$name.rgb" ] || $F "$@" $raw "$name.rgb"
  [ -f "$name.avi" ] || $F -f rawvideo -pix_fmt rgb24 -s 320x224 -r "$fps" -i "$name.rgb" -c:v rawvideo -pix_fmt bgr24 "$name.avi"
}
make_clip pan15 15 -loop 1 -framerate 15 -i still.png -t 4 -vf "crop=320:224:x='40+t*60':y='100+t*25'"
make_clip zoom24 24 -loop 1 -framerate 24 -i still.png -t 4 -vf "scale=640:448,zoompan=z='1+on*0.008':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=320x224:fps=24"
make_clip fade24 24 -loop 1 -framerate 24 -t 3 -i still.png -loop 1 -framerate 24 -t 3 -i texture.png -filter_complex "[0]crop=320:224:600:300,format=rgb24[a];[1]crop=320:224:100:100,format=rgb24[b];[a][b]xfade=transition=fade:duration=2:offset=0.5"
make_clip cuts15 15 -loop 1 -framerate 15 -t 1 -i still.png -loop 1 -framerate 15 -t 1 -i texture.png -loop 1 -framerate 15 -t 1 -i anime.png -f lavfi -t 1 -i testsrc2=size=320x224:rate=15 -filter_complex "[0]crop=320:224:x='200+t*20':y=400,format=rgb24[a];[1]crop=320:224:300:200,format=rgb24[b];[2]crop=320:224:x='500-t*30':y=100,format=rgb24[c];[3]format=rgb24[d];[a][b][c][d]concat=n=4"
make_clip anime24 24 -loop 1 -framerate 24 -i anime.png -t 4 -vf "crop=320:224:x='100+t*40':y=120,drawbox=x='t*50':y=80:w=60:h=40:color=0xffe0a0:t=fill"
make_clip texture15 15 -loop 1 -framerate 15 -i texture.png -t 4 -vf "crop=320:224:x='200+t*16':y='200+t*8'"

seconds() { python3 -c "import time; print(time.monotonic())"; }
psnr() {  # film fps reference
  ffmpeg -hide_banner -i "$1" -f rawvideo -pix_fmt rgb24 -s 320x224 -r "$2" -i "$3" \
    -lavfi "[0]format=gbrp[a];[1]format=gbrp[b];[a][b]psnr" -f null - 2>&1 | sed -n 's/.*average:\([0-9.inf]*\).*/\1/p'
}
frames_of() { echo $(( $(stat -c %s "$1") / (320 * 224 * 3) )); }

printf '%-10s %9s %9s %7s %7s %6s %7s %7s %6s %7s\n' clip ffmpeg kestrel size ffmpeg kestrel gain ffmpeg kestrel memory
printf '%-10s %9s %9s %7s %7s %6s %7s %7s %6s %7s\n' '' bytes bytes '' dB dB dB fps fps MB
total_gain=0
count=0
for clip in pan15 zoom24 fade24 cuts15 anime24 texture15; do
  fps=${clip#"${clip%??}"}
  frames=$(frames_of "$clip.rgb")
  start=$(seconds)
  $F -i "$clip.avi" -c:v cinepak -f film_cpk "ff_$clip.cpk"
  ff_time=$(python3 -c "import time; print(time.monotonic() - $start)")
  ff_bytes=$(stat -c %s "ff_$clip.cpk")
  # The rate that gives ffmpeg's size: start from its bytes a second, then
  # follow kestrel's own size.
  rate=$(python3 -c "print(max(1, round($ff_bytes * $fps / $frames / 1024 / 0.85)))")
  for attempt in 1 2 3 4 5; do
    rm -f "k_$clip.cpk"
    start=$(seconds)
    /usr/bin/time -f %M -o "k_$clip.mem" "$kestrel" --rate "$rate" "$clip.avi" "k_$clip.cpk" > /dev/null
    k_time=$(python3 -c "import time; print(time.monotonic() - $start)")
    k_bytes=$(stat -c %s "k_$clip.cpk")
    off=$(python3 -c "print(abs($k_bytes / $ff_bytes - 1) <= 0.03)")
    [ "$off" = True ] && break
    rate=$(python3 -c "print(max(1, round($rate * $ff_bytes / $k_bytes)))")
  done
  # Where no rate brings kestrel's FILM up to ffmpeg's size, the smaller
  # FILM is compared as it is: its pictures stop gaining from more bytes.
  note=""
  [ "$off" = True ] || note=$(python3 -c "print(' (kestrel smaller at every rate tried)' if $k_bytes < $ff_bytes else ' (size not matched)')")
  ff_psnr=$(psnr "ff_$clip.cpk" "$fps" "$clip.rgb")
  k_psnr=$(psnr "k_$clip.cpk" "$fps" "$clip.rgb")
  memory=$(python3 -c "print(round($(cat "k_$clip.mem") / 1024, 1))")
  gain=$(python3 -c "print(round($k_psnr - $ff_psnr, 2))")
  total_gain=$(python3 -c "print($total_gain + $gain)")
  count=$((count + 1))
  printf '%-10s %9d %9d %+6.1f%% %7.2f %7.2f %+6.2f %7.1f %7.1f %6.1f%s\n' "$clip" "$ff_bytes" "$k_bytes" \
    "$(python3 -c "print(100 * ($k_bytes / $ff_bytes - 1))")" "$ff_psnr" "$k_psnr" "$gain" \
    "$(python3 -c "print($frames / $ff_time)")" "$(python3 -c "print($frames / $k_time)")" "$memory" "$note"
done
printf 'mean gain %+.2f dB\n' "$(python3 -c "print($total_gain / $count)")"
