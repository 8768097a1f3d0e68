#!/usr/bin/env bash
# Fetches Debian's elfutils source package once, for the Windows build of
# the ELF access library (system/windows/). The source is the same version
# as the libelf the Linux build links, and it is kept outside the source
# tree, in ${XDG_CACHE_HOME:-$HOME/.cache}/lodmake/elfutils-<version>.
# Prints the directory. Needs the deb-src entry that scripts/setup.sh adds.
set -euo pipefail

version="$(dpkg-query -W -f='${source:Version}' libelf1 2>/dev/null || true)"
[ -n "$version" ] || { echo "fetch-elfutils: libelf1 is not installed (scripts/setup.sh)" >&2; exit 1; }
upstream="${version%%-*}"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/lodmake"
dest="$cache/elfutils-$upstream"

if [ ! -f "$dest/libelf/libelf.h" ]; then
  mkdir -p "$cache"
  work="$(mktemp -d "$cache/fetch.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq "elfutils=$version" >&2)
  unpacked="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "elfutils-*" | head -n 1)"
  if [ -z "$unpacked" ] || [ ! -f "$unpacked/libelf/libelf.h" ]; then
    echo "fetch-elfutils: apt-get source elfutils=$version gave no source tree" >&2
    exit 1
  fi
  rm -rf "$dest"
  mv "$unpacked" "$dest"
fi
echo "$dest"
