#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh and checks it: the
# control fields, that it holds exactly the installed layout under /usr,
# owned by root, that the unpacked tools convert the samples from another
# directory, and, when lintian is installed, that it reports no error and no
# warning.
#
#   tests/shell/package.sh
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$repo/build-package"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

if ! deb="$("$repo/scripts/package.sh" 2>"$tmp/package.log" | tail -n 1)" || [ ! -f "$repo/$deb" ]; then
  cat "$tmp/package.log" >&2
  fail "scripts/package.sh made no package"
  finish
fi
deb="$repo/$deb"

version="$(sed -nE 's/^project\(lodmake VERSION ([0-9.]+).*/\1/p' "$repo/CMakeLists.txt")"
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
[ "$(basename "$deb")" = "lodmake_${version}_amd64.deb" ] ||
  fail "the package is called $(basename "$deb"), expected lodmake_${version}_amd64.deb"

# field value (Recommends: what the bash completion needs: bash-completion
# loads it, readelf reads the input's sections and symbols)
while read -r field value; do
  have="$(dpkg-deb -f "$deb" "$field")"
  [ "$have" = "$value" ] || fail "control field $field is '$have', expected '$value'"
done <<EOF
Package lodmake
Version $version
Architecture amd64
Maintainer lodmake developers <dev@lodmake.invalid>
Section devel
Priority optional
Recommends bash-completion, binutils
EOF
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"

# Depends comes from the binaries: the C and C++ run-time libraries of the
# tools, and the system libelf that System/libelf.so builds on.
depends="$(dpkg-deb -f "$deb" Depends)"
depends_names="$(tr ',' '\n' <<<"$depends" | awk '{print $1}')"
for lib in libc6 libstdc++6 libelf1; do
  grep -qxF "$lib" <<<"$depends_names" || fail "Depends '$depends' lacks $lib"
done

if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$' >&2; then
  fail "the package holds files not owned by root (above)"
fi

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
expect_tree "$root" \
  usr/bin/lodmake \
  usr/bin/loddump \
  usr/lib/lodmake/lodmake \
  usr/lib/lodmake/loddump \
  usr/lib/lodmake/System/libelf.so \
  usr/lib/lodmake/System/libVexoCommon.so \
  usr/lib/cmake/lodmake/lodmakeConfig.cmake \
  usr/lib/cmake/lodmake/lodmakeConfigVersion.cmake \
  usr/lib/cmake/lodmake/lodmakeAddModule.cmake \
  usr/share/man/man1/lodmake.1.gz \
  usr/share/man/man1/loddump.1.gz \
  usr/share/bash-completion/completions/lodmake \
  usr/share/bash-completion/completions/loddump \
  usr/share/doc/lodmake/README.md \
  usr/share/doc/lodmake/copyright \
  usr/share/doc/lodmake/changelog.gz \
  usr/share/doc/lodmake/loddump.schema.json \
  usr/share/lodmake/samples/talve-sample.elf \
  usr/share/lodmake/samples/ostrel-sample.elf \
  usr/share/lintian/overrides/lodmake
expect_link "$root/usr/bin/lodmake" ../lib/lodmake/lodmake
expect_link "$root/usr/bin/loddump" ../lib/lodmake/loddump
expect_no_rpath "$root"/usr/lib/lodmake/lodmake "$root"/usr/lib/lodmake/loddump \
  "$root"/usr/lib/lodmake/System/*.so
head -n 1 "$root/usr/share/doc/lodmake/copyright" | grep -q '^Format: .*copyright-format/1.0/' ||
  fail "usr/share/doc/lodmake/copyright lacks the machine-readable format line"

check_conversions "$root/usr/bin" "$build/elfgen" "$build/lodmake" "$tmp/work"

if command -v lintian >/dev/null; then
  status=0
  lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 || status=$?
  grep -v 'running with root privileges' "$tmp/lintian.log" >&2
  [ "$status" -eq 0 ] || fail "lintian reports errors or warnings (above)"
else
  echo "lintian is not installed: package not linted"
fi

finish
