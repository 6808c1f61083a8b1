#!/usr/bin/env bash
# Renders where the source material, not the edit, sets the work: 4K sources
# fitted into 720p, sources of mixed frame rates, sound only from many small
# files, and a thousand short items. Each scenario is rendered by `seix
# render`, by the ffmpeg command a user would write for it and by a floor
# (the least work that makes the same output), alternating, on all cores and
# on two; the report gives the median wall time, CPU time and peak memory of
# each and seix's ratio to the others (below 1: seix takes less).
#
#   bench/render_scenarios.sh BUILD_DIR      (a tree with tools/seix/seix; Release)
#
# Scenarios (media made with ffmpeg's lavfi sources on the first run):
#   4k-h264    six 2 s cuts of 3840x2160 25 fps H.264/AAC sources to 1280x720 H.264
#   4k-hevc    the same with HEVC sources
#   mixed-rate four 2 s cuts of 1920x1080 sources at 25, 29.97, 50 and 60 fps to 1080p50 H.264
#   sound      50 whole 6 s files, FLAC and WAV at 44.1 and 48 kHz, to 48 kHz stereo WAV
#   many-items 1000 cuts of 3.6 s from ten 640x360 25 fps H.264/AAC files, played to -f null
# Encoded outputs: libx264 preset veryfast crf 23, AAC 128 kb/s, MP4.
#
# Environment (defaults in brackets):
#   SCENARIOS  any of the names above                          [all five]
#   RUNS       runs of every command per scenario and core set; medians shown [3]
#   CORESETS   "all" and/or taskset -c lists                   ["all 0,1"]
#   TOOLS      any of: seix ffmpeg floor base                  ["seix ffmpeg floor"]
#   BASE       for the tool "base": another build tree, whose seix runs what
#              seix runs (an earlier version, in the same alternation)  [none]
#   ITEMS      items of many-items                             [1000]
#   MEMCHECK   1: also play many-items with 10 items and compare seix's peak memory [1]
#   FRAMES     1: write `seix render -f framemd5` of every scenario's edit to
#              WORK/framemd5/SCENARIO.framemd5 (no timing when RUNS=0)  [1]
#   FRAMES_REF a folder of such files from an earlier build: each new one is
#              compared with it and reported same or DIFFERENT          [none]
#   WORK       media, projects, outputs, timings       [BUILD_DIR/render-scenarios]
#   TIMEOUT    seconds after which one command is stopped and counted as failed [900]
#
# Raw timings go to WORK/timings.tsv (core set, scenario, tool, run, status,
# wall s, CPU s, max RSS kB), the report to WORK/report.txt. Exit status: 0
# when every command ran (and every framemd5 matched FRAMES_REF), else 1.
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
[[ -x "$seix" ]] || { echo "render_scenarios: $seix is not built" >&2; exit 2; }

SCENARIOS=${SCENARIOS:-"4k-h264 4k-hevc mixed-rate sound many-items"}
RUNS=${RUNS:-3}
CORESETS=${CORESETS:-"all 0,1"}
TOOLS=${TOOLS:-"seix ffmpeg floor"}
ITEMS=${ITEMS:-1000}
MEMCHECK=${MEMCHECK:-1}
FRAMES=${FRAMES:-1}
FRAMES_REF=${FRAMES_REF:-}
TIMEOUT=${TIMEOUT:-900}
BASE=${BASE:-}
if [[ " $TOOLS " == *" base "* ]]; then
  [[ -x "$BASE/tools/seix/seix" ]] || { echo "render_scenarios: the tool base needs BASE=BUILD_DIR with tools/seix/seix" >&2; exit 2; }
fi
WORK=${WORK:-"$build/render-scenarios"}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
media="$WORK/media"
out="$WORK/out"
mkdir -p "$media" "$out" "$WORK/framemd5"

readonly CRF=23 PRESET=veryfast AUDIO_BITRATE=128000
ffmpeg_encode=(-c:v libx264 -preset "$PRESET" -crf "$CRF" -pix_fmt yuv420p -c:a aac -b:a "$AUDIO_BITRATE")
seix_encode=(--preset "$PRESET" --crf "$CRF" --audio-bitrate "$AUDIO_BITRATE")

for c in ffmpeg ffprobe taskset; do
  command -v "$c" >/dev/null || { echo "render_scenarios: $c is missing (apt-get install ffmpeg util-linux)" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "render_scenarios: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

seconds() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }

# Makes FILE with the ffmpeg arguments that follow, unless it exists; the
# file appears only complete.
make_file() {  # FILE ARGS...
  local file=$1
  shift
  [[ -s "$file" ]] && return 0
  local tmp
  tmp="$(dirname "$file")/.tmp.$$.$(basename "$file")"
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$tmp" && mv "$tmp" "$file"
}

# A picture-and-sound clip: testsrc2 and a sine of its own, one key frame a second.
make_clip() {  # FILE WIDTH HEIGHT RATE SECONDS CODEC FREQUENCY
  local file=$1 w=$2 h=$3 rate=$4 secs=$5 codec=$6 freq=$7 key
  key=$(awk -v r="$rate" 'BEGIN { split(r, f, "/"); v = (f[2] ? f[1] / f[2] : f[1]); printf "%d", v + 0.5 }')
  local video=(-c:v libx264 -preset veryfast -x264-params "keyint=$key:min-keyint=$key:scenecut=0")
  [[ $codec == hevc ]] && video=(-c:v libx265 -preset ultrafast -x265-params "keyint=$key:min-keyint=$key:scenecut=0:log-level=error" -tag:v hvc1)
  make_file "$file" -f lavfi -i "testsrc2=s=${w}x${h}:r=${rate}:d=${secs}" -f lavfi -i "sine=f=${freq}:r=48000:d=${secs}" \
    -ac 2 "${video[@]}" -pix_fmt yuv420p -c:a aac -b:a 128k -shortest
}

# --- scenarios ---------------------------------------------------------------
# Each scenario sets, for seix, ffmpeg and floor, what they run; the media
# and projects are made once. SEGMENTS holds "file in_ms out_ms" lines.

readonly FOURK_CLIPS=6 FOURK_IN_MS=1000 FOURK_OUT_MS=3000
readonly MIXED_RATES="25 30000/1001 50 60" MIXED_IN_MS=1000 MIXED_OUT_MS=3000
readonly SOUND_FILES=50 SOUND_SECONDS=6
readonly MANY_FILES=10 MANY_ITEM_MS=3600

declare -A EXPECT  # what the output should hold, per scenario

concat_list() {  # FILE < "path in_ms out_ms" lines
  local path in_ms out_ms
  while read -r path in_ms out_ms; do
    printf "file '%s'\n" "$path"
    [[ $in_ms -gt 0 ]] && printf 'inpoint %s\n' "$(seconds "$in_ms")"
    [[ $out_ms -ge 0 ]] && printf 'outpoint %s\n' "$(seconds "$out_ms")"
  done >"$1"
}

seix_project() {  # FILE TIMELINE-ATTRIBUTES < "path in_ms out_ms" lines
  local file=$1 attrs=$2 path in_ms out_ms
  {
    echo '<seix>'
    echo "  <timeline $attrs>"
    while read -r path in_ms out_ms; do
      echo "    <item source=\"$path\" trim_start=\"$in_ms\" trim_end=\"$out_ms\"/>"
    done
    echo '  </timeline>'
    echo '</seix>'
  } >"$file"
}

segments_4k() {  # CODEC
  local i
  for ((i = 0; i < FOURK_CLIPS; i++)); do
    echo "$media/4k-$1-$i.mp4 $FOURK_IN_MS $FOURK_OUT_MS"
  done
}

segments_mixed() {
  local rate
  for rate in $MIXED_RATES; do
    echo "$media/1080p-${rate/\//_}.mp4 $MIXED_IN_MS $MIXED_OUT_MS"
  done
}

sound_file() {  # INDEX: flac 44.1, flac 48, wav 44.1, wav 48 in turn
  local kinds=(flac-44100 flac-48000 wav-44100 wav-48000) k
  k=${kinds[$(($1 % 4))]}
  printf '%s/sound-%02d-%s.%s' "$media" "$1" "${k#*-}" "${k%-*}"
}

segments_sound() {
  local i
  for ((i = 0; i < SOUND_FILES; i++)); do echo "$(sound_file "$i") 0 -1"; done
}

segments_many() {  # COUNT: item i plays the (i / files)-th 3.6 s of file i % files
  local i
  for ((i = 0; i < $1; i++)); do
    local cut=$(((i / MANY_FILES) % 10))
    printf '%s/many-%d.mp4 %d %d\n' "$media" $((i % MANY_FILES)) $((cut * MANY_ITEM_MS)) $(((cut + 1) * MANY_ITEM_MS))
  done
}

prepare() {  # SCENARIO: media, projects, segment lists
  local s=$1 i pids=()
  case $s in
    4k-h264|4k-hevc)
      local codec=${s#4k-}
      for ((i = 0; i < FOURK_CLIPS; i++)); do make_clip "$media/4k-$codec-$i.mp4" 3840 2160 25 4 "$codec" $((300 + 40 * i)); done
      segments_4k "$codec" | seix_project "$WORK/$s.seix" 'mode="0" width="1280" height="720" fps="25" pix_fmt="0" samplerate="48000" channels="2" sampleformat="3"'
      segments_4k "$codec" | concat_list "$WORK/$s.txt"
      EXPECT[$s]="$((FOURK_CLIPS * (FOURK_OUT_MS - FOURK_IN_MS) * 25 / 1000)) frames" ;;
    mixed-rate)
      local rate n=0
      for rate in $MIXED_RATES; do
        make_clip "$media/1080p-${rate/\//_}.mp4" 1920 1080 "$rate" 4 h264 $((500 + 70 * n)) &
        pids+=($!); n=$((n + 1))
      done
      for i in "${pids[@]}"; do wait "$i"; done
      segments_mixed | seix_project "$WORK/$s.seix" 'mode="0" width="1920" height="1080" fps="50" pix_fmt="0" samplerate="48000" channels="2" sampleformat="3"'
      segments_mixed | concat_list "$WORK/$s.txt"
      EXPECT[$s]="$((4 * (MIXED_OUT_MS - MIXED_IN_MS) * 50 / 1000)) frames" ;;
    sound)
      for ((i = 0; i < SOUND_FILES; i++)); do
        local file rate codec
        file=$(sound_file "$i"); rate=$(basename "$file"); rate=${rate#sound-??-}; rate=${rate%.*}
        codec=pcm_s16le; [[ $file == *.flac ]] && codec=flac
        make_file "$file" -f lavfi -i "sine=f=$((200 + 13 * i)):r=$rate:d=$SOUND_SECONDS" -ac 2 -c:a "$codec" &
        pids+=($!)
        if [[ ${#pids[@]} -ge 8 ]]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
      done
      for i in "${pids[@]}"; do wait "$i"; done
      segments_sound | seix_project "$WORK/$s.seix" 'mode="2" samplerate="48000" channels="2" sampleformat="3"'
      EXPECT[$s]="$((SOUND_FILES * SOUND_SECONDS * 48000)) samples" ;;
    many-items)
      for ((i = 0; i < MANY_FILES; i++)); do
        make_clip "$media/many-$i.mp4" 640 360 25 $((10 * MANY_ITEM_MS / 1000 + 1)) h264 $((220 + 30 * i)) &
        pids+=($!)
      done
      for i in "${pids[@]}"; do wait "$i"; done
      local attrs='mode="0" width="640" height="360" fps="25" pix_fmt="0" samplerate="48000" channels="2" sampleformat="3"'
      segments_many "$ITEMS" | seix_project "$WORK/$s.seix" "$attrs"
      segments_many 10 | seix_project "$WORK/$s-10.seix" "$attrs"
      segments_many "$ITEMS" | concat_list "$WORK/$s.txt"
      EXPECT[$s]="$((ITEMS * MANY_ITEM_MS * 25 / 1000)) frames" ;;
    *) echo "render_scenarios: unknown scenario $s (4k-h264 4k-hevc mixed-rate sound many-items)" >&2; exit 2 ;;
  esac
}

# Sets CMD to what TOOL runs for SCENARIO, OUTFILE to what it writes ("" for none).
command_for() {  # SCENARIO TOOL
  local s=$1 tool=$2 graph="" pads="" n=0 path in_ms out_ms
  if [[ $tool == base ]]; then
    command_for "$s" seix
    CMD[0]="$BASE/tools/seix/seix"
    local i mine=$OUTFILE
    [[ -z "$mine" ]] && return 0
    OUTFILE="$out/$s-base.${mine##*.}"
    for i in "${!CMD[@]}"; do [[ ${CMD[$i]} == "$mine" ]] && CMD[$i]=$OUTFILE; done
    return 0
  fi
  local quiet=(ffmpeg -nostdin -hide_banner -loglevel error -y)
  OUTFILE=""
  case $s in
    4k-h264|4k-hevc|mixed-rate)
      OUTFILE="$out/$s-$tool.mp4"
      local size=1280x720 vf="scale=1280:720" rate=25 segments=segments_4k arg=${s#4k-}
      [[ $s == mixed-rate ]] && size=1920x1080 vf="fps=50" rate=50 segments=segments_mixed arg=""
      case $tool in
        seix) CMD=("$seix" render "$WORK/$s.seix" -o "$OUTFILE" "${seix_encode[@]}" --no-progress -q) ;;
        floor) CMD=("${quiet[@]}" -f concat -safe 0 -i "$WORK/$s.txt" -vf "$vf" -r "$rate" "${ffmpeg_encode[@]}" "$OUTFILE") ;;
        ffmpeg)
          CMD=("${quiet[@]}")
          while read -r path in_ms out_ms; do
            CMD+=(-ss "$(seconds "$in_ms")" -t "$(seconds $((out_ms - in_ms)))" -i "$path")
            graph+="[$n:v]$vf[v$n];"; pads+="[v$n][$n:a]"; n=$((n + 1))
          done < <($segments $arg)
          CMD+=(-filter_complex "${graph}${pads}concat=n=$n:v=1:a=1[v][a]" -map "[v]" -map "[a]" -s "$size" -r "$rate"
                -ar 48000 -ac 2 "${ffmpeg_encode[@]}" "$OUTFILE") ;;
      esac ;;
    sound)
      OUTFILE="$out/$s-$tool.wav"
      case $tool in
        seix) CMD=("$seix" render "$WORK/$s.seix" -o "$OUTFILE" --no-progress -q) ;;
        ffmpeg|floor)
          # The floor decodes, resamples and joins the same sound but writes nothing.
          CMD=("${quiet[@]}")
          while read -r path in_ms out_ms; do CMD+=(-i "$path"); pads+="[$n:a]"; n=$((n + 1)); done < <(segments_sound)
          CMD+=(-filter_complex "${pads}concat=n=$n:v=0:a=1[a]" -map "[a]" -ar 48000 -ac 2)
          if [[ $tool == floor ]]; then CMD+=(-f null -); OUTFILE=""; else CMD+=(-c:a pcm_s16le "$OUTFILE"); fi ;;
      esac ;;
    many-items)
      # A thousand cuts are given to ffmpeg as a concat list, which is also
      # the floor: one decoder kept across every cut.
      case $tool in
        seix) CMD=("$seix" render "$WORK/$s.seix" -o /dev/null -f null --no-progress) ;;
        ffmpeg|floor) CMD=("${quiet[@]}" -f concat -safe 0 -i "$WORK/$s.txt" -f null -) ;;
      esac ;;
  esac
}

# --- measuring ---------------------------------------------------------------
timings="$WORK/timings.tsv"
failures=0

measure() {  # CORESET SCENARIO TOOL RUN
  local coreset=$1 s=$2 tool=$3 run=$4 prefix=() status=0
  local tfile="$WORK/time.txt" efile="$WORK/stderr-$s-$tool.txt"
  [[ $coreset == all ]] || prefix=(taskset -c "$coreset")
  [[ -n "$OUTFILE" ]] && rm -f "$OUTFILE"
  /usr/bin/time -f '%e %U %S %M' -o "$tfile" timeout -k 10 "$TIMEOUT" "${prefix[@]}" "${CMD[@]}" \
    </dev/null >/dev/null 2>"$efile" || status=$?
  if [[ $status -ne 0 ]]; then
    failures=$((failures + 1))
    echo "render_scenarios: $s $tool failed (status $status); $efile:" >&2
    tail -n 5 "$efile" >&2
  fi
  tail -n 1 "$tfile" | awk -v c="$coreset" -v s="$s" -v t="$tool" -v r="$run" -v st="$status" \
    '{ printf "%s\t%s\t%s\t%s\t%s\t%.3f\t%.3f\t%d\n", c, s, t, r, st, $1, $2 + $3, $4 }' >>"$timings"
}

median() {  # CORESET SCENARIO TOOL COL (6 wall, 7 cpu, 8 rss)
  awk -F'\t' -v c="$1" -v s="$2" -v t="$3" -v col="$4" \
    '$1 == c && $2 == s && $3 == t && $5 == 0 { print $col }' "$timings" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

# What an output holds: "frames/length" of pictures, or the sample count of sound.
probe_output() {  # FILE SCENARIO TOOL
  local file=$1 s=$2 tool=$3
  if [[ -z "$file" ]]; then
    [[ $tool == seix ]] && grep -o '[0-9]* frames' "$WORK/stderr-$s-$tool.txt" | head -n 1
    return 0
  fi
  [[ -s "$file" ]] || { echo "-"; return; }
  if [[ $s == sound ]]; then
    echo "$(ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 "$file") samples"
  else
    local frames
    frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$file")
    printf '%s frames, %.2fs' "${frames%%,*}" "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")"
  fi
}

table() {  # CORESET SCENARIO
  local coreset=$1 s=$2 tool w c m sw sc sm cores
  sw=$(median "$coreset" "$s" seix 6); sc=$(median "$coreset" "$s" seix 7); sm=$(median "$coreset" "$s" seix 8)
  if [[ $coreset == all ]]; then cores="$(nproc) cores"; else cores="taskset -c $coreset"; fi
  echo
  echo "== $s, $cores (expected: ${EXPECT[$s]})"
  printf '%-7s %8s %6s %8s %6s %9s %6s  %s\n' tool "wall s" "seix/" "cpu s" "seix/" "maxrss MB" "seix/" "output"
  for tool in $TOOLS; do
    w=$(median "$coreset" "$s" "$tool" 6); c=$(median "$coreset" "$s" "$tool" 7); m=$(median "$coreset" "$s" "$tool" 8)
    printf '%-7s %8s %6s %8s %6s %9s %6s  %s\n' "$tool" "$w" "$(ratio "$sw" "$w")" "$c" "$(ratio "$sc" "$c")" \
      "$(awk -v k="$m" 'BEGIN { if (k == "-") print "-"; else printf "%.1f", k / 1024 }')" "$(ratio "$sm" "$m")" \
      "${probed["$coreset:$s:$tool"]:-"-"}"
  done
  if [[ $s == many-items && $sw != - ]]; then
    echo "per item: seix $(awk -v w="$sw" -v n="$ITEMS" 'BEGIN { printf "%.1f", 1000 * w / n }') ms," \
      "floor $(awk -v w="$(median "$coreset" "$s" floor 6)" -v n="$ITEMS" 'BEGIN { if (w == "-") print "-"; else printf "%.1f", 1000 * w / n }') ms"
  fi
}

# --- main --------------------------------------------------------------------
declare -A probed
: >"$timings"
frames_differ=0
for s in $SCENARIOS; do
  echo "render_scenarios: media and projects of $s in $WORK" >&2
  prepare "$s"
  if [[ $FRAMES == 1 ]]; then
    md5="$WORK/framemd5/$s.framemd5"
    rm -f "$md5"
    "$seix" render "$WORK/$s.seix" -o "$md5" -f framemd5 --no-progress -q
    if [[ -n "$FRAMES_REF" ]]; then
      if cmp -s "$md5" "$FRAMES_REF/$s.framemd5"; then echo "render_scenarios: $s framemd5 same as $FRAMES_REF" >&2
      else echo "render_scenarios: $s framemd5 DIFFERENT from $FRAMES_REF" >&2; frames_differ=$((frames_differ + 1)); fi
    fi
  fi
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for coreset in $CORESETS; do
  for ((run = 1; run <= RUNS; run++)); do
    for s in $SCENARIOS; do
      for tool in $TOOLS; do
        echo "render_scenarios: cores $coreset, run $run/$RUNS, $s, $tool" >&2
        command_for "$s" "$tool"
        measure "$coreset" "$s" "$tool" "$run"
        [[ $run -eq 1 ]] && probed["$coreset:$s:$tool"]=$(probe_output "$OUTFILE" "$s" "$tool")
      done
    done
  done
done

if [[ $MEMCHECK == 1 && " $SCENARIOS " == *" many-items "* && $RUNS -gt 0 ]]; then
  echo "render_scenarios: memory check, 10 and $ITEMS items" >&2
  for ((run = 1; run <= RUNS; run++)); do
    CMD=("$seix" render "$WORK/many-items-10.seix" -o /dev/null -f null --no-progress -q); OUTFILE=""
    measure all many-10 seix "$run"
    command_for many-items seix
    measure all many-all seix "$run"
  done
fi

{
  echo "render_scenarios: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, RUNS=$RUNS, seix $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
  echo "load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews the medians)"
  echo "ratios are seix / the tool (below 1: seix takes less)"
  if [[ $RUNS -gt 0 ]]; then
    for coreset in $CORESETS; do
      for s in $SCENARIOS; do table "$coreset" "$s"; done
    done
  fi
  if [[ $MEMCHECK == 1 && " $SCENARIOS " == *" many-items "* && $RUNS -gt 0 ]]; then
    ten=$(median all many-10 seix 8); all=$(median all many-all seix 8)
    echo
    echo "== memory, seix -f null, all cores: 10 items $(awk -v k="$ten" 'BEGIN { printf "%.1f MB", k / 1024 }')," \
      "$ITEMS items $(awk -v k="$all" 'BEGIN { printf "%.1f MB", k / 1024 }'): $(ratio "$all" "$ten") times"
  fi
  if [[ $FRAMES == 1 && -n "$FRAMES_REF" ]]; then
    echo
    if [[ $frames_differ -eq 0 ]]; then echo "framemd5 of every scenario's edit: same as $FRAMES_REF"
    else echo "framemd5: $frames_differ scenario(s) DIFFERENT from $FRAMES_REF"; fi
  fi
} | tee "$WORK/report.txt"

[[ $failures -eq 0 && $frames_differ -eq 0 ]] || { echo "render_scenarios: $failures command(s) failed, $frames_differ framemd5 differ" >&2; exit 1; }
