#!/usr/bin/env bash
# Flash-to-beep offsets of a variable frame rate clip cut into items, rendered
# by seix and by the ffmpeg command a user would write for the same cuts
# (-ss/-t inputs, fps=25, concat). The clip: 60 s at 60 fps with about half
# the frames dropped at random (timestamps kept), a white flash and a 1 kHz
# beep for the first 100 ms of every second. Two cuts of 12 items of 5 s:
# consecutive (item starts on the 25 fps grid) and uneven starts.
#
#   bench/vfr_sync.sh BUILD_DIR      (a tree with tools/seix/seix and tests/reliability/reliability_avscan)
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
seix="$build/tools/seix/seix"
avscan="$build/tests/reliability/reliability_avscan"
work=${WORK:-"$build/vfr-sync"}
mkdir -p "$work"
cd "$work"
if [[ ! -s phone.mkv ]]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "color=c=black:s=64x36:r=60:d=60,format=yuv420p,geq=lum='if(lt(Y,18),16+219*mod(floor(N/pow(2,floor(X/4))),2),if(lt(mod(T,1),0.1),235,16))':cb=128:cr=128,select='eq(mod(n,60),0)+gt(random(0),0.5)'" \
    -f lavfi -i "aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t,1),0.1)':s=48000:c=mono:d=60" -fps_mode vfr -c:v ffv1 -c:a pcm_s16le phone.mkv
fi
start() {  # CUT INDEX -> ms
  if [[ $1 == consecutive ]]; then echo $(($2 * 5000)); else echo $(($2 * 4950 + 130 * ($2 % 3) + 17 * $2)); fi
}
report() {  # LABEL FILE
  "$avscan" "$2" | awk -v label="$1" '
    /^flash / { f[nf++] = $2 } /^tone / { t[nt++] = $2 }
    END {
      lo = 1e9; hi = -1e9; n = 0
      for (i = 0; i < nf; i++) {
        best = 1e18
        for (j = 0; j < nt; j++) if ((f[i] - t[j]) ^ 2 < (f[i] - best) ^ 2) best = t[j]
        d = f[i] - best
        if (d * d > 250000) continue
        n++; if (d < lo) lo = d; if (d > hi) hi = d
      }
      printf "%-28s flashes %d, offsets %.1f .. %.1f ms\n", label, n, lo, hi
    }'
}
for cut in consecutive uneven; do
  {
    echo '<seix><timeline mode="0" width="64" height="36" fps="25" samplerate="48000" channels="2" sampleformat="3">'
    for i in $(seq 0 11); do s=$(start $cut "$i"); echo "<item source=\"$work/phone.mkv\" trim_start=\"$s\" trim_end=\"$((s + 5000))\"/>"; done
    echo '</timeline></seix>'
  } >"$cut.seix"
  "$seix" render "$cut.seix" -o "seix-$cut.mkv" -y --vcodec ffv1 --acodec flac >/dev/null 2>&1
  inputs=() graph="" joined=""
  for i in $(seq 0 11); do
    s=$(start $cut "$i")
    inputs+=(-ss "$((s / 1000)).$(printf %03d $((s % 1000)))" -t 5 -i phone.mkv)
    graph+="[$i:v]fps=25[v$i];"
    joined+="[v$i][$i:a]"
  done
  ffmpeg -nostdin -hide_banner -loglevel error -y "${inputs[@]}" -filter_complex "${graph}${joined}concat=n=12:v=1:a=1[v][a]" \
    -map '[v]' -map '[a]' -c:v ffv1 -c:a flac "ffmpeg-$cut.mkv"
  report "seix, $cut" "seix-$cut.mkv"
  report "ffmpeg command, $cut" "ffmpeg-$cut.mkv"
done
