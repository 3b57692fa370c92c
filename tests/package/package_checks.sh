#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks of the Debian packages, one per command, run by ctest:
#   package_checks.sh build|lintian|control|contents|reproducible|autopkgtest|manpage SOURCE_DIR WORK_DIR
# `build` makes the source and binary packages with ./build.sh package in
# WORK_DIR/out (lintian included) and unpacks the .deb with dpkg -x into
# WORK_DIR/root: a root that built nothing, where the others look at it and
# run it. Exit 77 is a skip.
set -eu
command=$1 src=$2 work=$3
out=$work/out
root=$work/root
arch=$(dpkg --print-architecture)
version=$(cd "$src" && dpkg-parsechangelog -S Version)
upstream=${version%-*}
deb=$out/idminder_${version}_$arch.deb
dbgsym=$out/idminder-dbgsym_${version}_$arch.deb
bin=$root/usr/bin/idminder

fail() {
  echo "FAIL: $*" >&2
  status=1
}
status=0

need() {
  command -v "$1" >/dev/null 2>&1 && return
  echo "SKIP: $1 is not installed" >&2
  exit 77
}

field() { dpkg-deb -f "$deb" "$1"; }

case $command in
build)
  rm -rf "$out" "$root"
  PACKAGE_DIR=$out "$src/build.sh" package >/dev/null
  mkdir -p "$root"
  dpkg -x "$deb" "$root"
  ;;

lintian)
  # build.sh fails on an error or a warning; here an informational or
  # pedantic tag fails too.
  tags=$(grep -E '^[EWIPXO]: ' "$out/lintian.log" || true)
  [ -z "$tags" ] || fail "lintian tags:
$tags"
  ;;

control)
  [ "$(field Version)" = "$version" ] || fail "Version $(field Version), want $version"
  # Depends is what dpkg-shlibdeps finds the unpacked binary needs (run
  # where it expects a package's files: debian/PACKAGE beside debian/control)...
  mkdir -p "$work/shlibs/debian"
  cp "$src/debian/control" "$work/shlibs/debian/control"
  rm -rf "$work/shlibs/debian/idminder" && cp -r "$root" "$work/shlibs/debian/idminder"
  shlibdeps=$(cd "$work/shlibs" && dpkg-shlibdeps -O debian/idminder/usr/bin/idminder)
  depends=$(field Depends)
  [ "$shlibdeps" = "shlibs:Depends=$depends" ] || fail "Depends '$depends', dpkg-shlibdeps says '$shlibdeps'"
  # ...covers the newest glibc symbol the binary uses, and names the shared
  # C++ runtime it is linked with.
  newest=$(objdump -T "$bin" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
  have=$(echo "$depends" | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
  [ -n "$have" ] && dpkg --compare-versions "$have" ge "$newest" || fail "Depends '$depends' does not cover GLIBC_$newest"
  readelf -dW "$bin" | grep -q 'NEEDED.*libstdc++\.so\.6' || fail "not linked with the shared C++ runtime"
  echo "$depends" | grep -q 'libstdc++6' || fail "Depends '$depends' lacks libstdc++6"

  # ALSA is loaded at run time: recommended, by the library the binary opens.
  grep -aq 'libasound\.so\.2' "$bin" || fail "the binary does not name libasound.so.2"
  [ "$(field Recommends)" = "libasound2" ] || fail "Recommends '$(field Recommends)'"
  [ "$(field Suggests)" = "cups-client, libhamlib-utils" ] || fail "Suggests '$(field Suggests)'"
  [ "$(field Section)" = "hamradio" ] || fail "Section '$(field Section)'"
  [ "$(field Priority)" = "optional" ] || fail "Priority '$(field Priority)'"
  [ "$(field Description | wc -l)" -ge 4 ] || fail "no extended description"
  ;;

contents)
  # Every file and directory with its mode and owner, as dpkg installs them.
  listing=$(dpkg-deb -c "$deb" | awk '{ sub("^\\./", "", $6); print $1, $2, $6 }' | sort)
  expected=$(sort <<END
drwxr-xr-x root/root 
drwxr-xr-x root/root usr/
drwxr-xr-x root/root usr/bin/
-rwxr-xr-x root/root usr/bin/idminder
drwxr-xr-x root/root usr/share/
drwxr-xr-x root/root usr/share/doc/
drwxr-xr-x root/root usr/share/doc/idminder/
-rw-r--r-- root/root usr/share/doc/idminder/README.md.gz
-rw-r--r-- root/root usr/share/doc/idminder/changelog.Debian.gz
-rw-r--r-- root/root usr/share/doc/idminder/copyright
-rw-r--r-- root/root usr/share/doc/idminder/terminals.md.gz
drwxr-xr-x root/root usr/share/lintian/
drwxr-xr-x root/root usr/share/lintian/overrides/
-rw-r--r-- root/root usr/share/lintian/overrides/idminder
drwxr-xr-x root/root usr/share/man/
drwxr-xr-x root/root usr/share/man/man1/
-rw-r--r-- root/root usr/share/man/man1/idminder.1.gz
END
  )
  printf '%s\n' "$listing" >"$work/listing"
  printf '%s\n' "$expected" >"$work/expected"
  diff -u "$work/expected" "$work/listing" >&2 || fail "the package's files differ (- wanted, + found)"

  # Stripped and hardened, with its debug information in the -dbgsym package
  # under its build ID.
  sections=$(readelf -SW "$bin")
  echo "$sections" | grep -q '\.symtab' && fail "the binary is not stripped"
  echo "$sections" | grep -q '\.comment' && fail "the binary keeps its .comment section"
  readelf -hW "$bin" | grep -q 'Type:.*DYN' || fail "the binary is not PIE"
  readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "no RELRO"
  readelf -dW "$bin" | grep -q 'BIND_NOW' || fail "not bound at start (-z now)"
  symbols=$(objdump -T "$bin")
  echo "$symbols" | grep -q '__stack_chk_fail' || fail "no stack protector"
  echo "$symbols" | grep -q '__[a-z]*_chk' || fail "no fortified libc calls"
  id=$(readelf -nW "$bin" | sed -n 's/.*Build ID: *//p')
  debug=usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug
  debug_files=$(dpkg-deb -c "$dbgsym")
  [ -n "$id" ] && echo "$debug_files" | grep -q "\./$debug\$" || fail "the -dbgsym package has no $debug"

  # Compressed as Debian wants (gzip -9, no time in the header), and the
  # same text as the sources.
  for pair in "usr/share/man/man1/idminder.1.gz docs/idminder.1" \
    "usr/share/doc/idminder/changelog.Debian.gz debian/changelog" \
    "usr/share/doc/idminder/README.md.gz README.md" \
    "usr/share/doc/idminder/terminals.md.gz docs/terminals.md"; do
    set -- $pair
    gzip -dc "$root/$1" | cmp -s - "$src/$2" || fail "$1 is not $2"
    [ "$(od -An -tx1 -j4 -N5 "$root/$1" | tr -d ' ')" = "0000000002" ] || fail "$1 has a time or is not gzip -9"
  done
  cmp -s "$root/usr/share/doc/idminder/copyright" "$src/debian/copyright" || fail "copyright is not debian/copyright"
  ;;

reproducible)
  # A second build, from another directory, gives the same bytes: every
  # time in the packages comes from debian/changelog.
  rm -rf "$work/again"
  PACKAGE_DIR=$work/again "$src/build.sh" package >/dev/null
  for f in "idminder_${upstream}.orig.tar.xz" "idminder_$version.debian.tar.xz" "$(basename "$deb")" \
    "$(basename "$dbgsym")"; do
    cmp "$out/$f" "$work/again/$f" >&2 || fail "$f differs between two builds"
  done
  ;;

autopkgtest)
  # The package's own tests (debian/tests/control), against the unpacked
  # package instead of an installed one.
  tests=$out/idminder-$upstream/debian/tests
  names=$(sed -n 's/^Tests: *//p' "$tests/control" | tr ',' ' ')
  [ -n "$names" ] || fail "no tests in debian/tests/control"
  for name in $names; do
    echo "autopkgtest $name:"
    (cd "$out/idminder-$upstream" && IDMINDER_ROOT=$root "debian/tests/$name") || fail "autopkgtest $name"
  done
  ;;

manpage)
  need man
  need mandoc
  page=$src/docs/idminder.1
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings: $warnings"
  lint=$(mandoc -T lint "$page" 2>&1) || true
  [ -z "$lint" ] || fail "mandoc -T lint: $lint"
  ;;

*)
  echo "usage: $0 build|lintian|control|contents|reproducible|autopkgtest|manpage SOURCE_DIR WORK_DIR" >&2
  exit 2
  ;;
esac
exit $status
