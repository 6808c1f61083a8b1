#!/usr/bin/env bash
# Every test program under ThreadSanitizer: the host's sources, recycler,
# open-ahead and relayed decoders, the tool's encoder threads.
#
#   tests/reliability/tsan.sh BUILD_DIR
#
# BUILD_DIR is configured (SEIX_TSAN, tests on) when it is not yet a build
# tree. The programs run side by side, without address randomisation
# (ThreadSanitizer's memory layout does not survive the high mmap
# randomisation of newer kernels). Exit status 0 when every program passed
# with no report; the output of each is kept as BUILD_DIR/tsan-NAME.txt.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEIX_TSAN=ON -DSEIX_TESTS=ON
fi
cmake --build "$build" -j "$(nproc)"
build=$(cd "$build" && pwd)

export TSAN_OPTIONS="suppressions=$source_dir/tests/reliability/tsan.supp halt_on_error=1 second_deadlock_stack=1"
# Killed at random moments, a save under ThreadSanitizer's slowdown never
# gets as far as changing the file, so that case checks nothing here.
skip_save_kill='-SaveFailureTest.ASaveKilledAtRandomMomentsLeavesAWholeFile'

pids=()
names=()
while IFS= read -r program; do
  name=$(basename "$program")
  filter='*'
  [ "$name" = save_failure_tests ] && filter=$skip_save_kill
  (cd "$(dirname "$program")" && setarch "$(uname -m)" -R "./$name" --gtest_filter="$filter" \
     > "$build/tsan-$name.txt" 2>&1) &
  pids+=($!)
  names+=("$name")
done < <(find "$build/tests" -name '*_tests' -type f -perm -u+x | sort)

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "tsan: ${names[$i]} passed"
  else
    echo "tsan: ${names[$i]} FAILED (see $build/tsan-${names[$i]}.txt)"
    status=1
  fi
done
exit $status
