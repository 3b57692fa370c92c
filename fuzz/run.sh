#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# CI step: builds the fuzz targets and runs every one for SECONDS (default 30) on
# a copy of its corpus, so the committed corpus does not grow. Fails on a
# crash, a leak or a slow input; what failed is kept in build-fuzz/artifacts.
#   fuzz/run.sh [SECONDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
out=${FUZZ_BUILD_DIR:-"$root/build-fuzz"}

"$root/fuzz/build.sh" "$out" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/artifacts"

status=0
for target in $(cat "$out/fuzzers.txt"); do
  mkdir -p "$work/$target"
  [ -d "$root/fuzz/corpus/$target" ] && cp -r "$root/fuzz/corpus/$target/." "$work/$target"
  echo "fuzzing $target for $seconds s"
  if ! "$out/${target}_fuzz" "$work/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/${target}-" -print_final_stats=1 \
      >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "FAILED: $target (inputs in $out/artifacts)"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/$target.log" || true
  fi
done
exit $status
