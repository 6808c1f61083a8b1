# The reference edit's media, shared by the benches that render it: CLIPS
# clips of CLIP_SECONDS s at WIDTH x HEIGHT and FPS (testsrc2, one key frame
# a second) with a sine of their own at RATE Hz, H.264/AAC in MP4. Sourced;
# the caller sets those variables and `media`, the folder the clips go in.
# Clips already made are kept.

clip_path() { printf '%s/clip%02d.mp4' "$media" "$1"; }

make_media() {
  local i path pids=()
  for ((i = 0; i < CLIPS; i++)); do
    path=$(clip_path "$i")
    [[ -s "$path" ]] && continue
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=s=${WIDTH}x${HEIGHT}:r=${FPS}:d=${CLIP_SECONDS}" \
      -f lavfi -i "sine=f=$((220 + 55 * i)):r=${RATE}:d=${CLIP_SECONDS}" \
      -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
      -x264-params "keyint=${FPS}:min-keyint=${FPS}:scenecut=0" \
      -c:a aac -b:a 128k -shortest "$path.tmp.mp4" && mv "$path.tmp.mp4" "$path" &
    pids+=($!)
  done
  local pid
  for pid in "${pids[@]}"; do wait "$pid"; done
}
