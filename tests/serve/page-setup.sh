#!/usr/bin/env bash
# Copies the page's sources into WORK and installs its npm packages there
# with `npm ci` from the committed lock (the browser tests take
# playwright-core from it; the build check rebuilds the page there).
#   page-setup.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
command -v npm >/dev/null || { echo "page-setup: npm is needed for the page's tests" >&2; exit 1; }
mkdir -p "$work"
for f in package.json package-lock.json index.html tsconfig.json vite.config.js; do cp "$src/$f" "$work/$f"; done
rm -rf "$work/src" && cp -r "$src/src" "$work/src"
if ! cmp -s "$src/package-lock.json" "$work/node_modules/.seix-lock" 2>/dev/null; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$src/package-lock.json" "$work/node_modules/.seix-lock"
fi
