#!/usr/bin/env bash
# Sets up, builds and runs IDMINDER, its tests or its Debian package on a
# Debian machine. Each command installs (through sudo when not root) only the
# packages it needs that are missing.
#   ./build.sh run      build the program alone and start the timer
#   ./build.sh test     build everything and run all tests
#   ./build.sh build    build everything (program, tests, benchmark)
#   ./build.sh package  build the .deb (build-package/) and check it with lintian
# Environment: BUILD_DIR (default build), SANITIZE (address,undefined | thread),
# BUILD_TYPE (default: the project's; RelWithDebInfo under SANITIZE, for readable reports).
set -euo pipefail
cd "$(dirname "$0")"

# To build the program: compiler, CMake, Ninja, the ALSA headers (the library
# itself is loaded at run time) and the terminfo headers.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libasound2-dev libncurses-dev)
# To build and run the tests: GoogleTest, libvterm as the terminal of the
# end-to-end tests, the terminfo entries of the terminals the tests name
# (ncurses-term: st, rxvt-unicode, alacritty, foot, kitty), lp for printer
# echo, the package checks' tools, and Hamlib's rigctld as the rig of the rig
# tests.
TEST_PACKAGES=(libgtest-dev libvterm-dev ncurses-term cups-client dpkg-dev lintian file man-db libhamlib-utils)
# To build and check the package.
PACKAGE_PACKAGES=(dpkg-dev lintian)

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

dir=${BUILD_DIR:-build}
case "${1:-run}" in
  run)
    install_missing "${BUILD_PACKAGES[@]}"
    configure OFF && ninja -C "$dir" idminder && exec "$dir/idminder"
    ;;
  test)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # A test that fails is run once more: the end-to-end tests run the real
    # program against real time, and a machine shared with other work can
    # starve one of them; a fault that is there fails twice.
    configure ON && ninja -C "$dir" &&
      ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --repeat until-pass:2
    ;;
  build)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    configure ON && ninja -C "$dir"
    ;;
  package)
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    deb=$(packaging/build_deb.sh "$PWD/build-package" | tail -n 1)
    echo "$deb"
    lintian --display-info --fail-on error,warning "$deb"
    ;;
  *)
    echo "usage: $0 run|test|build|package" >&2
    exit 2
    ;;
esac
