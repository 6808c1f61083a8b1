#!/usr/bin/env bash
# seix check against seix info on one project of many items (100,000 by
# default) over a few media files: the time a command takes per item, and
# check's time over info's (at most 1 is the goal). Runs alternate between
# the commands, on all cores and on two (taskset -c 0,1); medians of RUNS.
#
#   bench/check_speed.sh BUILD_DIR [ITEMS] [RUNS]
set -euo pipefail

build=${1:?usage: bench/check_speed.sh BUILD_DIR [ITEMS] [RUNS]}
items=${2:-100000}
runs=${3:-5}
seix="$build/tools/seix/seix"
[ -x "$seix" ] || { echo "check_speed: no seix in $build (cmake --build $build first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "check_speed: ffmpeg is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/media"
# Four 4-second H.264 + AAC clips: items name them in turn.
for n in 0 1 2 3; do
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=s=320x240:r=25:d=4" -f lavfi -i "sine=f=$((300 + 100 * n)):d=4" \
    -c:v libx264 -preset veryfast -g 25 -c:a aac "$work/media/clip$n.mp4"
done
{
  echo "<seix><timeline mode='0' width='320' height='240' fps='25' samplerate='44100' channels='2'>"
  for ((i = 0; i < items; ++i)); do
    echo "<item source='media/clip$((i % 4)).mp4' trim_start='$((i % 1000))' trim_end='$((i % 1000 + 2000))' audio_fadein='100'/>"
  done
  echo "</timeline></seix>"
} > "$work/p.seix"

# Wall seconds of one run of `seix ARGS...`, output thrown away.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%d items over 4 media files, %d runs each, medians\n\n" "$items" "$runs"
printf "%-6s %-8s %10s %14s\n" "cores" "command" "wall s" "us per item"
for cores in all two; do
  pin=()
  [ "$cores" = two ] && pin=(taskset -c 0,1)
  : > "$work/info.t"
  : > "$work/check.t"
  for ((r = 0; r < runs; ++r)); do
    wall "${pin[@]}" "$seix" info "$work/p.seix" >> "$work/info.t"
    wall "${pin[@]}" "$seix" check "$work/p.seix" >> "$work/check.t"
  done
  info=$(median < "$work/info.t")
  check=$(median < "$work/check.t")
  for c in info check; do
    t=$([ $c = info ] && echo "$info" || echo "$check")
    printf "%-6s %-8s %10.2f %14.1f\n" "$cores" "$c" "$t" "$(awk -v t="$t" -v n="$items" 'BEGIN { print t * 1e6 / n }')"
  done
  printf "%-6s %-8s %10.2f   (goal: at most 1)\n\n" "$cores" "ratio" "$(awk -v c="$check" -v i="$info" 'BEGIN { print c / i }')"
done
