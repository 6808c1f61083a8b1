#!/usr/bin/env bash
# The tool examples of README.md run as written: the block after "Given
# clips/a.mp4, ..." is taken from the README and run line by line with the
# built seix on PATH, over clips made with ffmpeg in a scratch folder. A
# stand-in ffplay takes the whole piped stream, as a player does, and
# probes it (no display here).
#   readme-examples.sh SEIX_FOLDER README
set -euo pipefail
seix_folder=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clips" "$work/bin"
cat >"$work/bin/ffplay" <<'STUB'
#!/usr/bin/env bash
[[ "$1" == - ]] || exit 2
cat >piped.nut
ffprobe -v error -show_entries format=format_name -of csv=p=0 piped.nut
STUB
chmod +x "$work/bin/ffplay"
mk() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
mk -f lavfi -i testsrc2=s=320x180:r=25:d=9 -f lavfi -i sine=r=48000:d=9 -c:v libx264 -preset ultrafast -c:a aac "$work/clips/a.mp4"
mk -f lavfi -i smptebars=s=320x240:r=25:d=3 -f lavfi -i sine=f=660:r=44100:d=3 -c:v libx264 -preset ultrafast -c:a aac \
  "$work/clips/b.mp4"
mk -f lavfi -i testsrc=s=48x48:d=1 -frames:v 1 "$work/logo.png"
mk -f lavfi -i sine=f=330:r=44100:d=2 "$work/music.wav"

# The example block: from the line after "Given clips/a.mp4" to its closing fence.
script=$(awk '/^Given `clips\/a.mp4`/ { found = 1; next }
              found && /^```sh$/ { inside = 1; next }
              inside && /^```$/ { exit }
              inside { print }' "$readme")
[[ -n "$script" ]] || { echo "no example block in $readme"; exit 1; }
cd "$work"
export PATH="$work/bin:$seix_folder:$PATH"
printf 'set -euo pipefail\n%s\n' "$script" >examples.sh
bash -x examples.sh >examples.log 2>&1 || { tail -n 40 examples.log; echo "README example failed"; exit 1; }
for f in cut.seix cut.mp4 cut.webm cut.md5 piped.nut sheet.jpg copy.seix; do
  test -s "$f" || { cat examples.log; echo "missing $f"; exit 1; }
done
[[ $(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 sheet.jpg) == mjpeg ]] || { echo "sheet.jpg is no JPEG"; exit 1; }
