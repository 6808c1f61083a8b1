#!/usr/bin/env bash
# One picture at a random timeline position, and contact sheets, beside
# their floors. Makes the media with ffmpeg's lavfi sources (kept in WORK),
# then:
#   - seek_latency: p50/p95 of Seek + the first picture, cold and warm, over
#     an hour-long 1000-item 720p timeline (key frame every 1 s, every 10 s)
#     and over a 4K source (1 s key frames);
#   - seix thumbs (60 pictures, --every 60s; and one per item, 1000) against
#     the floor that decodes just those pictures, and against the ffmpeg
#     command run once per picture, on all cores and on two.
#   bench/seek_bench.sh BUILD_DIR      (a build with -DSEIX_BENCH=ON)
# Settings: COUNT positions (200), RUNS of each sheet command (3),
# CORESETS ("all 0,1"), SHEETS (sheets drawn: "60000 0", the --every ms, 0 one
# per item), WORK (BUILD_DIR/seek-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build/release}
[[ "$build" = /* ]] || build="$root/$build"
seix="$build/tools/seix/seix"
latency="$build/bench/seek_latency"
COUNT=${COUNT:-200}
RUNS=${RUNS:-3}
CORESETS=${CORESETS:-all 0,1}
WORK=${WORK:-$build/seek-bench}
mkdir -p "$WORK/media"
WORK=$(cd "$WORK" && pwd)
for tool in "$seix" "$latency"; do
  [[ -x $tool ]] || { echo "seek_bench.sh: $tool is missing (build with -DSEIX_BENCH=ON)" >&2; exit 1; }
done

readonly FILES=10 FILE_S=40 ITEMS=1000 ITEM_MS=3600 WIDTH=1280 HEIGHT=720 FPS=25 RATE=48000
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# clip FILE WxH SECONDS GOP TONE
clip() {
  [[ -s $1 ]] || ff -f lavfi -i "testsrc2=s=$2:r=$FPS:d=$3" -f lavfi -i "sine=f=$5:r=$RATE:d=$3" -ac 2 \
    -c:v libx264 -preset veryfast -g "$4" -keyint_min "$4" -sc_threshold 0 -pix_fmt yuv420p -c:a aac -shortest "$1"
}
for gop in 25 250; do
  for ((i = 0; i < FILES; i++)); do clip "$WORK/media/clip$gop-$i.mp4" ${WIDTH}x$HEIGHT $FILE_S $gop $((300 + 40 * i)); done
done
clip "$WORK/media/uhd25.mp4" 3840x2160 20 25 500

org() {  # W H SECONDS: the media information, so loading opens no media
  echo " org_duration=\"$(($3 * 1000))\" org_width=\"$1\" org_height=\"$2\" org_framerate=\"$((FPS * 4294967296 + 1))\" org_samplerate=\"$RATE\" org_channels=\"2\" org_aspect=\"$((($1 * 1000 + $2 / 2) / $2))\""
}
# project NAME GOP: 1000 items of 3.6 s, a hundred in a row from each file,
# each from another place of it.
project() {
  local name=$1 gop=$2 i file trim info
  info=$(org $WIDTH $HEIGHT $FILE_S)
  : > "$WORK/$name.tsv"
  {
    echo "<seix><timeline mode=\"0\" width=\"$WIDTH\" height=\"$HEIGHT\" fps=\"$FPS\" pix_fmt=\"0\" samplerate=\"$RATE\" channels=\"2\" sampleformat=\"3\">"
    for ((i = 0; i < ITEMS; i++)); do
      file="$WORK/media/clip$gop-$((i * FILES / ITEMS)).mp4"
      trim=$(((i % 100) * 25200 % (FILE_S * 1000 - ITEM_MS) / 40 * 40))
      echo "<item source=\"$file\" trim_start=\"$trim\" trim_end=\"$((trim + ITEM_MS))\"$info/>"
      printf '%d\t%d\t%s\t%d\n' $((i * ITEM_MS)) $ITEM_MS "$file" $trim >> "$WORK/$name.tsv"
    done
    echo "</timeline></seix>"
  } > "$WORK/$name.seix"
}
project long25 25
project long250 250
echo "<seix><timeline mode=\"0\" width=\"3840\" height=\"2160\" fps=\"$FPS\" pix_fmt=\"0\" samplerate=\"$RATE\" channels=\"2\" sampleformat=\"3\"><item source=\"$WORK/media/uhd25.mp4\" trim_start=\"0\" trim_end=\"20000\"$(org 3840 2160 20)/></timeline></seix>" > "$WORK/uhd25.seix"
printf '0\t20000\t%s\t0\n' "$WORK/media/uhd25.mp4" > "$WORK/uhd25.tsv"

pin() {  # CORES CMD...: CMD (a function too) on those cores, "all" on every one
  local set=$1
  shift
  if [[ $set == all ]]; then "$@"; else (taskset -pc "$set" $BASHPID > /dev/null && "$@"); fi
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wall() {  # CMD...: seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || { echo "seek_bench.sh: failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
# The ffmpeg command a user would run for each picture: seek, one frame, scaled.
ffmpeg_sheet() {  # TSV EVERY_MS
  awk -F'\t' -v every="$2" 'BEGIN { OFS = "\t" } { s[NR] = $1; l[NR] = $2; f[NR] = $3; t[NR] = $4; n = NR }
    END { total = s[n] + l[n]; k = 1
          if (every > 0) { for (ms = 0; ms < total; ms += every) { while (k < n && s[k + 1] <= ms) k++; print f[k], (t[k] + ms - s[k]) / 1000 } }
          else { for (k = 1; k <= n; k++) print f[k], (t[k] + l[k] / 2) / 1000 } }' "$1" |
    while IFS=$'\t' read -r file at; do
      ffmpeg -nostdin -hide_banner -loglevel error -ss "$at" -i "$file" -frames:v 1 -vf scale=240:-2 -f null - || exit 1
    done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for set in $CORESETS; do
  echo "== seek latency, cores: $set ($COUNT positions)"
  for name in long25 long250 uhd25; do
    echo "-- $name"
    pin "$set" "$latency" latency "$WORK/$name.seix" "$WORK/$name.tsv" "$COUNT" 7
  done
done
for set in $CORESETS; do
  for every in ${SHEETS:-60000 0}; do
    pictures=$([[ $every == 0 ]] && echo "one per item" || echo "every $((every / 1000)) s")
    declare -a t_seix=() t_floor=() t_ffmpeg=()
    for ((run = 0; run < RUNS; run++)); do
      if [[ $every == 0 ]]; then
        t_seix+=("$(wall pin "$set" "$seix" thumbs "$WORK/long25.seix" -o "$WORK/sheet.png" -y -q)")
      else
        t_seix+=("$(wall pin "$set" "$seix" thumbs "$WORK/long25.seix" -o "$WORK/sheet.png" -y -q --every $((every / 1000))s)")
      fi
      t_floor+=("$(wall pin "$set" "$latency" thumbs-floor "$WORK/long25.tsv" $every 240)")
      [[ $every == 0 ]] || t_ffmpeg+=("$(wall pin "$set" ffmpeg_sheet "$WORK/long25.tsv" $every)")
    done
    s=$(printf '%s\n' "${t_seix[@]}" | median)
    f=$(printf '%s\n' "${t_floor[@]}" | median)
    line=$(printf 'thumbs %-13s cores %-4s seix %6.2f s  floor %6.2f s  seix/floor %.2f' "$pictures" "$set" "$s" "$f" "$(echo "$s / $f" | bc -l)")
    if ((${#t_ffmpeg[@]})); then
      g=$(printf '%s\n' "${t_ffmpeg[@]}" | median)
      line+=$(printf '  ffmpeg per picture %6.2f s  seix/ffmpeg %.2f' "$g" "$(echo "$s / $g" | bc -l)")
    fi
    echo "$line"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
