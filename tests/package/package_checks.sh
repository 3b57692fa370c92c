#!/bin/sh
# Checks of the Debian package, one per command, run by ctest:
#   package_checks.sh build|control|contents|lintian|manpage SOURCE_DIR WORK_DIR VERSION
# `build` makes the .deb in WORK_DIR/build and unpacks it with dpkg -x into
# WORK_DIR/debian/idminder, where the others look at it (and where
# dpkg-shlibdeps expects a package's files). Exit 77 is a skip.
set -eu
command=$1 src=$2 work=$3 version=$4
root=$work/debian/idminder
deb_file=$work/deb-path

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

deb() { cat "$deb_file"; }
field() { dpkg-deb -f "$(deb)" "$1"; }

case $command in
build)
  rm -rf "$work/debian" "$deb_file"
  mkdir -p "$root"
  "$src/packaging/build_deb.sh" "$work/build" | tail -n 1 >"$deb_file"
  dpkg -x "$(deb)" "$root"
  # What dpkg-shlibdeps needs to know the package it looks at.
  printf 'Source: idminder\n\nPackage: idminder\nArchitecture: any\n' >"$work/debian/control"
  ;;

control)
  arch=$(dpkg --print-architecture)
  [ "$(basename "$(deb)")" = "idminder_${version}_${arch}.deb" ] || fail "file name $(basename "$(deb)")"
  [ "$(field Version)" = "$version" ] || fail "Version $(field Version), want $version"

  # Depends is what dpkg-shlibdeps finds the installed binary needs...
  shlibdeps=$(cd "$work" && dpkg-shlibdeps -O debian/idminder/usr/bin/idminder)
  [ "$shlibdeps" = "shlibs:Depends=$(field Depends)" ] ||
    fail "Depends '$(field Depends)', dpkg-shlibdeps says '$shlibdeps'"
  # ...and, read from the binary itself, covers the newest glibc symbol it uses.
  newest=$(objdump -T "$root/usr/bin/idminder" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
  have=$(field Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
  [ -n "$have" ] && dpkg --compare-versions "$have" ge "$newest" ||
    fail "Depends '$(field Depends)' does not cover GLIBC_$newest"

  # ALSA is loaded at run time: recommended, by the library the binary opens.
  grep -aq 'libasound\.so\.2' "$root/usr/bin/idminder" || fail "the binary does not name libasound.so.2"
  [ "$(field Recommends)" = "libasound2" ] || fail "Recommends '$(field Recommends)'"
  [ "$(field Suggests)" = "cups-client, libhamlib-utils" ] || fail "Suggests '$(field Suggests)'"
  [ "$(field Section)" = "hamradio" ] || fail "Section '$(field Section)'"
  [ "$(field Priority)" = "optional" ] || fail "Priority '$(field Priority)'"
  [ "$(field Description | wc -l)" -ge 4 ] || fail "no extended description"
  ;;

contents)
  # Every file and directory with its mode and owner, as dpkg will install them.
  listing=$(dpkg-deb -c "$(deb)" | awk '{ sub("^\\./", "", $6); print $1, $2, $6 }' | sort)
  expected=$(sort <<EOF
drwxr-xr-x root/root usr/
drwxr-xr-x root/root usr/bin/
-rwxr-xr-x root/root usr/bin/idminder
drwxr-xr-x root/root usr/share/
drwxr-xr-x root/root usr/share/doc/
drwxr-xr-x root/root usr/share/doc/idminder/
-rw-r--r-- root/root usr/share/doc/idminder/changelog.Debian.gz
-rw-r--r-- root/root usr/share/doc/idminder/changelog.gz
-rw-r--r-- root/root usr/share/doc/idminder/copyright
drwxr-xr-x root/root usr/share/man/
drwxr-xr-x root/root usr/share/man/man1/
-rw-r--r-- root/root usr/share/man/man1/idminder.1.gz
EOF
  )
  printf '%s\n' "$listing" >"$work/listing"
  printf '%s\n' "$expected" >"$work/expected"
  diff -u "$work/expected" "$work/listing" >&2 || fail "the package's files differ (- wanted, + found)"

  bin=$root/usr/bin/idminder
  sections=$(readelf -SW "$bin")
  echo "$sections" | grep -q '\.symtab' && fail "the binary is not stripped"
  echo "$sections" | grep -q '\.comment' && fail "the binary keeps its .comment section"
  readelf -hW "$bin" | grep -q 'Type:.*DYN' || fail "the binary is not PIE"
  readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "no RELRO"
  readelf -dW "$bin" | grep -q 'BIND_NOW' || fail "not bound at start (-z now)"
  symbols=$(objdump -T "$bin")
  echo "$symbols" | grep -q '__stack_chk_fail' || fail "no stack protector"
  echo "$symbols" | grep -q '__[a-z]*_chk' || fail "no fortified libc calls"

  # Compressed as Debian wants (gzip -9, no timestamp in the header), and
  # the same text as the sources.
  for pair in "usr/share/man/man1/idminder.1.gz docs/idminder.1" \
    "usr/share/doc/idminder/changelog.Debian.gz packaging/changelog" \
    "usr/share/doc/idminder/changelog.gz packaging/changes"; do
    set -- $pair
    zcat "$root/$1" | cmp -s - "$src/$2" || fail "$1 is not $2"
    [ "$(od -An -tx1 -j4 -N5 "$root/$1" | tr -d ' ')" = "0000000002" ] ||
      fail "$1 has a timestamp or is not gzip -9"
  done
  head -n 1 "$root/usr/share/doc/idminder/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
  newest=$(zcat "$root/usr/share/doc/idminder/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)
  [ "$newest" = "$version" ] || fail "the changelog's newest entry is $newest, the package $version"
  ;;

lintian)
  need lintian
  # Informational tags are shown; an error or a warning fails.
  out=$(lintian --display-info --fail-on error,warning "$(deb)" 2>&1) || fail "lintian:"
  printf '%s\n' "$out" | grep -v 'running with root privileges' || true
  ;;

manpage)
  need man
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$src/docs/idminder.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings: $warnings"
  ;;

*)
  echo "usage: $0 build|control|contents|lintian|manpage SOURCE_DIR WORK_DIR VERSION" >&2
  exit 2
  ;;
esac
exit $status
