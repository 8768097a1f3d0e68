#!/usr/bin/env bash
# Installs the build tree into a fresh prefix with cmake --install and checks
# the installed tree: its layout, that it carries nothing of the build tree,
# and that the installed tools convert and check the samples from anywhere,
# also after the whole prefix has been moved.
#
# The README's walk-through (the lines between its walk-through markers) is
# run as written in that tree, with only the samples' directory changed to
# the prefix's.
#
#   install.sh BUILD_DIR SOURCE_DIR PROJECT_VERSION ELFGEN
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

build="$1" source="$2" version="$3" elfgen="$4"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

prefix="$tmp/prefix"
install_tree "$build" "$prefix" "$tmp/install.log" || finish

expect_tree "$prefix" \
  bin/lodmake \
  bin/loddump \
  lib/lodmake/lodmake \
  lib/lodmake/loddump \
  lib/lodmake/System/libelf.so \
  lib/lodmake/System/libVexoCommon.so \
  lib/cmake/lodmake/lodmakeConfig.cmake \
  lib/cmake/lodmake/lodmakeConfigVersion.cmake \
  lib/cmake/lodmake/lodmakeAddModule.cmake \
  share/man/man1/lodmake.1.gz \
  share/man/man1/loddump.1.gz \
  share/bash-completion/completions/lodmake \
  share/bash-completion/completions/loddump \
  share/doc/lodmake/README.md \
  share/doc/lodmake/copyright \
  share/doc/lodmake/changelog.gz \
  share/doc/lodmake/loddump.schema.json \
  share/lodmake/samples/talve-sample.elf \
  share/lodmake/samples/ostrel-sample.elf

expect_link "$prefix/bin/lodmake" ../lib/lodmake/lodmake
expect_link "$prefix/bin/loddump" ../lib/lodmake/loddump
for tool in lodmake loddump; do
  [ -x "$prefix/lib/lodmake/$tool" ] || fail "lib/lodmake/$tool is not executable"
done

# The run-time libraries are those of the build tree's System/, unchanged.
for lib in libelf.so libVexoCommon.so; do
  cmp -s "$build/System/$lib" "$prefix/lib/lodmake/System/$lib" ||
    fail "lib/lodmake/System/$lib differs from $build/System/$lib"
done
expect_no_rpath "$prefix"/lib/lodmake/lodmake "$prefix"/lib/lodmake/loddump \
  "$prefix"/lib/lodmake/System/*.so

# Documents: the pages as written, the copyright in Debian's format, a
# changelog and a tool that both name the project's version.
for page in lodmake.1 loddump.1; do
  gzip -dc "$prefix/share/man/man1/$page.gz" | cmp -s - "$source/docs/man/$page" ||
    fail "share/man/man1/$page.gz does not hold docs/man/$page"
done
head -n 1 "$prefix/share/doc/lodmake/copyright" | grep -q '^Format: .*copyright-format/1.0/' ||
  fail "share/doc/lodmake/copyright lacks the machine-readable format line"
changelog_top="$(gzip -dc "$prefix/share/doc/lodmake/changelog.gz" | head -n 1)"
[[ "$changelog_top" == "lodmake ($version) "* ]] ||
  fail "changelog starts with '$changelog_top', expected version $version"
tool_version="$("$prefix/bin/lodmake" -v 2>&1 >/dev/null | sed -n 2p)"
[ "$tool_version" = "Version $version" ] ||
  fail "lodmake -v says '$tool_version', the project version is $version"
dump_version="$("$prefix/bin/loddump" --version)"
[ "$dump_version" = "loddump $version" ] ||
  fail "loddump --version says '$dump_version', the project version is $version"
for tool in lodmake loddump; do
  cmp -s "$prefix/share/bash-completion/completions/$tool" "$source/packaging/completion/$tool" ||
    fail "share/bash-completion/completions/$tool is not packaging/completion/$tool"
done
cmp -s "$prefix/share/doc/lodmake/loddump.schema.json" "$source/docs/loddump.schema.json" ||
  fail "share/doc/lodmake/loddump.schema.json is not docs/loddump.schema.json"

# The samples are elfgen's, byte for byte, and plain data (not executable).
for family in talve ostrel; do
  sample="$prefix/share/lodmake/samples/$family-sample.elf"
  "$elfgen" --preset "$family-sample" "$tmp/$family-sample.elf"
  cmp -s "$sample" "$tmp/$family-sample.elf" ||
    fail "share/lodmake/samples/$family-sample.elf is not what elfgen --preset $family-sample writes"
  [ ! -x "$sample" ] || fail "share/lodmake/samples/$family-sample.elf is executable"
done

check_conversions "$prefix/bin" "$elfgen" "$build/lodmake" "$tmp/work"

# The walk-through: the shell block between the README's markers, the
# package's sample directory replaced by the prefix's, run by bash -e from
# an empty directory with the installed bin/ first on PATH.
walk="$tmp/walk-through.sh"
sed -n '/^<!-- walk-through/,/^<!-- end of walk-through/p' "$source/README.md" |
  sed '1,2d;$d' | sed '$d' >"$walk"
if ! grep -q '^samples=/usr/share/lodmake/samples ' "$walk"; then
  fail "the README's walk-through does not set samples=/usr/share/lodmake/samples:"
  sed 's/^/    /' "$walk" >&2
else
  sed -i "s|^samples=/usr/share/lodmake/samples |samples='$prefix/share/lodmake/samples' |" "$walk"
  mkdir -p "$tmp/walk"
  status=0
  (cd "$tmp/walk" && env -u KEL_DSP PATH="$prefix/bin:$PATH" bash -e "$walk") \
    >"$tmp/walk.out" 2>"$tmp/walk.err" || status=$?
  if [ "$status" -ne 0 ] || [ -s "$tmp/walk.err" ]; then
    fail "the README's walk-through ended with status $status:"
    sed 's/^/    /' "$tmp/walk.err" >&2
  fi
  # What the README says the first conversion prints, and what loddump shows.
  [ "$(head -n 2 "$tmp/walk.out")" = "$(printf 'Exporting: main\nExporting: counter')" ] ||
    fail "the walk-through's first conversion did not print the two Exporting lines"
  for module in talve.dyn ostrel.dyn; do
    grep -q "^Module file $module " "$tmp/walk.out" ||
      fail "the walk-through's loddump did not show $module"
  done
fi

# A copy moved elsewhere (a directory name with a blank in it) still works:
# nothing points back to where it was installed.
moved="$tmp/moved copy/usr"
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
check_conversions "$moved/bin" "$elfgen" "$build/lodmake" "$tmp/work-moved"

finish
