#!/usr/bin/env bash
# Makes the demo's media with ffmpeg (into examples/media/), then renders
# examples/demo.seix to out/demo.mp4 and draws its contact sheet out/demo.png.
#   examples/make-demo.sh BUILD_DIR      (default build/release)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build/release}
[[ "$build" = /* ]] || build="$root/$build"
seix="$build/tools/seix/seix"
if [[ ! -x "$seix" ]]; then
  echo "make-demo: $seix is not built (cmake --build $build --target seix)" >&2
  exit 1
fi
command -v ffmpeg >/dev/null || { echo "make-demo: the ffmpeg command is needed" >&2; exit 1; }

media="$here/media"
mkdir -p "$media" "$root/out"
make_media() {  # NAME ffmpeg-arguments...
  local name=$1
  shift
  [[ -s "$media/$name" ]] && return 0
  echo "make-demo: making media/$name"
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$media/$name.tmp.${name##*.}"
  mv "$media/$name.tmp.${name##*.}" "$media/$name"
}

# Three clips of different sizes and sound formats, a replacement track, a logo.
make_media intro.mp4 -f lavfi -i "testsrc2=s=640x360:r=25:d=6" -f lavfi -i "sine=f=440:r=44100:d=6" \
  -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
make_media bars.mp4 -f lavfi -i "smptehdbars=s=480x360:r=25:d=5" -f lavfi -i "sine=f=660:r=48000:d=5" \
  -ac 1 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest
make_media life.mp4 -f lavfi -i "life=s=320x180:r=25:mold=10:ratio=0.1:death_color=#203050:life_color=#ffdd55,scale=640:360:flags=neighbor" \
  -f lavfi -i "anoisesrc=a=0.05:r=44100:d=5" -t 5 -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac
make_media music.wav -f lavfi -i "aevalsrc=0.2*sin(2*PI*330*t)+0.2*sin(2*PI*415*t)+0.2*sin(2*PI*494*t):s=44100:d=6" -ac 2
make_media logo.png -f lavfi -i "testsrc=s=96x96:d=1" -frames:v 1

"$seix" check "$here/demo.seix" || echo "make-demo: seix check reported problems (see above); rendering anyway" >&2
"$seix" render "$here/demo.seix" -o "$root/out/demo.mp4" -y --preset veryfast
"$seix" thumbs "$here/demo.seix" -o "$root/out/demo.png" -y
"$seix" info "$here/demo.seix"
echo "make-demo: out/demo.mp4 and out/demo.png are ready"
