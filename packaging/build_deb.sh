#!/bin/sh
# Builds the Debian package: a Release build of the program alone in its own
# build directory, then CPack. Prints the path of the .deb on the last line.
#   packaging/build_deb.sh [BUILD_DIR]   (default build-package)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-package"}

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DIDM_TESTS=OFF -DIDM_SANITIZE= >/dev/null
ninja -C "$dir" >/dev/null
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/*.deb
