#!/usr/bin/env bash
# media_sweep.sh SEIX [WORK] : real-world and odd media through every command.
#
# Media found on this machine, media shipped in Debian packages (fetched with
# apt-get download and unpacked with dpkg-deb -x; nothing in them is run),
# files made with ffmpeg in odd forms, and truncated copies of each, played
# as an item in each mode that suits them through `check`, `info --json`,
# `render -f null` and `save`. Each run is bounded by a timeout and measured
# with /usr/bin/time. Faults recorded, by class:
#   crash     the command died of a signal
#   hang      the timeout stopped it
#   memory    its peak resident size passed 1 GiB
#   message   a refusal (non-zero status) without a reason, or with lines
#             that are not the tool's (library noise, a sanitizer report)
#   clean     check was clean but the render failed or delivered another
#             length than info describes (by more than one frame)
#   save      save failed, or the saved project describes another length
# WORK (default a new temporary folder) keeps the media, projects and the
# table results.tsv; the summary goes to stdout. Not part of the test suite:
# it runs for minutes. Environment: PER_KIND files of each extension taken
# from this machine (12), TIMEOUT seconds per command (60), PACKAGES the
# Debian packages fetched ("" fetches none).
set -uo pipefail

seix=$(readlink -f "${1:?usage: media_sweep.sh SEIX [WORK]}")
work=${2:-$(mktemp -d /tmp/media-sweep.XXXXXX)}
mkdir -p "$work"/{found,debs,made,cut,projects,out}
work=$(readlink -f "$work")
per_kind=${PER_KIND:-12}
limit=${TIMEOUT:-60}
packages=${PACKAGES-"sound-theme-freedesktop alsa-utils pidgin-data python3-pygame gnome-icon-theme oxygen-sounds tuxpaint-data freedink-data"}
memory_limit_kb=$((1024 * 1024))
exts='gif png jpg jpeg bmp ico tif tiff webp wav mp3 ogg oga ogv flac webm avi mp4 mkv mov mpg mpeg au aiff flv'

find_media() {  # FOLDER... -> paths of media files, one a line
  local pattern=()
  for e in $exts; do pattern+=(-o -iname "*.$e"); done
  find "$@" -xdev \( -path /proc -o -path /sys -o -path /work -o -path /tmp -o -path "$work" \) -prune -o \
    -type f -size +0 -size -64M \( -false "${pattern[@]}" \) -print 2>/dev/null
}

# Up to per_kind of each extension, spread over the sizes (every n-th by
# size), so that tiny and large files of a kind both come in.
collect() {  # SOURCE_FOLDER TARGET_FOLDER
  local from=$1 to=$2
  find_media "$from" | while IFS= read -r f; do printf '%s\t%s\n' "$(stat -c %s "$f")" "$f"; done |
    awk -F'\t' '{ n = split($2, p, "."); print tolower(p[n]) "\t" $1 "\t" $2 }' | sort -t$'\t' -k1,1 -k2,2n |
    awk -F'\t' -v per="$per_kind" '
      { ext[NR] = $1; path[NR] = $3; total[$1]++ }
      END {
        for (i = 1; i <= NR; i++) {
          e = ext[i]; seen[e]++
          step = total[e] > per ? total[e] / per : 1
          if (int((seen[e] - 1) % step) == 0 && taken[e] < per) { taken[e]++; print path[i] }
        }
      }' |
    while IFS= read -r f; do
      local name
      name=$(printf '%s' "$f" | tr -c 'A-Za-z0-9._-' '_')
      cp -- "$f" "$to/${name: -80}"
    done
}

echo "== collecting media on this machine" >&2
collect / "$work/found"

if [[ -n $packages ]]; then
  echo "== fetching Debian packages: $packages" >&2
  (cd "$work/debs" && for p in $packages; do apt-get download "$p" >/dev/null 2>&1 || echo "  not fetched: $p" >&2; done)
  for deb in "$work"/debs/*.deb; do
    [[ -e $deb ]] || continue
    dpkg-deb -x "$deb" "$work/debs/root"
  done
  [[ -d $work/debs/root ]] && collect "$work/debs/root" "$work/found"
fi

echo "== making odd forms" >&2
mk() {  # NAME FFMPEG-ARGS... (a failing encoder only leaves the file out)
  local n=$1
  shift
  [[ -s $work/made/$n ]] || ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$work/made/$n" 2>/dev/null || rm -f "$work/made/$n"
}
src="testsrc2=s=160x120:r=25:d=4"
tone="sine=f=440:r=48000:d=4"
mk cinepak.avi -f lavfi -i "$src" -f lavfi -i "$tone" -c:v cinepak -c:a pcm_u8 -ar 22050 -ac 1
# Dropped frames: pictures kept only where a pattern allows, timestamps kept.
mk cinepak-dropped.avi -f lavfi -i "$src" -vf "select='not(between(n,20,45))*not(between(n,80,99))'" -fps_mode passthrough -c:v cinepak -an
mk theora.ogv -f lavfi -i "$src" -f lavfi -i "$tone" -c:v libtheora -c:a libvorbis
mk vorbis.ogg -f lavfi -i "$tone" -c:a libvorbis
mk opus.ogg -f lavfi -i "$tone" -c:a libopus
mk vp8-alpha.webm -f lavfi -i "testsrc2=s=160x120:r=25:d=4,format=yuva420p" -c:v libvpx -auto-alt-ref 0 -an
mk vp9-alpha.webm -f lavfi -i "testsrc2=s=160x120:r=25:d=4,format=yuva420p" -f lavfi -i "$tone" -c:v libvpx-vp9 -deadline realtime -c:a libopus
mk u8.wav -f lavfi -i "$tone" -c:a pcm_u8
mk mono8k.wav -f lavfi -i "sine=f=440:r=8000:d=4" -ac 1
mk alaw.wav -f lavfi -i "sine=f=440:r=8000:d=4" -c:a pcm_alaw
mk float64.wav -f lavfi -i "$tone" -c:a pcm_f64le
mk six.wav -f lavfi -i "$tone" -ac 6
mk mp3.mp3 -f lavfi -i "$tone" -c:a libmp3lame
mk long-delays.gif -f lavfi -i "testsrc2=s=96x64:r=2:d=6" -vf "setpts='N*2/TB'" -fps_mode passthrough -final_delay 400
mk anim.gif -f lavfi -i "testsrc2=s=96x64:r=10:d=3"
mk apng.apng -f lavfi -i "testsrc2=s=96x64:r=10:d=3" -f apng -plays 0
mk line1.png -f lavfi -i "color=red:s=640x1" -frames:v 1
mk column1.png -f lavfi -i "color=blue:s=1x480" -frames:v 1
mk tiny.png -f lavfi -i "color=green:s=1x1" -frames:v 1
mk grey16.png -f lavfi -i "testsrc2=s=64x64" -frames:v 1 -pix_fmt gray16be
mk pal8.bmp -f lavfi -i "testsrc2=s=64x64" -frames:v 1 -pix_fmt pal8
mk cmyk.jpg -f lavfi -i "testsrc2=s=64x64" -frames:v 1 -pix_fmt yuvj444p
mk odd.mp4 -f lavfi -i "testsrc2=s=161x121:r=25:d=4" -c:v libx264 -preset ultrafast -pix_fmt yuv444p
mk vfr.mkv -f lavfi -i "testsrc2=s=160x120:r=30:d=4" -vf "setpts='if(lt(N,30),N/(30*TB),(N*3)/(30*TB))'" -fps_mode passthrough -c:v ffv1
mk mjpeg.avi -f lavfi -i "$src" -c:v mjpeg
mk h264.h264 -f lavfi -i "$src" -c:v libx264 -preset ultrafast
mk audio-late.mkv -f lavfi -i "$src" -f lavfi -i "$tone" -filter_complex "[1:a]adelay=1500:all=1[a]" -map 0:v -map "[a]" -c:v ffv1 -c:a flac
mk picture-late.mkv -f lavfi -i "$src" -f lavfi -i "$tone" -vf "setpts=PTS+1/TB" -c:v ffv1 -c:a flac
# One stream shorter than the file: played alone in mode 1 or 2 it ends early.
mk pictures-stop.mkv -f lavfi -i "$src" -f lavfi -i "sine=f=440:r=48000:d=5.5" -c:v ffv1 -c:a flac
mk sound-stops.mkv -f lavfi -i "testsrc2=s=160x120:r=25:d=5.5" -f lavfi -i "$tone" -c:v ffv1 -c:a flac
mk sound-late-stamps.mkv -f lavfi -i "$src" -itsoffset 1 -f lavfi -i "sine=f=440:r=48000:d=3" -map 0:v -map 1:a -c:v ffv1 -c:a flac

echo "== truncated copies" >&2
for f in "$work"/made/* "$work"/found/*; do
  size=$(stat -c %s "$f")
  base=$(basename "$f")
  ext=${base##*.}
  head -c $((size / 2)) "$f" >"$work/cut/half-${base%.*}.$ext"
  ((size > 2048)) && head -c 1024 "$f" >"$work/cut/head-${base%.*}.$ext"
done

# One command, bounded; its row: kind file mode command status rss_kb lines note.
results=$work/results.tsv
printf 'fault\tfile\tmode\tcommand\tstatus\tmax_rss_kb\tstderr_lines\tnote\n' >"$results"
run() {  # NAME -> sets status rss lines err out
  local name=$1
  shift
  /usr/bin/time -f '%M' -o "$work/out/$name.time" timeout -k 5 "$limit" "$@" >"$work/out/$name.out" 2>"$work/out/$name.err"
  status=$?
  rss=$(tail -n 1 "$work/out/$name.time" 2>/dev/null | tr -cd 0-9)
  rss=${rss:-0}
  out=$(cat "$work/out/$name.out")
  err=$(cat "$work/out/$name.err")
  lines=$(grep -c '' "$work/out/$name.err")
}
record() {  # FAULT FILE MODE COMMAND NOTE
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$status" "$rss" "$lines" "${5//$'\n'/ | }" >>"$results"
}
judge() {  # FILE MODE COMMAND : the bounds every command keeps
  local file=$1 mode=$2 command=$3
  if ((status == 124 || status == 137)); then
    record hang "$file" "$mode" "$command" "stopped after ${limit}s"
  elif ((status > 128)); then
    record crash "$file" "$mode" "$command" "signal $((status - 128)): $(tail -n 3 <<<"$err")"
  elif ((status != 0)) && [[ $command != check ]] && { ((lines == 0)) || grep -qv '^seix ' <<<"$err"; }; then
    # A refusal is one line of the tool's (a render refused for check's
    # findings gives one line each and one that sums them up).
    record message "$file" "$mode" "$command" "$(head -n 4 <<<"$err")"
  elif ((status > 2)) && [[ $command == check ]]; then
    record message "$file" "$mode" "$command" "status $status: $(head -n 4 <<<"$err")"
  fi
  if ((rss > memory_limit_kb)); then record memory "$file" "$mode" "$command" "peak ${rss} KiB"; fi
}

# ms of the last HH:MM:SS.mmm in render's summary line.
rendered_ms() {
  grep -o '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9]' <<<"$1" | tail -n 1 |
    awk -F'[:.]' '{ print (($1 * 60 + $2) * 60 + $3) * 1000 + $4 }'
}
described_ms() { sed -n 's/^  "duration_ms": \([0-9-]*\),*$/\1/p' <<<"$1" | head -n 1; }

is_still() {
  case "${1,,}" in
    *.png | *.jpg | *.jpeg | *.bmp | *.ico | *.tif | *.tiff | *.webp) return 0 ;;
  esac
  return 1
}

# One file through every mode and command; rows go to a table of its own.
sweep_one() {  # INDEX FILE
  local n=$1 f=$2 mode trims project label check_status check_out described render_status played again
  local status rss lines out err
  results=$work/out/rows-$n.tsv
  : >"$results"
  for mode in 0 1 2; do
    trims=""
    is_still "$f" && trims=' trim_end="1000"'
    project=$work/projects/p$n-$mode.seix
    printf '<seix><timeline mode="%s" width="160" height="120" fps="25" samplerate="48000" channels="2">\n<item source="%s"%s/>\n</timeline></seix>\n' \
      "$mode" "$(sed 's/&/\&amp;/g; s/"/\&quot;/g; s/</\&lt;/g' <<<"$f")" "$trims" >"$project"
    label=$(basename "$f")
    local id=p$n-$mode

    run "$id-check" "$seix" check "$project"
    judge "$label" "$mode" check
    check_status=$status
    check_out=$out

    run "$id-info" "$seix" info "$project" --json
    judge "$label" "$mode" info
    described=$(described_ms "$out")

    run "$id-render" "$seix" render "$project" -f null -o - --no-progress
    judge "$label" "$mode" render
    render_status=$status
    if ((check_status == 0)); then
      if ((render_status != 0)); then
        record clean "$label" "$mode" render "check clean, render failed: $(tail -n 1 <<<"$err")"
      else
        played=$(rendered_ms "$err")
        if [[ -n $played && -n $described ]] && ((played - described > 40 || described - played > 40)); then
          record clean "$label" "$mode" render "check clean, info ${described} ms, render ${played} ms"
        fi
      fi
    fi

    run "$id-save" "$seix" save "$project" -o "$work/projects/$id-saved.seix" -y
    judge "$label" "$mode" save
    if ((status == 0)); then
      run "$id-info2" "$seix" info "$work/projects/$id-saved.seix" --json
      again=$(described_ms "$out")
      [[ $again == "$described" ]] || record save "$label" "$mode" save "saved project describes ${again} ms, the original ${described} ms"
    elif ((status < 124)); then
      record save "$label" "$mode" save "save failed: $(tail -n 1 <<<"$err")"
    fi
  done
}
export -f sweep_one run record judge rendered_ms described_ms is_still
export seix work limit memory_limit_kb

jobs=${JOBS:-4}
find "$work"/found "$work"/made "$work"/cut -type f | sort | awk '{ print NR "\t" $0 }' >"$work/files.tsv"
files=$(wc -l <"$work/files.tsv")
n=$((files * 3))
echo "== $files files through $jobs at a time" >&2
rm -f "$work"/out/rows-*.tsv
tr '\n' '\0' <"$work/files.tsv" | xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r i f <<<"$1"; sweep_one "$i" "$f"' _ {}
cat "$work"/out/rows-*.tsv >>"$results"

echo "files $files, projects $n, commands $((n * 4)) (and info of each saved project)"
echo "faults by class:"
tail -n +2 "$results" | cut -f1 | sort | uniq -c | sed 's/^/  /'
[[ $(wc -l <"$results") -gt 1 ]] && echo "table: $results"
exit 0
