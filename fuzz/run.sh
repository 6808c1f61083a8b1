#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each:
#   fuzz/run.sh BUILD_DIR SECONDS
# Corpora grow in BUILD_DIR/fuzz/corpus/<target>, seeded from fuzz/seeds/<target>.
# Exits non-zero when a target finds a crash (its reproducer is kept in
# BUILD_DIR/fuzz/findings/<target>).
set -euo pipefail
build=${1:?build directory}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
status=0
shopt -s nullglob
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] && [ -f "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/fuzz/corpus/$name"
  findings="$build/fuzz/findings/$name"
  mkdir -p "$corpus" "$findings"
  seeds=()
  [ -d "$here/seeds/$name" ] && seeds=("$here/seeds/$name")
  echo "== $name for ${seconds}s"
  log="$build/fuzz/$name.log"
  if "$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
       -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    grep -E "^Done [0-9]+ runs" "$log" || tail -n 3 "$log"
  else
    status=1
    echo "$name found a failure:"
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -n 10 || tail -n 20 "$log"
  fi
done
exit $status
