#!/bin/sh
# Builds the libFuzzer targets with clang: fuzz/build.sh [output directory]
# Run: build-fuzz/input_parser_fuzz NEW_CORPUS_DIR fuzz/corpus/input_parser -max_total_time=60
#      build-fuzz/line_input_fuzz NEW_CORPUS_DIR fuzz/corpus/line_input -max_total_time=60
#      build-fuzz/rig_reply_fuzz NEW_CORPUS_DIR fuzz/corpus/rig_reply -max_total_time=60
# fuzz/run.sh runs each for a bounded time, as CI does.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"

# Library assertions check every container index, so a cell written out of
# bounds fails even where it would still land inside an allocation.
fuzz_build() {
  target=$1
  shift
  clang++ -std=c++20 -O1 -g -Wall -Wextra -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS -I"$root" \
    "$root/fuzz/$target.cpp" "$@" -pthread -o "$out/$target"
  echo "$out/$target"
}

fuzz_build input_parser_fuzz "$root"/host/input/parser.cpp "$root"/host/input/tokenizer.cpp "$root"/host/input/key_mapper.cpp "$root"/host/input/legacy_keys.cpp \
  "$root"/host/input/kitty_keys.cpp "$root"/host/input/pc_keys.cpp \
  "$root"/host/input/answers.cpp "$root/host/cp437.cpp"
fuzz_build line_input_fuzz "$root"/console/*.cpp "$root/host/sim/sim_host.cpp" "$root/host/terminal/notifications.cpp" \
  "$root/host/input/keyboard_buffer.cpp" "$root/host/cp437.cpp"
fuzz_build rig_reply_fuzz "$root/host/rig/rig_reply.cpp"
