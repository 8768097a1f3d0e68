#!/usr/bin/env bash
# The CMake package of an installation, as a project uses it: installs the
# build tree into a fresh prefix, then builds examples/cmake-consumer against
# it with the Makefile and the Ninja generators. The first build links and
# converts; a second build does nothing; a newer input, or a newer tool, is
# converted again. The module is the one the installed tool writes when run
# by hand with the same options. A symbol that begins with "-" reaches the
# tool as a symbol, never as an option. Then a project of one's own, built
# in parallel with Make, Ninja and Ninja Multi-Config: modules of an image
# that a custom target makes, given as the target and by its path with
# DEPENDS, with OPTIONS, hex and octal ALIGN and EXCLUDE_FROM_ALL; the image
# is made once, a second build does nothing, and each configuration writes
# its own modules. Last, lodmake_add_module's refusals of wrong arguments,
# and of values that would not reach the tool as written, and the ALIGN
# numbers it takes.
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

# A project of one's own, as a user writes it: a custom command "links"
# image.elf (it counts its runs in a file and takes a while, so that two
# runs at once would be seen), a custom target image makes it, and three
# modules are made of it: player from the target with INPUT_FILE, hex ALIGN,
# EXPORTS and OPTIONS; aligned in a subdirectory from the file's path with
# DEPENDS on the target, an octal ALIGN and an OUTPUT of its own; extra,
# EXCLUDE_FROM_ALL, and from_target of an executable target (imported, its
# file the image), EXCLUDE_FROM_ALL too. player's OPTIONS silence both warnings the input gives
# (lm0052, lm0055), aligned's only lm0052: seen in the log, the options
# reach each module's own conversion.
own="$tmp/own"
mkdir -p "$own/sub"
cat >"$own/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(own LANGUAGES NONE)
find_package(lodmake 8 REQUIRED)
set(image ${CMAKE_CURRENT_BINARY_DIR}/image.elf)
add_custom_command(
  OUTPUT ${image}
  COMMAND sh -c "echo run >>\"$1\" && sleep 1 && \"$2\" --family ostrel --every-type \"$3\""
          sh ${COUNTER} ${ELFGEN} ${image}
  COMMENT "Linking image.elf"
  VERBATIM)
add_custom_target(image DEPENDS ${image})
lodmake_add_module(player INPUT image INPUT_FILE image.elf
  EXPORTS at8 ALIGN .u8=0x40 OPTIONS -Slm0052 -Slm0055)
add_subdirectory(sub)
CMAKE
cat >"$own/sub/CMakeLists.txt" <<'CMAKE'
lodmake_add_module(aligned INPUT ${image} DEPENDS image OUTPUT aligned/image.dyn
  ALIGN .u8=010 OPTIONS -Slm0052)
lodmake_add_module(extra INPUT ${image} DEPENDS image EXCLUDE_FROM_ALL)
add_executable(prebuilt IMPORTED)
set_target_properties(prebuilt PROPERTIES IMPORTED_LOCATION ${image})
lodmake_add_module(from_target INPUT prebuilt DEPENDS image EXCLUDE_FROM_ALL)
get_target_property(player_module player LODMAKE_MODULE)
get_target_property(aligned_module aligned LODMAKE_MODULE)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/modules-$<CONFIG>.txt CONTENT "${player_module}\n${aligned_module}\n")
CMAKE

# The modules as the installed tool writes them by hand from the same
# input with the same options. The two alignments must show in the module,
# or comparing with them would not tell whether ALIGN reached the tool.
"$elfgen" --family ostrel --every-type "$tmp/every-type.elf"
"$tool" -Slm0052 -Slm0055 -eat8 -a.u8=0x40 -o "$tmp/player.by-hand.dyn" "$tmp/every-type.elf" \
  >/dev/null 2>&1 || fail "the installed tool failed on the player's input"
"$tool" -Slm0052 -a.u8=010 -o "$tmp/aligned.by-hand.dyn" "$tmp/every-type.elf" >/dev/null 2>&1 ||
  fail "the installed tool failed on the aligned module's input"
"$tool" -o "$tmp/extra.by-hand.dyn" "$tmp/every-type.elf" >/dev/null 2>&1 ||
  fail "the installed tool failed on the extra module's input"
for module in player aligned; do
  if cmp -s "$tmp/$module.by-hand.dyn" "$tmp/extra.by-hand.dyn"; then
    fail "$module's alignment does not change the module: comparing with it would not see it"
  fi
done

# has_line LOG TEXT: whether a line of the build log LOG is TEXT, after the
# progress that Make and Ninja put before it ("[ 50%] ", "[2/3] ").
# (grep reads a file of its own: stopping at the first match early would
# end a pipe's writer with SIGPIPE, a failure under pipefail.)
has_line() {
  grep -qxF "$2" <(sed 's/^\[[^]]*\] //' "$1")
}

# count FILE: the lines in FILE, 0 when it is missing.
count() {
  if [ -e "$1" ]; then wc -l <"$1"; else echo 0; fi
}

for generator in "Unix Makefiles" Ninja "Ninja Multi-Config"; do
  dir="$tmp/own-${generator// /-}"
  counter="$dir/counter"
  mkdir -p "$dir"
  if ! cmake -S "$own" -B "$dir/tree" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    -DELFGEN="$elfgen" -DCOUNTER="$counter" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    fail "$generator: the project of one's own does not configure"
    continue
  fi
  debug_stamps=""
  if [ "$generator" = "Ninja Multi-Config" ]; then
    configs=(Debug Release)
  else
    configs=("")
  fi
  for config in "${configs[@]}"; do
    name="$generator${config:+ $config}"
    cfg_dir="${config:+$config/}"
    build_cmd=(cmake --build "$dir/tree" -j 8 ${config:+--config "$config"})
    player="$dir/tree/${cfg_dir}image.elf.dyn"
    aligned="$dir/tree/sub/${cfg_dir}aligned/image.dyn"
    extra="$dir/tree/sub/${cfg_dir}image.elf.dyn"
    log="$dir/${config:-default}"

    "${build_cmd[@]}" >"$log.first.log" 2>&1 || {
      cat "$log.first.log" >&2
      fail "$name: the build failed"
    }
    # image.elf is the same file for every configuration: made once.
    [ "$(count "$counter")" -eq 1 ] ||
      fail "$name: image.elf was made $(count "$counter") times, expected once"
    for shown in "${cfg_dir}image.elf.dyn" "sub/${cfg_dir}aligned/image.dyn"; do
      has_line "$log.first.log" "Converting image.elf into the module $shown" ||
        fail "$name: no line names the module $shown"
    done
    cmp -s "$player" "$tmp/player.by-hand.dyn" || fail "$name: $player is not the module written by hand"
    cmp -s "$aligned" "$tmp/aligned.by-hand.dyn" || fail "$name: $aligned is not the module written by hand"
    grep -q 'lm0055: Warning' "$log.first.log" || fail "$name: no lm0055 from the aligned module"
    ! grep -q 'lm0052' "$log.first.log" || fail "$name: lm0052 reported, although both modules suppress it"
    [ ! -e "$extra" ] || fail "$name: the EXCLUDE_FROM_ALL module was made by the default build"

    before="$(stat -c %y "$player" "$aligned")"
    "${build_cmd[@]}" >"$log.second.log" 2>&1 || fail "$name: the second build failed"
    ! grep -qE 'Linking image.elf|Converting' "$log.second.log" || fail "$name: the second build did work:
$(cat "$log.second.log")"
    [ "$(stat -c %y "$player" "$aligned")" = "$before" ] || fail "$name: the second build rewrote a module"

    # A newer image: both modules again, the link step not.
    make_newer "$dir/tree/image.elf"
    "${build_cmd[@]}" >"$log.newer.log" 2>&1 || fail "$name: the build after a newer image failed"
    for shown in "${cfg_dir}image.elf.dyn" "sub/${cfg_dir}aligned/image.dyn"; do
      has_line "$log.newer.log" "Converting image.elf into the module $shown" ||
        fail "$name: the newer image.elf was not converted into $shown"
    done
    ! grep -q 'Linking image.elf' "$log.newer.log" || fail "$name: image.elf was made again"
    [ "$(count "$counter")" -eq 1 ] || fail "$name: image.elf was made again"

    "${build_cmd[@]}" --target extra >"$log.extra.log" 2>&1 || fail "$name: the extra module failed"
    cmp -s "$extra" "$tmp/extra.by-hand.dyn" || fail "$name: $extra is not the module written by hand"
    # A target's module is named after the target.
    "${build_cmd[@]}" --target from_target >"$log.from-target.log" 2>&1 ||
      fail "$name: the module of an executable target failed"
    cmp -s "$dir/tree/sub/${cfg_dir}prebuilt.dyn" "$tmp/extra.by-hand.dyn" ||
      fail "$name: sub/${cfg_dir}prebuilt.dyn is not the module written by hand"
    # LODMAKE_MODULE, evaluated for the configuration, is the module's path.
    [ "$(cat "$dir/tree/modules-${config:-}.txt")" = "$(printf '%s\n' "$player" "$aligned")" ] ||
      fail "$name: LODMAKE_MODULE is not the modules' paths: $(cat "$dir/tree/modules-${config:-}.txt")"
    [ "$config" != Debug ] || debug_stamps="$(stat -c %y "$player" "$aligned" "$extra")"
  done
  if [ "$generator" = "Ninja Multi-Config" ]; then
    # Each configuration wrote files of its own (both are there), and the
    # Release build left Debug's alone.
    for file in Debug/image.elf.dyn sub/Debug/aligned/image.dyn sub/Debug/image.elf.dyn; do
      if [ ! -e "$dir/tree/$file" ] || [ ! -e "$dir/tree/${file/Debug/Release}" ]; then
        fail "$generator: not both of $file and ${file/Debug/Release}"
      fi
    done
    [ "$(stat -c %y "$dir/tree/Debug/image.elf.dyn" "$dir/tree/sub/Debug/aligned/image.dyn" \
      "$dir/tree/sub/Debug/image.elf.dyn")" = "$debug_stamps" ] ||
      fail "$generator: the Release build rewrote a module of Debug"
  fi
done

# Wrong arguments end the configuration with a message that names them, as
# do values that the build tools would change on their way to lodmake: a
# line break (which breaks the Makefile and build.ninja), ";" (which splits
# one value into two words), "$(" (which Make expands and Ninja refuses),
# "$<" (which CMake evaluates). The calls are CMake text: "\n" and "\r" in
# a quoted argument are the control characters; the messages show them
# escaped. ALIGN numbers are read as the tool reads them (hexadecimal after
# 0x, octal after a leading 0) and must be powers of two up to 4294967295,
# with nothing after the number. OPTIONS are single words that begin with
# "-", never -o. A custom target (gen) or an interface library (iface) has
# no file: INPUT_FILE names it, and goes only with a target. Each is tried
# with both generators: the refusal comes before anything is generated.
while IFS='|' read -r call want; do
  for generator in "Unix Makefiles" Ninja; do
    case_dir="$tmp/refusal"
    rm -rf "$case_dir"
    mkdir -p "$case_dir"
    cat >"$case_dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(refusal LANGUAGES NONE)
find_package(lodmake REQUIRED)
add_custom_target(gen)
add_library(iface INTERFACE)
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
lodmake_add_module(m INPUT in.elf ALIGN .data=48)|lodmake_add_module(m): ALIGN .data=48: 48 is not a power of two
lodmake_add_module(m INPUT in.elf ALIGN .data=0x30)|lodmake_add_module(m): ALIGN .data=0x30: 0x30 (48) is not a power of two
lodmake_add_module(m INPUT in.elf ALIGN .data=060)|lodmake_add_module(m): ALIGN .data=060: 060 (48) is not a power of two
lodmake_add_module(m INPUT in.elf ALIGN .data=0)|lodmake_add_module(m): ALIGN .data=0: 0 is not a power of two
lodmake_add_module(m INPUT in.elf ALIGN .data=0x0)|lodmake_add_module(m): ALIGN .data=0x0: 0x0 (0) is not a power of two
lodmake_add_module(m INPUT in.elf ALIGN .data=4294967295)|lodmake_add_module(m): ALIGN .data=4294967295: 4294967295 is not a power of two
lodmake_add_module(m INPUT in.elf ALIGN .data=0x100000000)|lodmake_add_module(m): ALIGN .data=0x100000000: 0x100000000 is above 4294967295
lodmake_add_module(m INPUT in.elf ALIGN .data=040000000000)|lodmake_add_module(m): ALIGN .data=040000000000: 040000000000 is above 4294967295
lodmake_add_module(m INPUT in.elf ALIGN .data=99999999999999999999999999)|ALIGN .data=99999999999999999999999999: 99999999999999999999999999 is above 4294967295
lodmake_add_module(m INPUT in.elf ALIGN .data=4k)|lodmake_add_module(m): ALIGN .data=4k is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf ALIGN .data=0x40k)|lodmake_add_module(m): ALIGN .data=0x40k is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf ALIGN .data=08)|lodmake_add_module(m): ALIGN .data=08 is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf ALIGN .data=0x)|lodmake_add_module(m): ALIGN .data=0x is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf ALIGN .data=-16)|lodmake_add_module(m): ALIGN .data=-16 is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf ALIGN .data=)|lodmake_add_module(m): ALIGN .data= is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf ALIGN =16)|lodmake_add_module(m): ALIGN =16 is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf ALIGN .data=0x10=16)|lodmake_add_module(m): ALIGN .data=0x10=16 is not SECTION=NUMBER
lodmake_add_module(m INPUT in.elf OPTIONS -W lm0054)|lodmake_add_module(m): OPTIONS "lm0054" is not an option
lodmake_add_module(m INPUT in.elf OPTIONS -)|lodmake_add_module(m): OPTIONS "-" is not an option
lodmake_add_module(m INPUT in.elf OPTIONS -ox.dyn)|lodmake_add_module(m): OPTIONS -ox.dyn: name the module with OUTPUT
lodmake_add_module(m INPUT in.elf OPTIONS -r -o x.dyn)|lodmake_add_module(m): OPTIONS -o: name the module with OUTPUT
lodmake_add_module(m INPUT in.elf OPTIONS "-W$(HOME)")|lodmake_add_module(m): OPTIONS "-W$(HOME)" cannot reach lodmake unchanged: it holds "$("
lodmake_add_module(m INPUT in.elf OPTIONS "-W;-r")|lodmake_add_module(m): OPTIONS "-W;-r" cannot reach lodmake unchanged: it holds ";"
lodmake_add_module(m INPUT in.elf OPTIONS "-r\n")|lodmake_add_module(m): OPTIONS "-r\n" cannot reach lodmake unchanged: it holds a line break
lodmake_add_module(m INPUT in.elf OPTIONS "-W$<0:x>")|lodmake_add_module(m): OPTIONS "-W$<0:x>" cannot reach lodmake unchanged: it holds "$<"
lodmake_add_module(m INPUT gen)|lodmake_add_module(m): INPUT gen is a custom target, which has no file CMake knows of: name the file it makes with INPUT_FILE <file>
lodmake_add_module(m INPUT iface)|lodmake_add_module(m): INPUT iface is a target of type INTERFACE_LIBRARY, which has no file CMake knows of
lodmake_add_module(m INPUT in.elf INPUT_FILE in.elf)|lodmake_add_module(m): INPUT_FILE goes with an INPUT that is a target; in.elf is none
lodmake_add_module(m INPUT gen INPUT_FILE "g;en.elf")|lodmake_add_module(m): INPUT_FILE "g;en.elf" cannot reach lodmake unchanged: it holds ";"
lodmake_add_module(m INPUT gen INPUT_FILE "gen$(HOME).elf")|lodmake_add_module(m): INPUT_FILE "gen$(HOME).elf" cannot reach lodmake unchanged: it holds "$("
lodmake_add_module(m INPUT in.elf EXCLUDE_FROM_ALL TRUE)|lodmake_add_module(m): unknown arguments: TRUE
CASES

# The ALIGN numbers the tool takes (decimal, hexadecimal in either case,
# octal, leading zeros past 64 bits, the largest power of two) pass the
# configuration and reach the tool's command line as written.
case_dir="$tmp/accepted"
for alignment in .data=64 .data=1 .data=0x40 .data=0X4000 .data=0100 .data=0x80000000 \
  .data=2147483648 .data=020000000000 .data=0x000000000000000000000000040 .data=0000000000000000000000000010; do
  rm -rf "$case_dir"
  mkdir -p "$case_dir"
  cat >"$case_dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(accepted LANGUAGES NONE)
find_package(lodmake REQUIRED)
lodmake_add_module(m INPUT in.elf ALIGN $alignment)
CMAKE
  if ! cmake -S "$case_dir" -B "$case_dir/tree" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$case_dir/log" 2>&1; then
    cat "$case_dir/log" >&2
    fail "ALIGN $alignment: refused"
  elif ! grep -qF -- " -a$alignment " "$case_dir/tree/build.ninja"; then
    fail "ALIGN $alignment: the command does not hold -a$alignment"
  fi
done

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
