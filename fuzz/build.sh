#!/bin/sh
# Builds the libFuzzer targets with clang: fuzz/build.sh [output directory]
# Run: build-fuzz/key_decoder_fuzz NEW_CORPUS_DIR fuzz/corpus/key_decoder -max_total_time=60
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -Wall -Wextra -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=all -I"$root" \
  "$root/fuzz/key_decoder_fuzz.cpp" "$root/host/key_decoder.cpp" "$root/host/cp437.cpp" \
  -o "$out/key_decoder_fuzz"
echo "$out/key_decoder_fuzz"
