#!/usr/bin/env bash
# The page kept built in tools/page/dist is what its sources build to.
#   page-build-check.sh SOURCE_DIR WORK_DIR   (after page-setup.sh)
set -euo pipefail
src=$1 work=$2
(cd "$work" && rm -rf dist && npm run --silent build >/dev/null)
if ! diff -r "$src/dist" "$work/dist"; then
  echo "tools/page/dist differs from a build of tools/page/src: run 'npm ci && npm run build' in tools/page and commit dist" >&2
  exit 1
fi
echo "tools/page/dist matches its sources"
