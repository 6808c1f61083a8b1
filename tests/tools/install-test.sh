#!/usr/bin/env bash
# The installed layout runs on its own: cmake --install into a fresh prefix,
# then the installed seix loads the installed module and describes a project
# whose media sit beside it; the pkg-config file points into the prefix, and
# examples/host.cpp builds from the prefix alone and plays the project from
# another folder.
#   install-test.sh BUILD_DIR SOURCE_DIR CXX [CXXFLAGS...]
set -euo pipefail
build=$1
source_dir=$2
cxx=$3
shift 3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/seix include/avbased/AVBased.h include/avbased/VorelHost.h; do test -f "$prefix/$f" || { echo "missing $f"; exit 1; }; done
if grep -n '#include "plugin/' "$prefix/include/avbased/"*.h; then echo "an installed header includes a path of the source tree"; exit 1; fi
libdir=$(dirname "$(find "$prefix" -name libvglobal.so | head -1)")
for f in libavbase.so libvorelhost.so seix/libSimpleEditImporter.so pkgconfig/avbased.pc; do
  test -f "$libdir/$f" || { echo "missing $libdir/$f"; exit 1; }
done
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --cflags avbased | grep -q -- "-I$prefix/.*include/avbased"
mkdir "$prefix/project"
ffmpeg -nostdin -loglevel error -f lavfi -i color=s=32x24:r=10:d=1 -f lavfi -i sine=r=8000:d=1 -c:v ffv1 -c:a pcm_s16le \
  "$prefix/project/clip.mkv"
printf "<seix><timeline mode='0'><item source='clip.mkv'/></timeline></seix>\n" >"$prefix/project/p.seix"
# No build tree and no environment: the installed module is found beside seix.
out=$(cd / && env -u SEIX_MODULE "$prefix/bin/seix" info --json "$prefix/project/p.seix")
echo "$out" | grep -q '"duration_ms": 1000' || { echo "$out"; exit 1; }
echo "$out" | grep -q '"usable": true'

# The example host: headers, libraries and module from the prefix; run from
# another folder without LD_LIBRARY_PATH (the .pc's RPATH finds the libraries).
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$@" "$source_dir/examples/host.cpp" $(pkg-config --cflags --libs avbased) -ldl -o "$prefix/host"
module="$(pkg-config --variable=moduledir avbased)/libSimpleEditImporter.so"
played=$(cd / && env -u LD_LIBRARY_PATH "$prefix/host" "$module" "$prefix/project/p.seix")
echo "$played" | grep -q '^video 32x24 10.000 fps, 1.000 s$' || { echo "$played"; exit 1; }
echo "$played" | grep -q '^played 10 pictures (the last at 900 ms) and 1.000 s of sound$' || { echo "$played"; exit 1; }
if (cd / && "$prefix/host" "$module" "$prefix/project/none.seix") 2>/dev/null; then echo "a missing project played"; exit 1; fi
