#!/usr/bin/env bash
# Makes the media and projects of serve_bench.mjs and runs it.
#   bench/serve_bench.sh BUILD_DIR [PLAY_SECONDS]     (default build/release, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build/release}
[[ "$build" = /* ]] || build="$root/$build"
export SEIX_TOOL="$build/tools/seix/seix" PLAY_SECONDS=${2:-60}
work="$build/serve-bench"
mkdir -p "$work/media"
"$root/tests/serve/page-setup.sh" "$root/tools/page" "$work/page"
export SEIX_NODE_MODULES="$work/page/node_modules" BENCH_DIR="$work"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
cd "$work/media"
# The bench edit of render_compare.sh: ten 10 s 1280x720 clips, key frame every second.
for i in 0 1 2 3 4 5 6 7 8 9; do
  [[ -s clip$i.mp4 ]] || ff -f lavfi -i "testsrc2=s=1280x720:r=25:d=10" -f lavfi -i "sine=f=$((300 + 40 * i)):r=48000:d=10" \
    -ac 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -shortest clip$i.mp4
done
[[ -s uhd.mp4 ]] || ff -f lavfi -i "testsrc2=s=3840x2160:r=25:d=10" -f lavfi -i "sine=f=500:r=48000:d=10" \
  -ac 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -shortest uhd.mp4
# One white frame and a 40 ms beep at the start of every second, as long as
# the play asks for: the length is in the name, so a clip kept from a run of
# another length is never taken for this one.
flash=flash-$((PLAY_SECONDS + 20))s.mp4
[[ -s $flash ]] || ff -f lavfi -i "color=c=black:s=640x360:r=25:d=$((PLAY_SECONDS + 20)),geq=lum='if(lt(mod(N\,25)\,1)\,235\,16)':cb=128:cr=128" \
  -f lavfi -i "aevalsrc='if(lt(mod(t\,1)\,0.04)\,0.8*sin(2*PI*1000*t)\,0)':s=48000:d=$((PLAY_SECONDS + 20))" \
  -ac 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac "$flash"
[[ -s short.mp4 ]] || ff -f lavfi -i "testsrc2=s=320x180:r=25:d=2" -f lavfi -i "sine=r=48000:d=2" -ac 2 -c:v libx264 \
  -preset veryfast -pix_fmt yuv420p -c:a aac -shortest short.mp4
cd "$work"
{
  echo "<seix><timeline mode='0' width='1280' height='720' fps='25' pix_fmt='0' samplerate='48000' channels='2' sampleformat='3'>"
  for i in 0 1 2 3 4 5 6 7 8 9; do
    echo "<item source='media/clip$i.mp4' trim_start='1000' trim_end='8000' audio_fadein='500' audio_fadeout='500' sound_scale='0.8'/>"
  done
  echo "</timeline></seix>"
} > edit.seix
echo "<seix><timeline mode='0' fps='25'><item source='media/uhd.mp4'/></timeline></seix>" > uhd.seix
echo "<seix><timeline mode='0' fps='25'><item source='media/$flash'/></timeline></seix>" > flash.seix
{
  echo "<seix><timeline mode='0' width='320' height='180' fps='25'>"
  for i in $(seq 1000); do echo "<item source='media/short.mp4' trim_start='0' trim_end='$((500 + i % 7 * 100))'/>"; done
  echo "</timeline></seix>"
} > many.seix
node "$here/serve_bench.mjs"
