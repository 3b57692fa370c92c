#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang, from fuzz/CMakeLists.txt:
#   fuzz/build.sh [output directory]     (default build-fuzz)
# Run: build-fuzz/input_parser_fuzz NEW_CORPUS_DIR fuzz/corpus/input_parser -max_total_time=60
# fuzz/run.sh runs every one for a bounded time, as CI does.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DIDM_FUZZ=ON -DIDM_TESTS=OFF >/dev/null
ninja -C "$out" fuzzers >&2
sed "s|^|$out/|; s|\$|_fuzz|" "$out/fuzzers.txt"
