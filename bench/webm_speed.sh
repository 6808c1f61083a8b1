#!/usr/bin/env bash
# What a .webm render costs: one edit rendered by `seix render` to VP9/Opus
# WebM with seix's libvpx-vp9 defaults and with libvpx-vp9's own (cpu-used
# 1, no row threads), beside the ffmpeg command a user would write for the
# same cut (libvpx-vp9 defaults), ffmpeg with seix's settings, and seix's
# H.264 MP4 render of the edit. One run of each, on all cores and on two.
# Prints wall time, CPU time (user+sys), output size and PSNR against the
# edit's own pictures, and each wall time's ratio to seix's WebM default.
#
#   bench/webm_speed.sh BUILD_DIR      (a tree with tools/seix/seix; Release)
#
# The edit: two 10-second 1280x720 25 fps H.264/AAC clips (testsrc2 and a
# sine, 48 kHz stereo), each trimmed to 1.0-6.0 s: 10 s, 250 frames.
# Environment: CORESETS ("all" and/or taskset -c lists) ["all 0,1"],
# SPEEDS (extra cpu-used values tried with seix) ["2 5"], WORK [BUILD_DIR/webm-speed].
set -euo pipefail

build=${1:-}
if [[ -z "$build" || "$build" == -h || "$build" == --help ]]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
  exit 2
fi
[[ "$build" = /* ]] || build="$PWD/$build"
seix="$build/tools/seix/seix"
[[ -x "$seix" ]] || { echo "webm_speed: $seix is not built" >&2; exit 2; }
CORESETS=${CORESETS:-"all 0,1"}
SPEEDS=${SPEEDS:-"2 5"}
WORK=${WORK:-"$build/webm-speed"}
mkdir -p "$WORK"
cd "$WORK"

mk() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
for n in 1 2; do
  [[ -s clip$n.mp4 ]] || mk -f lavfi -i "testsrc2=s=1280x720:r=25:d=10" -f lavfi -i "sine=f=$((330 * n)):r=48000:d=10" \
    -ac 2 -c:v libx264 -preset veryfast -g 25 -c:a aac clip$n.mp4
done
printf '%s\n' "<seix><timeline mode='0' width='1280' height='720' fps='25' samplerate='48000' channels='2'>" \
  "<item source='clip1.mp4' trim_start='1000' trim_end='6000'/>" \
  "<item source='clip2.mp4' trim_start='1000' trim_end='6000'/>" "</timeline></seix>" >edit.seix
[[ -s ref.y4m ]] || "$seix" render edit.seix -o ref.y4m -y --quiet

cut='[0:v]trim=1:6,setpts=PTS-STARTPTS[v0];[0:a]atrim=1:6,asetpts=PTS-STARTPTS[a0];'
cut+='[1:v]trim=1:6,setpts=PTS-STARTPTS[v1];[1:a]atrim=1:6,asetpts=PTS-STARTPTS[a1];'
cut+='[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]'
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y -i clip1.mp4 -i clip2.mp4 -filter_complex "$cut" -map '[v]' -map '[a]')

declare -a names commands
add() { names+=("$1"); commands+=("$2"); }
add "seix webm (deadline good, cpu-used 4, row-mt 1)" "$seix render edit.seix -o out.webm -y --quiet"
for s in $SPEEDS; do add "seix webm cpu-used $s" "$seix render edit.seix -o out.webm -y --quiet --vopt cpu-used=$s"; done
add "seix webm, libvpx-vp9 defaults (cpu-used 1, row-mt off)" \
  "$seix render edit.seix -o out.webm -y --quiet --vopt cpu-used=1 --vopt row-mt=0"
add "ffmpeg ... out.webm (libvpx-vp9 defaults)" "$(printf '%q ' "${ff[@]}") out.webm"
add "ffmpeg ... -cpu-used 4 -row-mt 1 out.webm" "$(printf '%q ' "${ff[@]}") -deadline good -cpu-used 4 -row-mt 1 out.webm"
add "seix mp4 (libx264 veryfast)" "$seix render edit.seix -o out.mp4 -y --quiet --preset veryfast"

psnr() {
  ffmpeg -nostdin -hide_banner -i "$1" -i ref.y4m -lavfi "[0:v]format=yuv420p[a];[a][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

for cores in $CORESETS; do
  prefix=()
  [[ "$cores" == all ]] || prefix=(taskset -c "$cores")
  echo "cores: $cores"
  printf '  %-58s %8s %8s %7s %9s %6s\n' command wall_s cpu_s ratio size_kB psnr
  base=""
  for i in "${!names[@]}"; do
    /usr/bin/time -f '%e %U %S' -o time.txt "${prefix[@]}" bash -c "${commands[$i]}"
    read -r wall user sys <time.txt
    out=out.webm
    [[ "${names[$i]}" == *mp4* ]] && out=out.mp4
    [[ -n "$base" ]] || base=$wall
    printf '  %-58s %8.2f %8.2f %7.2f %9d %6s\n' "${names[$i]}" "$wall" "$(echo "$user + $sys" | bc)" \
      "$(echo "$wall / $base" | bc -l)" $(($(stat -c %s "$out") / 1024)) "$(psnr "$out")"
  done
done
