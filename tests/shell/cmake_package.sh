#!/usr/bin/env bash
# The CMake package of an installation, as a project uses it: installs the
# build tree into a fresh prefix, then builds examples/cmake-consumer against
# it with the Makefile and the Ninja generators. The first build links and
# converts; a second build does nothing; a newer input, or a newer tool, is
# converted again. The module is the one the installed tool writes when run
# by hand with the same options. A symbol that begins with "-" reaches the
# tool as a symbol, never as an option. Last, lodmake_add_module's refusals
# of wrong arguments, and of values that would not reach the tool as
# written.
#
#   cmake_package.sh BUILD_DIR SOURCE_DIR ELFGEN
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

build="$1" source="$2" elfgen="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

prefix="$tmp/prefix"
install_tree "$build" "$prefix" "$tmp/install.log" || finish
tool="$prefix/lib/lodmake/lodmake"

# The times the build tools compare must differ from those already there.
make_newer() {
  sleep 1
  touch "$1"
}

# build_once GENERATOR_DIR LOG: builds, keeping the output in LOG.
build_once() {
  cmake --build "$1" >"$2" 2>&1 || {
    cat "$2" >&2
    fail "$(basename "$1"): the build failed"
  }
}

# expect_steps LOG LINKED CONVERTED: whether the log shows each step ran.
expect_steps() {
  local log="$1" name
  name="$(basename "$(dirname "$log")") $(basename "$log" .log)"
  if grep -q 'Linking player.elf' "$log"; then
    [ "$2" = yes ] || fail "$name: linked again"
  else
    [ "$2" = no ] || fail "$name: did not link"
  fi
  if grep -q 'Converting player.elf into the module player.dyn' "$log"; then
    [ "$3" = yes ] || fail "$name: converted again"
  else
    [ "$3" = no ] || fail "$name: did not convert"
  fi
}

for generator in "Unix Makefiles" Ninja; do
  dir="$tmp/${generator// /-}"
  mkdir -p "$dir"
  if ! cmake -S "$source/examples/cmake-consumer" -B "$dir/tree" -G "$generator" \
    -DCMAKE_PREFIX_PATH="$prefix" -DELFGEN="$elfgen" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    fail "$generator: the consumer project does not configure"
    continue
  fi
  module="$dir/tree/player.dyn"

  build_once "$dir/tree" "$dir/first.log"
  expect_steps "$dir/first.log" yes yes
  # The options reach the tool: the module is the one written by hand.
  "$tool" -e main -e init -a .data=16 -o "$dir/by-hand.dyn" "$dir/tree/player.elf" >/dev/null ||
    fail "$generator: the installed tool failed on player.elf"
  cmp -s "$module" "$dir/by-hand.dyn" || fail "$generator: player.dyn is not the module written by hand"
  grep -q '^Exporting: main$' "$dir/first.log" || fail "$generator: the build did not export main"

  before="$(stat -c %y "$module")"
  build_once "$dir/tree" "$dir/second.log"
  expect_steps "$dir/second.log" no no
  [ "$(stat -c %y "$module")" = "$before" ] || fail "$generator: the second build rewrote player.dyn"

  make_newer "$dir/tree/player.elf"
  build_once "$dir/tree" "$dir/newer-input.log"
  expect_steps "$dir/newer-input.log" no yes

  make_newer "$tool"
  build_once "$dir/tree" "$dir/newer-tool.log"
  expect_steps "$dir/newer-tool.log" no yes

  # A symbol named like an option is looked up as a symbol: the sample has
  # neither, so the conversion fails on that very name (lm0014) and leaves
  # no module. Read as options, "-W0014" would lower lm0014 and the build
  # would succeed without the export; "-estop" would ask for "stop".
  for symbol in -W0014 -estop; do
    case_dir="$dir/symbol$symbol"
    mkdir -p "$case_dir"
    "$elfgen" --preset ostrel-sample "$case_dir/in.elf"
    cat >"$case_dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(dash LANGUAGES NONE)
find_package(lodmake REQUIRED)
lodmake_add_module(m INPUT in.elf OUTPUT m.dyn EXPORTS main "$symbol")
CMAKE
    if ! cmake -S "$case_dir" -B "$case_dir/tree" -G "$generator" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$case_dir/configure.log" 2>&1; then
      cat "$case_dir/configure.log" >&2
      fail "$generator, EXPORTS $symbol: does not configure"
      continue
    fi
    if cmake --build "$case_dir/tree" >"$case_dir/build.log" 2>&1; then
      fail "$generator, EXPORTS $symbol: the build succeeded"
    elif ! grep -qF "lm0014: Error: $symbol: not a valid symbol" "$case_dir/build.log"; then
      cat "$case_dir/build.log" >&2
      fail "$generator, EXPORTS $symbol: no lm0014 naming $symbol"
    fi
    [ ! -e "$case_dir/tree/m.dyn" ] || fail "$generator, EXPORTS $symbol: a module was left"
  done
done

# Wrong arguments end the configuration with a message that names them, as
# do values that the build tools would change on their way to lodmake: a
# line break (which breaks the Makefile and build.ninja), ";" (which splits
# one value into two words), "$(" (which Make expands and Ninja refuses),
# "$<" (which CMake evaluates). The calls are CMake text: "\n" and "\r" in
# a quoted argument are the control characters; the messages show them
# escaped. Each is tried with both generators: the refusal comes before
# anything is generated.
while IFS='|' read -r call want; do
  for generator in "Unix Makefiles" Ninja; do
    case_dir="$tmp/refusal"
    rm -rf "$case_dir"
    mkdir -p "$case_dir"
    cat >"$case_dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(refusal LANGUAGES NONE)
find_package(lodmake REQUIRED)
$call
CMAKE
    if cmake -S "$case_dir" -B "$case_dir/tree" -G "$generator" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$case_dir/log" 2>&1; then
      fail "$generator, $call: configured"
    elif ! tr '\n' ' ' <"$case_dir/log" | tr -s ' ' | grep -qF "$want"; then
      cat "$case_dir/log" >&2
      fail "$generator, $call: no message \"$want\""
    fi
  done
done <<'CASES'
lodmake_add_module(m OUTPUT m.dyn)|lodmake_add_module(m): INPUT is required
lodmake_add_module(m INPUT in.elf ALIGN .data)|lodmake_add_module(m): ALIGN .data is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf EXPORT main)|lodmake_add_module(m): unknown arguments: EXPORT main
lodmake_add_module(m INPUT in.elf OUTPUT "m;n.dyn")|lodmake_add_module(m): OUTPUT "m;n.dyn" cannot reach lodmake unchanged: it holds ";"
lodmake_add_module(m INPUT "in;put.elf")|lodmake_add_module(m): INPUT "in;put.elf" cannot reach lodmake unchanged: it holds ";"
lodmake_add_module(m INPUT in.elf EXPORTS main "ma;in")|lodmake_add_module(m): EXPORTS "ma;in" cannot reach lodmake unchanged: it holds ";"
lodmake_add_module(m INPUT in.elf OUTPUT "m$(HOME).dyn")|lodmake_add_module(m): OUTPUT "m$(HOME).dyn" cannot reach lodmake unchanged: it holds "$("
lodmake_add_module(m INPUT "in$(HOME).elf")|lodmake_add_module(m): INPUT "in$(HOME).elf" cannot reach lodmake unchanged: it holds "$("
lodmake_add_module(m INPUT in.elf EXPORTS main "ma$(HOME)in")|lodmake_add_module(m): EXPORTS "ma$(HOME)in" cannot reach lodmake unchanged: it holds "$("
lodmake_add_module(m INPUT in.elf ALIGN ".da$(HOME)ta=16")|lodmake_add_module(m): ALIGN ".da$(HOME)ta=16" cannot reach lodmake unchanged: it holds "$("
lodmake_add_module(m INPUT in.elf EXPORTS "ma\nin")|lodmake_add_module(m): EXPORTS "ma\nin" cannot reach lodmake unchanged: it holds a line break
lodmake_add_module(m INPUT in.elf OUTPUT "m\rn.dyn")|lodmake_add_module(m): OUTPUT "m\rn.dyn" cannot reach lodmake unchanged: it holds a line break
lodmake_add_module(m INPUT in.elf ALIGN ".da\nta=16")|lodmake_add_module(m): ALIGN ".da\nta=16" cannot reach lodmake unchanged: it holds a line break
lodmake_add_module(m INPUT in.elf EXPORTS "ma$<0:x>in")|lodmake_add_module(m): EXPORTS "ma$<0:x>in" cannot reach lodmake unchanged: it holds "$<"
lodmake_add_module(m INPUT in.elf EXPORTS main "" init)|lodmake_add_module(m): EXPORTS holds an empty symbol name
CASES

# A moved-away tool is said at find_package time, not at build time.
mv "$tool" "$tool.away"
mkdir -p "$tmp/broken"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(broken LANGUAGES NONE)\nfind_package(lodmake REQUIRED)\n' \
  >"$tmp/broken/CMakeLists.txt"
if cmake -S "$tmp/broken" -B "$tmp/broken/tree" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/broken.log" 2>&1; then
  fail "an installation without lodmake was found"
elif ! tr '\n' ' ' <"$tmp/broken.log" | tr -s ' ' | grep -qF "has no $tool"; then
  cat "$tmp/broken.log" >&2
  fail "an installation without lodmake: no message naming the missing tool"
fi

finish
