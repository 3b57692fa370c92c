#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and runs IDMINDER, its tests or its Debian package on a
# Debian machine. Each command installs (through sudo when not root) only the
# packages it needs that are missing.
#   ./build.sh run [--] [ARGS...]  build the program alone and start the timer
#                                  with ARGS (./build.sh run -- --minutes 5)
#   ./build.sh test     build everything and run all tests
#   ./build.sh build    build everything (program, tests, benchmark)
#   ./build.sh package  build the Debian source and binary packages from the
#                       files as they are (committed or not, not the ignored
#                       ones) in build-package/, and check them with lintian
# Environment: BUILD_DIR (default build), SANITIZE (address,undefined | thread),
# BUILD_TYPE (default: the project's; RelWithDebInfo under SANITIZE, for readable
# reports), PACKAGE_DIR (default build-package).
set -euo pipefail
cd "$(dirname "$0")"

# To build the program: compiler, CMake, Ninja, the ALSA headers (the library
# itself is loaded at run time) and the terminfo headers.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libasound2-dev libncurses-dev)
# To build and run the tests: GoogleTest, libvterm as the terminal of the
# end-to-end tests, the terminfo entries of the terminals the tests name
# (ncurses-term: st, rxvt-unicode, alacritty, foot, kitty), lp for printer
# echo, what the package checks build and read the package with, and Hamlib's
# rigctld as the rig of the rig tests.
TEST_PACKAGES=(libgtest-dev libvterm-dev ncurses-term cups-client python3 man-db mandoc libhamlib-utils)
# To build and check the package: debhelper and the build dependencies of
# debian/control (the build packages above), git to export the tree.
PACKAGE_PACKAGES=(build-essential debhelper dpkg-dev lintian git xz-utils)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  # env, not an assignment before sudo: sudo would drop it from the environment.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure TESTS: ON builds tests and benchmark too, OFF the program alone
# (and needs none of the test packages).
configure() {
  local type=(${BUILD_TYPE:+"-DCMAKE_BUILD_TYPE=$BUILD_TYPE"})
  [ ${#type[@]} -eq 0 ] && [ -n "${SANITIZE:-}" ] && type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  cmake -S . -B "${BUILD_DIR:-build}" -G Ninja "${type[@]}" \
    -DIDM_SANITIZE="${SANITIZE:-}" -DIDM_TESTS="$1" >/dev/null
}

# The source and binary packages, built with dpkg-buildpackage in a copy of
# the tracked files (so nothing is written into this tree), then lintian.
# Prints the .changes file's path on the last line.
build_package() {
  local out=${PACKAGE_DIR:-build-package}
  local version upstream tree
  version=$(dpkg-parsechangelog -S Version)
  upstream=${version%-*}
  # The files as they are now, tracked or new (not those git ignores), as a
  # commit dated like HEAD, so the same files give the same bytes each time;
  # a scratch index leaves the checkout's own alone.
  tree=$(
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    export GIT_INDEX_FILE=$scratch/index
    git add -A && git write-tree
  )
  local date
  date=$(git log -1 --format=%ct)
  tree=$(GIT_AUTHOR_NAME=idminder GIT_AUTHOR_EMAIL=idminder@localhost GIT_AUTHOR_DATE="@$date +0000" \
    GIT_COMMITTER_NAME=idminder GIT_COMMITTER_EMAIL=idminder@localhost \
    GIT_COMMITTER_DATE="@$date +0000" git commit-tree -m package "$tree")
  rm -rf "$out"
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  git archive --format=tar --prefix="idminder-$upstream/" "$tree" -- . ':(exclude)debian' |
    xz -6 -T1 >"$out/idminder_$upstream.orig.tar.xz"
  git archive --format=tar --prefix="idminder-$upstream/" "$tree" | tar -x -C "$out"
  (cd "$out/idminder-$upstream" && dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1 || {
    tail -n 15 "$out/build.log" >&2
    echo "dpkg-buildpackage failed: $out/build.log" >&2
    return 1
  }
  local changes
  changes=$out/idminder_${version}_$(dpkg --print-architecture).changes
  # Every tag shown, pedantic and informational ones included; an error
  # or a warning fails.
  local status=0
  lintian --pedantic --display-info --fail-on error,warning "$changes" >"$out/lintian.log" 2>&1 ||
    status=$?
  grep -v 'running with root privileges' "$out/lintian.log" >&2 || true
  [ $status -eq 0 ] || return 1
  echo "$changes"
}

no_arguments() {
  [ $# -eq 0 ] && return
  echo "$0: '$command' takes no arguments (only run passes them on: ./build.sh run -- ARGS)" >&2
  exit 2
}

dir=${BUILD_DIR:-build}
command=${1:-run}
[ $# -gt 0 ] && shift
case "$command" in
  run)
    # Everything after run (or after run --) is the program's.
    [ "${1:-}" = "--" ] && shift
    install_missing "${BUILD_PACKAGES[@]}"
    configure OFF && ninja -C "$dir" idminder && exec "$dir/idminder" "$@"
    ;;
  test)
    no_arguments "$@"
    # The package checks build the package: its packages too.
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    configure ON && ninja -C "$dir" && ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
    ;;
  build)
    no_arguments "$@"
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    configure ON && ninja -C "$dir"
    ;;
  package)
    no_arguments "$@"
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    build_package
    ;;
  *)
    echo "usage: $0 run [--] [ARGS...] | test | build | package" >&2
    exit 2
    ;;
esac
