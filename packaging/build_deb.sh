#!/bin/sh
# Builds the Debian package: a Release build of the program alone in its own
# build directory, hardened and at -O2 as Debian builds its packages, then
# CPack. Prints the path of the .deb on the last line of standard output.
#   packaging/build_deb.sh [BUILD_DIR]   (default build-package)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-package"}

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DIDM_TESTS=OFF -DIDM_SANITIZE= -DIDM_HARDENING=ON >/dev/null
ninja -C "$dir" >&2
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/*.deb
