#!/usr/bin/env bash
# Renders across machines, measured on one: the reference edit of
# render_compare.sh repeated to about ten minutes, rendered in segments by
# 1, 2 and 3 local workers (GNU parallel's ':' with one job slot a worker,
# each worker pinned with taskset to cores of its own), against one
# single-pass `seix render` on the same cores in total and on one worker's
# cores. Then the plan and the join alone, against the single pass, and the
# exactness of the joined output (frame count and times, the sound's bytes).
#
#   bench/farm_scaling.sh BUILD_DIR      (a tree with tools/seix/seix; Release)
#
# Environment (defaults in brackets):
#   REPEAT            times the 70 s edit is repeated                     [9]
#   CORES_PER_WORKER  cores of each worker (taskset), and of the base run  [2]
#   WORKERS           worker counts to run                            ["1 2 3"]
#   SEGMENTS          segments a worker (the plan has WORKERS x this)      [3]
#   PRESET            x264 preset                                   [veryfast]
#   WORK              media, projects, outputs, log.txt  [BUILD_DIR/farm-scaling]
#
# Output: libx264 preset veryfast (PRESET) crf 23, AAC 128 kb/s, MP4, as
# render_compare's h264 output. One run of each; other work on the machine
# skews the figures (the load average is printed before and after).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [[ -z "$build" || "$build" == -h || "$build" == --help ]]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
  exit 2
fi
[[ "$build" = /* ]] || build="$PWD/$build"
seix="$build/tools/seix/seix"
[[ -x "$seix" ]] || { echo "farm_scaling: $seix is not built" >&2; exit 2; }
command -v parallel >/dev/null || { echo "farm_scaling: needs GNU parallel (Debian package parallel)" >&2; exit 2; }

REPEAT=${REPEAT:-9}
CORES_PER_WORKER=${CORES_PER_WORKER:-2}
WORKERS=${WORKERS:-"1 2 3"}
SEGMENTS=${SEGMENTS:-3}
WORK=${WORK:-"$build/farm-scaling"}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
media="$WORK/media"
out="$WORK/out"
mkdir -p "$media" "$out"
export PARALLEL_HOME="$WORK/parallel-home"
mkdir -p "$PARALLEL_HOME"

# The edit of render_compare.sh.
readonly CLIPS=10 CLIP_SECONDS=10 WIDTH=1280 HEIGHT=720 FPS=25 RATE=48000
readonly TRIM_IN_MS=1000 TRIM_OUT_MS=8000 FADE_MS=500 VOLUME=0.8
PRESET=${PRESET:-veryfast}
readonly ENCODE=(--preset "$PRESET" --crf 23 --audio-bitrate 128k)
readonly FRAMES=$((REPEAT * CLIPS * (TRIM_OUT_MS - TRIM_IN_MS) * FPS / 1000))

# shellcheck source=bench/reference_edit.sh
source "$here/reference_edit.sh"
write_project() {  # FILE
  local r i
  {
    echo '<seix>'
    echo "  <timeline mode=\"0\" width=\"$WIDTH\" height=\"$HEIGHT\" fps=\"$FPS\" pix_fmt=\"0\" samplerate=\"$RATE\" channels=\"2\" sampleformat=\"3\">"
    for ((r = 0; r < REPEAT; r++)); do
      for ((i = 0; i < CLIPS; i++)); do
        echo "    <item source=\"$(clip_path "$i")\" trim_start=\"$TRIM_IN_MS\" trim_end=\"$TRIM_OUT_MS\" audio_fadein=\"$FADE_MS\" audio_fadeout=\"$FADE_MS\" sound_scale=\"$VOLUME\"/>"
      done
    done
    echo '  </timeline>'
    echo '</seix>'
  } >"$1"
}

cores() {  # FIRST COUNT: a taskset list
  local first=$1 count=$2
  if ((count == 1)); then echo "$first"; else echo "$first-$((first + count - 1))"; fi
}
# COMMAND...: "WALL CPU" seconds of the command (CPU: user + system of it
# and every process it waited for); what it prints goes to $log, or its
# standard output to $stdout when set.
measure() {
  local times="$WORK/time.txt"
  /usr/bin/time -f '%e %U %S' -o "$times" "$@" >>"${stdout:-$log}" 2>>"$log"
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$times"
}
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }
ratio() { printf '%.3f' "$(echo "$1 / $2" | bc -l)"; }
fmt() { printf '%.1f' "$1"; }

log="$WORK/log.txt"
: >"$log"
make_media
project="$WORK/edit.seix"
write_project "$project"

# A worker: the job slot GNU parallel gives the job chooses its cores.
worker="$WORK/pinned-seix"
cat >"$worker" <<EOF
#!/usr/bin/env bash
slot=\${PARALLEL_JOBSLOT:?run by GNU parallel}
first=\$(( (slot - 1) * $CORES_PER_WORKER ))
exec taskset -c \$first-\$((first + $CORES_PER_WORKER - 1)) "$seix" "\$@"
EOF
chmod +x "$worker"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "edit: $REPEAT x 70 s = $((REPEAT * 70)) s, $FRAMES frames at ${WIDTH}x${HEIGHT} $FPS fps, x264 $PRESET; $CORES_PER_WORKER cores a worker"

base_m=$(measure taskset -c "$(cores 0 "$CORES_PER_WORKER")" "$seix" render "$project" -o "$out/single-1.mp4" -y -q "${ENCODE[@]}")
base=$(wall "$base_m")
echo "single pass on one worker's cores ($(cores 0 "$CORES_PER_WORKER")): $(fmt "$base") s, CPU $(fmt "$(cpu "$base_m")") s"

# The sound job alone: the whole timeline played for its sound.
sound_m=$(measure taskset -c "$(cores 0 "$CORES_PER_WORKER")" "$seix" render "$project" --range 0:end --no-video -o "$out/sound.mp4" -y -q \
  "${ENCODE[@]}")
sound=$(wall "$sound_m")
echo "the sound job alone on the same cores: $(fmt "$sound") s ($(ratio "$sound" "$base") of the single pass), CPU $(fmt "$(cpu "$sound_m")") s ($(ratio "$(cpu "$sound_m")" "$(cpu "$base_m")"))"

report=()
for n in $WORKERS; do
  total=$((n * CORES_PER_WORKER))
  set=$(cores 0 "$total")
  if ((n == 1)); then single_m=$base_m; else
    single_m=$(measure taskset -c "$set" "$seix" render "$project" -o "$out/single-$n.mp4" -y -q "${ENCODE[@]}")
  fi
  single=$(wall "$single_m")
  work="$WORK/segments-$n"
  rm -rf "$work"
  farm_m=$(measure taskset -c "$set" "$seix" render "$project" -o "$out/farm-$n.mp4" -y -q --farm parallel --hosts : \
    --jobs-per-host "$n" --segments $((SEGMENTS * n)) --work "$work" --seix "$worker" "${ENCODE[@]}")
  farm=$(wall "$farm_m")
  # The plan and the join alone (the same plan: the same segment names).
  plan=$(stdout="$work/plan.json" measure taskset -c "$set" "$seix" plan "$project" -o "$out/farm-$n.mp4" \
    --segments $((SEGMENTS * n)) --work "$work" --seix "$worker" "${ENCODE[@]}")
  plan=$(wall "$plan")
  join=$(measure taskset -c "$set" "$seix" join "$work/plan.json" -o "$out/join-$n.mp4" -y -q)
  join=$(wall "$join")
  # Exact as the lossy render can be: the same frames at the same times, the sound's bytes.
  times_single=$(ffprobe -v error -select_streams v -show_entries packet=pts,duration -of csv=p=0 "$out/single-1.mp4" | sort | md5sum)
  times_farm=$(ffprobe -v error -select_streams v -show_entries packet=pts,duration -of csv=p=0 "$out/farm-$n.mp4" | sort | md5sum)
  sound_single=$(ffmpeg -v error -i "$out/single-1.mp4" -map 0:a -c copy -f md5 -)
  sound_farm=$(ffmpeg -v error -i "$out/farm-$n.mp4" -map 0:a -c copy -f md5 -)
  exact="frames+times $([[ $times_single == "$times_farm" ]] && echo equal || echo DIFFER), sound $([[ $sound_single == "$sound_farm" ]] && echo equal || echo DIFFER)"
  per_worker=$(ratio "$(echo "$base / $farm" | bc -l)" "$n")
  report+=("$(printf '| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |' "$n" "$set" "$(fmt "$single")" "$(fmt "$farm")" \
    "$(ratio "$base" "$farm")" "$per_worker" "$(ratio "$single" "$farm")" "$(ratio "$(cpu "$base_m")" "$(cpu "$farm_m")")" \
    "$(printf '%.2f%%' "$(echo "100 * ($plan + $join) / $single" | bc -l)")" "$exact")")
done

echo
echo "| workers | cores | single pass s | farm s | speed-up (vs one worker's cores) | per worker (goal >= 0.85) | single / farm on the same cores | CPU single / farm | plan + join / single (goal <= 3%) | exactness |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${report[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
