#!/usr/bin/env bash
# The installed layout runs on its own: cmake --install into a fresh prefix,
# then the installed seix loads the installed module and describes a project
# whose media sit beside it; the pkg-config file points into the prefix.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/seix include/avbased/AVBased.h; do test -f "$prefix/$f" || { echo "missing $f"; exit 1; }; done
libdir=$(dirname "$(find "$prefix" -name libvglobal.so | head -1)")
for f in libavbase.so libvorelhost.so seix/libSimpleEditImporter.so pkgconfig/avbased.pc; do
  test -f "$libdir/$f" || { echo "missing $libdir/$f"; exit 1; }
done
PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags avbased | grep -q -- "-I$prefix/.*include/avbased"
mkdir "$prefix/project"
ffmpeg -nostdin -loglevel error -f lavfi -i color=s=32x24:r=10:d=1 -c:v ffv1 "$prefix/project/clip.mkv"
printf "<seix><timeline mode='1'><item source='clip.mkv'/></timeline></seix>\n" >"$prefix/project/p.seix"
# No build tree and no environment: the installed module is found beside seix.
out=$(cd / && env -u SEIX_MODULE "$prefix/bin/seix" info --json "$prefix/project/p.seix")
echo "$out" | grep -q '"duration_ms": 1000' || { echo "$out"; exit 1; }
echo "$out" | grep -q '"usable": true'
