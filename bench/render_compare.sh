#!/usr/bin/env bash
# Whole-render comparison: one reference edit rendered by `seix render` and by
# the tools a user would pick instead -- the ffmpeg command (a filter graph),
# melt (an MLT document) and ges-launch-1.0 (a GES project) -- beside two
# floors: one ffmpeg reading the same trimmed segments one after another with
# the concat demuxer, no filters. Prints the median wall time, CPU time
# (user+sys) and peak memory (max RSS) of each, with each one's ratio to seix,
# on all cores and on two, then how far seix is from its goals.
#
#   bench/render_compare.sh BUILD_DIR      (a tree with tools/seix/seix; Release)
#
# The edit: ten 10-second 1280x720 25 fps H.264/AAC clips (testsrc2 and a sine
# of its own per clip, 48 kHz stereo, one key frame a second), each trimmed to
# 1.0-8.0 s with 0.5 s sound fades and volume 0.8: 70 s, 1750 frames at
# 1280x720 25 fps, 48 kHz stereo. Two outputs: "null" (decoded pictures and
# sound thrown away: the pipeline's own cost) and "h264" (libx264 preset
# veryfast crf 23, AAC 128 kb/s, MP4). Runs alternate between the tools.
#
# Environment (defaults in brackets):
#   RUNS       runs of every command per output and core set; medians shown [3]
#   CORESETS   "all" and/or taskset -c lists                          ["all 0,1"]
#   OUTPUTS    any of: null h264                                      ["null h264"]
#   TOOLS      any of: seix floor ffmpeg melt ges        ["seix floor ffmpeg melt ges"]
#   MEMCHECK   1: also play the edit repeated ten times (100 items) with seix
#              -f null and compare its peak memory with the single edit's  [1]
#   WORK       media, projects, outputs and raw timings     [BUILD_DIR/render-compare]
#   TIMEOUT    seconds after which one command is stopped and counted as failed [600]
#   ORG_INFO   1: the seix projects carry the media information, so loading
#              opens no media; 0: it is left to the probe at load            [0]
#
# Missing Debian packages (ffmpeg, melt, ges1.0-tools, gstreamer1.0-tools, the
# GStreamer plugin sets, time) are installed with apt-get (sudo when not root).
# Raw timings are kept in WORK/timings.tsv, the printed report in WORK/report.txt.
# Exit status: 0 when every command ran, 1 when one failed (marked in the table).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-}
if [[ -z "$build" || "$build" == -h || "$build" == --help ]]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
  exit 2
fi
[[ "$build" = /* ]] || build="$PWD/$build"
seix="$build/tools/seix/seix"
[[ -x "$seix" ]] || { echo "render_compare: $seix is not built" >&2; exit 2; }

RUNS=${RUNS:-3}
CORESETS=${CORESETS:-"all 0,1"}
OUTPUTS=${OUTPUTS:-"null h264"}
TOOLS=${TOOLS:-"seix floor ffmpeg melt ges"}
MEMCHECK=${MEMCHECK:-1}
TIMEOUT=${TIMEOUT:-600}
ORG_INFO=${ORG_INFO:-0}
WORK=${WORK:-"$build/render-compare"}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
media="$WORK/media"
out="$WORK/out"
mkdir -p "$media" "$out"

# The edit, in one place.
readonly CLIPS=10 CLIP_SECONDS=10 WIDTH=1280 HEIGHT=720 FPS=25 RATE=48000
readonly TRIM_IN_MS=1000 TRIM_OUT_MS=8000 FADE_MS=500 VOLUME=0.8
readonly CRF=23 PRESET=veryfast AUDIO_BITRATE=128000
readonly ITEM_MS=$((TRIM_OUT_MS - TRIM_IN_MS))
readonly EXPECTED_FRAMES=$((CLIPS * ITEM_MS * FPS / 1000))

# --- packages ----------------------------------------------------------------
install_missing() {
  local packages=(ffmpeg melt ges1.0-tools gstreamer1.0-tools gstreamer1.0-libav
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-ugly time util-linux)
  local missing=() p status
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "render_compare: installing ${missing[*]}" >&2
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# --- media and projects ------------------------------------------------------
# shellcheck source=bench/reference_edit.sh
source "$here/reference_edit.sh"

# seix project of the edit repeated REPEAT times. Media information is left to
# the probe at load, as a project written by hand would have it, unless
# ORG_INFO=1 (org_framerate packs rate and scale as rate * 2^32 + scale; the
# aspect is in thousandths).
write_seix() {  # FILE REPEAT
  local file=$1 repeat=$2 r i org=""
  [[ $ORG_INFO == 1 ]] && org=" org_duration=\"$((CLIP_SECONDS * 1000))\" org_width=\"$WIDTH\" org_height=\"$HEIGHT\" org_framerate=\"$((FPS * 4294967296 + 1))\" org_samplerate=\"$RATE\" org_channels=\"2\" org_aspect=\"$(((WIDTH * 1000 + HEIGHT / 2) / HEIGHT))\""
  {
    echo '<seix>'
    echo "  <timeline mode=\"0\" width=\"$WIDTH\" height=\"$HEIGHT\" fps=\"$FPS\" pix_fmt=\"0\" samplerate=\"$RATE\" channels=\"2\" sampleformat=\"3\">"
    for ((r = 0; r < repeat; r++)); do
      for ((i = 0; i < CLIPS; i++)); do
        echo "    <item source=\"$(clip_path "$i")\" trim_start=\"$TRIM_IN_MS\" trim_end=\"$TRIM_OUT_MS\" audio_fadein=\"$FADE_MS\" audio_fadeout=\"$FADE_MS\" sound_scale=\"$VOLUME\"$org/>"
      done
    done
    echo '  </timeline>'
    echo '</seix>'
  } >"$file"
}

# MLT: one playlist entry per item (in/out in frames, out inclusive) with a
# volume filter whose level (dB) is animated for the fades; the keyframe
# positions are frames of the producer.
write_mlt() {  # FILE
  local file=$1 i
  local first=$((TRIM_IN_MS * FPS / 1000)) last=$((TRIM_OUT_MS * FPS / 1000 - 1))
  local fade=$((FADE_MS * FPS / 1000))
  local db
  db=$(awk -v v="$VOLUME" 'BEGIN { printf "%.4f", 20 * log(v) / log(10) }')
  local level="$first=-60;$((first + fade))=$db;$((last - fade))=$db;$last=-60"
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<mlt LC_NUMERIC="C">'
    echo "  <profile description=\"${HEIGHT}p ${FPS}\" width=\"$WIDTH\" height=\"$HEIGHT\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"16\" display_aspect_den=\"9\" frame_rate_num=\"$FPS\" frame_rate_den=\"1\" colorspace=\"709\"/>"
    for ((i = 0; i < CLIPS; i++)); do
      echo "  <producer id=\"clip$i\"><property name=\"resource\">$(clip_path "$i")</property><property name=\"mlt_service\">avformat</property></producer>"
    done
    echo '  <playlist id="edit">'
    for ((i = 0; i < CLIPS; i++)); do
      echo "    <entry producer=\"clip$i\" in=\"$first\" out=\"$last\"><filter mlt_service=\"volume\"><property name=\"level\">$level</property></filter></entry>"
    done
    echo '  </playlist>'
    echo '</mlt>'
  } >"$file"
}

# GES: clips with inpoint/duration on one layer, each with a volume effect at
# 0.8; the fades are keyframes (media time, nanoseconds) on the effect's
# volume, which GES multiplies with the effect's own level.
write_ges() {  # FILE
  local file=$1 i
  local ns=1000000
  local in=$((TRIM_IN_MS * ns)) len=$((ITEM_MS * ns)) fade=$((FADE_MS * ns))
  local keys=" $in:0.0 $((in + fade)):1.0 $((in + len - fade)):1.0 $((in + len)):0.0 "
  {
    echo "<ges version='0.7'>"
    echo "  <project properties='properties;' metadatas='metadatas;'>"
    echo "    <encoding-profiles/>"
    echo "    <ressources>"
    echo "      <asset id='volume' extractable-type-name='GESEffect' properties='properties, track-type=(int)2;' metadatas='metadatas;'/>"
    for ((i = 0; i < CLIPS; i++)); do
      echo "      <asset id='file://$(clip_path "$i")' extractable-type-name='GESUriClip' properties='properties;' metadatas='metadatas;'/>"
    done
    echo "    </ressources>"
    echo "    <timeline properties='properties;' metadatas='metadatas;'>"
    echo "      <track caps='audio/x-raw(ANY)' track-type='2' track-id='0' properties='properties, restriction-caps=(string)&quot;audio/x-raw\,\ rate\=\(int\)$RATE\,\ channels\=\(int\)2&quot;;' metadatas='metadatas;'/>"
    echo "      <track caps='video/x-raw(ANY)' track-type='4' track-id='1' properties='properties, restriction-caps=(string)&quot;video/x-raw\,\ width\=\(int\)$WIDTH\,\ height\=\(int\)$HEIGHT\,\ framerate\=\(fraction\)$FPS/1&quot;;' metadatas='metadatas;'/>"
    echo "      <layer priority='0' properties='properties;' metadatas='metadatas;'>"
    for ((i = 0; i < CLIPS; i++)); do
      echo "        <clip id='$i' asset-id='file://$(clip_path "$i")' type-name='GESUriClip' layer-priority='0' track-types='6' start='$((i * len))' duration='$len' inpoint='$in' rate='0' properties='properties;' metadatas='metadatas;'>"
      echo "          <effect asset-id='volume' clip-id='$i' type-name='GESEffect' track-type='2' track-id='0' properties='properties;' metadatas='metadatas;' children-properties='properties, GstVolume::volume=(double)$VOLUME;'>"
      echo "            <binding type='direct-absolute' source_type='interpolation' property='volume' mode='1' track_id='0' values='$keys'/>"
      echo "          </effect>"
      echo "        </clip>"
    done
    echo "      </layer>"
    echo "      <groups/>"
    echo "    </timeline>"
    echo "  </project>"
    echo "</ges>"
  } >"$file"
}

# The floors' segment list: the same trims, no filters.
write_concat() {  # FILE
  local file=$1 i
  for ((i = 0; i < CLIPS; i++)); do
    printf "file '%s'\ninpoint %s\noutpoint %s\n" "$(clip_path "$i")" \
      "$(awk -v m="$TRIM_IN_MS" 'BEGIN { printf "%.3f", m / 1000 }')" \
      "$(awk -v m="$TRIM_OUT_MS" 'BEGIN { printf "%.3f", m / 1000 }')"
  done >"$file"
}

# --- commands ----------------------------------------------------------------
seconds() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }

ffmpeg_encode=(-c:v libx264 -preset "$PRESET" -crf "$CRF" -pix_fmt yuv420p -c:a aac -b:a "$AUDIO_BITRATE")

# Sets CMD to the command line of TOOL rendering OUTPUT.
command_for() {  # TOOL OUTPUT
  local tool=$1 output=$2 i
  case "$tool:$output" in
    # Its summary line (standard error) gives the frame count of the null output.
    seix:null) CMD=("$seix" render "$WORK/edit.seix" -o /dev/null -f null --no-progress) ;;
    seix:h264) CMD=("$seix" render "$WORK/edit.seix" -o "$out/seix.mp4" --preset "$PRESET" --crf "$CRF"
                    --audio-bitrate "$AUDIO_BITRATE" --no-progress -q) ;;
    floor:*)
      CMD=(ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i "$WORK/segments.txt")
      if [[ $output == null ]]; then CMD+=(-f null -); else CMD+=("${ffmpeg_encode[@]}" "$out/floor.mp4"); fi ;;
    ffmpeg:*)
      local graph="" pads=""
      local start len fade_out_at
      start=$(seconds "$TRIM_IN_MS"); len=$(seconds "$ITEM_MS"); fade_out_at=$(seconds $((ITEM_MS - FADE_MS)))
      CMD=(ffmpeg -nostdin -hide_banner -loglevel error -y)
      for ((i = 0; i < CLIPS; i++)); do
        CMD+=(-ss "$start" -t "$len" -i "$(clip_path "$i")")
        graph+="[$i:v]fps=$FPS[v$i];"
        graph+="[$i:a]afade=t=in:st=0:d=$(seconds "$FADE_MS"),afade=t=out:st=$fade_out_at:d=$(seconds "$FADE_MS"),volume=$VOLUME[a$i];"
        pads+="[v$i][a$i]"
      done
      graph+="${pads}concat=n=$CLIPS:v=1:a=1[v][a]"
      CMD+=(-filter_complex "$graph" -map "[v]" -map "[a]" -s "${WIDTH}x${HEIGHT}" -r "$FPS" -ar "$RATE" -ac 2)
      if [[ $output == null ]]; then CMD+=(-f null -); else CMD+=("${ffmpeg_encode[@]}" "$out/ffmpeg.mp4"); fi ;;
    melt:*)
      # real_time=-1: one rendering thread ahead of the consumer, never dropping a frame.
      local common=(real_time=-1 mlt_image_format=yuv420p frequency="$RATE" channels=2)
      if [[ $output == null ]]; then
        CMD=(melt -quiet "$WORK/edit.mlt" -consumer null terminate_on_pause=1 "${common[@]}")
      else
        CMD=(melt -quiet "$WORK/edit.mlt" -consumer "avformat:$out/melt.mp4" "${common[@]}"
             vcodec=libx264 preset="$PRESET" crf="$CRF" pix_fmt=yuv420p acodec=aac ab="$AUDIO_BITRATE")
      fi ;;
    ges:*)
      CMD=(ges-launch-1.0 --no-interactive -l "file://$WORK/edit.xges")
      if [[ $output == null ]]; then
        CMD+=(--videosink "fakesink sync=false" --audiosink "fakesink sync=false")
      else
        # x264enc: speed-preset 3 = veryfast, pass 5 = constant quality (quantizer = crf).
        CMD+=(-o "file://$out/ges.mp4" -f "video/quicktime,variant=iso:video/x-h264|element-properties,speed-preset=3,pass=5,quantizer=$CRF:audio/mpeg,mpegversion=4|element-properties,bitrate=$AUDIO_BITRATE")
      fi ;;
    *) echo "render_compare: unknown tool or output $tool:$output" >&2; exit 2 ;;
  esac
}

# --- measuring ---------------------------------------------------------------
timings="$WORK/timings.tsv"
failures=0

# Runs CMD under /usr/bin/time (and taskset) and appends one line to timings.tsv:
# coreset tool output run status wall_s cpu_s maxrss_kb.
measure() {  # CORESET TOOL OUTPUT RUN LABEL
  local coreset=$1 tool=$2 output=$3 run=$4 label=${5:-$tool}
  local prefix=() tfile="$WORK/time.txt" efile="$WORK/stderr-$label-$output.txt" status=0
  [[ $coreset == all ]] || prefix=(taskset -c "$coreset")
  # timeout waits for the tool, so the tool's usage reaches /usr/bin/time.
  /usr/bin/time -f '%e %U %S %M' -o "$tfile" timeout -k 10 "$TIMEOUT" "${prefix[@]}" "${CMD[@]}" \
    </dev/null >/dev/null 2>"$efile" || status=$?
  if [[ $status -ne 0 ]]; then
    failures=$((failures + 1))
    echo "render_compare: $label $output failed (status $status); $efile:" >&2
    tail -n 5 "$efile" >&2
  fi
  # /usr/bin/time writes "Command exited with non-zero status N" before its line.
  tail -n 1 "$tfile" | awk -v c="$coreset" -v t="$label" -v o="$output" -v r="$run" -v s="$status" \
    '{ printf "%s\t%s\t%s\t%s\t%s\t%.3f\t%.3f\t%d\n", c, t, o, r, s, $1, $2 + $3, $4 }' >>"$timings"
}

# Median of column COL (6 wall, 7 cpu, 8 rss) of the successful runs of KEY.
median() {  # CORESET TOOL OUTPUT COL
  awk -F'\t' -v c="$1" -v t="$2" -v o="$3" -v col="$4" \
    '$1 == c && $2 == t && $3 == o && $5 == 0 { print $col }' "$timings" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "frames/seconds" of the encoded output of TOOL, for the sanity column.
probe_output() {  # FILE
  [[ -s "$1" ]] || { echo "-"; return; }
  local frames dur
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null || echo "?")
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo "?")
  printf '%s/%.2fs' "${frames%%,*}" "$dur"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

describe_output() {
  case $1 in
    null) echo "decoded pictures and sound to a null sink (seix -f null)" ;;
    h264) echo "H.264 ($PRESET, crf $CRF) + AAC $((AUDIO_BITRATE / 1000)) kb/s in MP4" ;;
  esac
}

table() {  # CORESET OUTPUT
  local coreset=$1 output=$2 tool w c m sw sc sm check
  sw=$(median "$coreset" seix "$output" 6); sc=$(median "$coreset" seix "$output" 7); sm=$(median "$coreset" seix "$output" 8)
  echo
  echo "== cores: $coreset ($(cores_of "$coreset")), output $output: $(describe_output "$output")"
  printf '%-8s %9s %7s %9s %7s %10s %7s  %s\n' tool "wall s" "/seix" "cpu s" "/seix" "maxrss MB" "/seix" "output (frames/length)"
  for tool in $TOOLS; do
    w=$(median "$coreset" "$tool" "$output" 6); c=$(median "$coreset" "$tool" "$output" 7); m=$(median "$coreset" "$tool" "$output" 8)
    check=${probed["$coreset:$tool:$output"]:-"-"}
    [[ $w == - ]] && check="FAILED"
    printf '%-8s %9s %7s %9s %7s %10s %7s  %s\n' "$tool" "$w" "$(ratio "$w" "$sw")" "$c" "$(ratio "$c" "$sc")" \
      "$(awk -v k="$m" 'BEGIN { if (k == "-") print "-"; else printf "%.1f", k / 1024 }')" "$(ratio "$m" "$sm")" "$check"
  done
}

cores_of() { if [[ $1 == all ]]; then echo "$(nproc) cores"; else echo "taskset -c $1"; fi; }

# One goal line: NAME VALUE LIMIT (value <= limit passes).
goal() {
  awk -v n="$1" -v v="$2" -v l="$3" 'BEGIN {
    if (v == "-") { printf "  %-52s %8s  (goal <= %s)  n/a\n", n, "-", l; exit }
    printf "  %-52s %8.2f  (goal <= %s)  %s\n", n, v, l, (v <= l ? "met" : "MISSED")
  }'
}

goals() {  # CORESET
  local coreset=$1 output tool
  echo
  echo "== goals, cores: $coreset"
  for output in $OUTPUTS; do
    local limit=1.20
    if [[ $output == h264 ]]; then limit=1.05; fi
    goal "seix wall / floor wall, $output" "$(ratio "$(median "$coreset" seix "$output" 6)" "$(median "$coreset" floor "$output" 6)")" "$limit"
    for tool in ffmpeg melt ges; do
      [[ " $TOOLS " == *" $tool "* ]] || continue
      goal "seix wall / $tool wall, $output" "$(ratio "$(median "$coreset" seix "$output" 6)" "$(median "$coreset" "$tool" "$output" 6)")" 1.00
    done
    if [[ " $TOOLS " == *" ffmpeg "* ]]; then
      goal "seix maxrss / ffmpeg maxrss, $output" "$(ratio "$(median "$coreset" seix "$output" 8)" "$(median "$coreset" ffmpeg "$output" 8)")" 0.33
    fi
  done
}

# --- main --------------------------------------------------------------------
install_missing
for c in ffmpeg ffprobe melt ges-launch-1.0 taskset; do
  command -v "$c" >/dev/null || { echo "render_compare: $c is missing" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "render_compare: /usr/bin/time is missing" >&2; exit 2; }

echo "render_compare: media and projects in $WORK" >&2
make_media
write_seix "$WORK/edit.seix" 1
write_seix "$WORK/edit100.seix" 10
write_mlt "$WORK/edit.mlt"
write_ges "$WORK/edit.xges"
write_concat "$WORK/segments.txt"

: >"$timings"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A probed
for coreset in $CORESETS; do
  for ((run = 1; run <= RUNS; run++)); do
    for output in $OUTPUTS; do
      for tool in $TOOLS; do
        echo "render_compare: cores $coreset, run $run/$RUNS, $output, $tool" >&2
        command_for "$tool" "$output"
        rm -f "$out/$tool.mp4"
        measure "$coreset" "$tool" "$output" "$run"
        if [[ $run -eq 1 && $output == h264 ]]; then
          probed["$coreset:$tool:$output"]=$(probe_output "$out/$tool.mp4")
        elif [[ $run -eq 1 && $tool == seix ]]; then
          probed["$coreset:$tool:$output"]=$(grep -o '[0-9]* frames' "$WORK/stderr-seix-$output.txt" | head -n 1 | sed 's| frames||')
        fi
      done
    done
  done
done

if [[ $MEMCHECK == 1 ]]; then
  echo "render_compare: memory check, 10 and 100 items" >&2
  CMD=("$seix" render "$WORK/edit.seix" -o /dev/null -f null --no-progress -q)
  measure all seix10 null 1 seix10
  CMD=("$seix" render "$WORK/edit100.seix" -o /dev/null -f null --no-progress -q)
  measure all seix100 null 1 seix100
fi

{
  echo "render_compare: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, RUNS=$RUNS, seix $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
  echo "edit: $CLIPS clips ${WIDTH}x${HEIGHT} ${FPS} fps, each $(seconds "$TRIM_IN_MS")-$(seconds "$TRIM_OUT_MS") s, fades $(seconds "$FADE_MS") s, volume $VOLUME; expected $EXPECTED_FRAMES frames, $(seconds $((CLIPS * ITEM_MS))) s"
  echo "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews the medians)"
  echo "ratios are tool / seix (above 1: the tool takes more than seix)"
  for coreset in $CORESETS; do
    for output in $OUTPUTS; do table "$coreset" "$output"; done
    goals "$coreset"
  done
  if [[ $MEMCHECK == 1 ]]; then
    single=$(median all seix10 null 8)
    many=$(median all seix100 null 8)
    echo
    echo "== memory, seix -f null, all cores: $CLIPS items $(awk -v k="$single" 'BEGIN { if (k == "-") print "-"; else printf "%.1f MB", k / 1024 }'), $((CLIPS * 10)) items $(awk -v k="$many" 'BEGIN { if (k == "-") print "-"; else printf "%.1f MB", k / 1024 }') in $(median all seix100 null 6) s"
    goal "seix maxrss 100 items / 10 items" "$(ratio "$many" "$single")" 1.20
  fi
} | tee "$WORK/report.txt"

[[ $failures -eq 0 ]] || { echo "render_compare: $failures command(s) failed" >&2; exit 1; }
