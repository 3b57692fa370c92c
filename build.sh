#!/usr/bin/env bash
# Sets up, builds and runs IDMINDER or its tests on a Debian machine.
#   ./build.sh run    install what is missing, build, run the timer
#   ./build.sh test   install what is missing, build, run all tests
#   ./build.sh build  install what is missing, build only
# Environment: BUILD_DIR (default build), SANITIZE (address,undefined | thread).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libasound2-dev libvterm-dev libncurses-dev clang-format cups-client)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

build() {
  local dir=${BUILD_DIR:-build}
  cmake -S . -B "$dir" -G Ninja -DIDM_SANITIZE="${SANITIZE:-}" >/dev/null
  ninja -C "$dir"
}

install_missing
case "${1:-run}" in
  run) build && exec "${BUILD_DIR:-build}/idminder" ;;
  test) build && ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" ;;
  build) build ;;
  *) echo "usage: $0 run|test|build" >&2; exit 2 ;;
esac
