#!/usr/bin/env bash
# The full long run: one hour of timeline, 200 items of mixed frame and sample
# rates (one clip of uneven frame spacing among them), rendered by seix
# through the real host and read back; its peak memory against a five-minute
# render of its first items.
#
#   tests/reliability/longrun.sh BUILD_DIR
#
# BUILD_DIR is configured (Release, tests on) when it is not yet a build tree.
# Exit status: that of the test program (0 when everything held).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSEIX_TESTS=ON
fi
cmake --build "$build" -j "$(nproc)" --target reliability_soak seix SimpleEditImporter
exec "$build/tests/reliability/reliability_soak" --gtest_color=no
