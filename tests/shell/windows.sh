#!/usr/bin/env bash
# What only the Windows tool does, run under wine64: finding System\ from
# KEL_DSP or from the executable's own path, refusing a System\ that is
# missing or holds a library without the entry points, loading its DLLs by
# their full path only (planted DLLs in the current directory and on PATH
# never run), "\" and drive-letter paths for the input and the output,
# replacing an existing output without a partial module or a temporary
# file left behind, a module written to
# standard output in binary, UTF-8 names outside the ANSI code page (the
# installation directory, KEL_DSP, inputs, outputs, messages) and Ctrl-C
# while the module is written. Modules are compared with the Linux tool's.
#
#   windows.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# WINEPREFIX (default WINDOWS_BUILD_DIR/wine) and a running wineserver come
# from the caller (scripts/test-windows.sh).
set -uo pipefail
# shellcheck source=tests/shell/lib.sh
. "$(dirname "$0")/lib.sh"

win="$(cd "$1" && pwd)" linux="$(cd "$2" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$win/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
unset KEL_DSP

# The Windows name of a Linux path (wine maps / to drive Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Inputs and the Linux tool's modules for them.
mkdir -p "$tmp/in"
"$linux/elfgen" --preset talve-sample "$tmp/in/talve.elf" >/dev/null
"$linux/elfgen" --preset ostrel-sample --big-endian "$tmp/in/ostrel-be.elf" >/dev/null
(cd "$tmp/in" && "$linux/lodmake" -e main -o talve.ref talve.elf >/dev/null &&
  "$linux/lodmake" -o ostrel-be.ref ostrel-be.elf >/dev/null) || fail "the Linux tool failed"

# wtool DIR TOOL ARGUMENTS...: runs a Windows TOOL with DIR as working
# directory; its status in $status, its streams in $tmp/out and $tmp/err
# (line ends as written).
wtool() {
  local dir="$1" tool="$2"
  shift 2
  status=0
  (cd "$dir" && exec "$wine" "$tool" "$@") >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
}

# expect_run WHAT STATUS STDERR_TEXT: the last run ended with STATUS and its
# standard error, CRLF ends removed, contains STDERR_TEXT (empty: is empty).
expect_run() {
  local what="$1" want="$2" text="$3" err
  err="$(tr -d '\r' <"$tmp/err")"
  [ "$status" = "$want" ] || fail "$what: exit status $status, expected $want (stderr: $err)"
  if [ -z "$text" ]; then
    [ -z "$err" ] || fail "$what: unexpected standard error: $err"
  else
    case "$err" in *"$text"*) ;; *) fail "$what: standard error lacks \"$text\": $err" ;; esac
  fi
}

expect_same() {
  cmp -s "$1" "$2" || fail "$3: the module differs from the Linux tool's"
}

# ---- Installation discovery ----

# Started through another directory, KEL_DSP unset: System\ beside the
# executable, found from its own path.
work="$tmp/work"
mkdir -p "$work"
cp "$tmp/in/talve.elf" "$work/"
wtool "$work" "$win/lodmake.exe" -e main -o out.dyn talve.elf
expect_run "KEL_DSP unset" 0 ""
expect_same "$work/out.dyn" "$tmp/in/talve.ref" "KEL_DSP unset"

# An executable alone in a directory: System\ comes from KEL_DSP only.
lone="$tmp/lone"
mkdir -p "$lone"
cp "$win/lodmake.exe" "$lone/"
for kel_dsp in "$(winpath "$win")" "$(winpath "$win")\\" "Z:/${win#/}//" \
  "$(winpath "$win")\\System\\.."; do
  rm -f "$work/out.dyn"
  KEL_DSP="$kel_dsp" wtool "$work" "$lone/lodmake.exe" -e main -o out.dyn talve.elf
  expect_run "KEL_DSP=$kel_dsp" 0 ""
  expect_same "$work/out.dyn" "$tmp/in/talve.ref" "KEL_DSP=$kel_dsp"
done

# No KEL_DSP (or an empty one) and no System\ beside the executable: the
# common tools library cannot be found.
for kel_dsp in unset ""; do
  if [ "$kel_dsp" = unset ]; then
    wtool "$work" "$lone/lodmake.exe" talve.elf
  else
    KEL_DSP="" wtool "$work" "$lone/lodmake.exe" talve.elf
  fi
  expect_run "no System, KEL_DSP $kel_dsp" 255 \
    "Internal Compiler Error: Failed to Initialize VexoCommon. Please report this fault.via vexocommon_install_path"
done

# System\ with the common tools library but no ELF library, then with a
# "libelf.dll" that lacks the entry points: the input cannot be opened.
mkdir -p "$lone/System"
cp "$win/System/VexoCommon.dll" "$lone/System/"
wtool "$work" "$lone/lodmake.exe" talve.elf
expect_run "System without libelf.dll" 1 "lm0006: Error: Could not open file: talve.elf"
cp "$win/System/VexoCommon.dll" "$lone/System/libelf.dll"
wtool "$work" "$lone/lodmake.exe" talve.elf
expect_run "libelf.dll without the entry points" 1 "lm0006: Error: Could not open file: talve.elf"
[ ! -e "$work/talve.elf.dyn" ] || fail "a module was written without an ELF library"

# ---- The run-time libraries by full path only ----

# What the DLLs of System\ import is either beside them in System\ or a DLL
# of the system: nothing they need is looked for anywhere else.
objdump="$(command -v x86_64-w64-mingw32-objdump || true)"
if [ -n "$objdump" ]; then
  for dll in "$win"/System/*.dll; do
    while read -r needed; do
      [ -n "$(find "$win/System" "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 \
        -iname "$needed" -print -quit)" ] ||
        fail "$(basename "$dll") needs $needed, which is neither in System\\ nor a system DLL"
    done < <("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
else
  fail "no x86_64-w64-mingw32-objdump to read the imports of System\\"
fi

# Marker DLLs named as the two libraries, planted where a load by name
# would find them: in the current directory and in a directory on PATH
# (WINEPATH puts it in front of wine's PATH). Loading one leaves
# PLANTED-NAME-RAN in the current directory. A control program that loads
# the names as a plain LoadLibraryA does shows that they are found there.
plant="$tmp/plant"
mkdir -p "$plant/src" "$plant/on-path" "$plant/cwd" "$plant/clean"
cat >"$plant/src/planted.c" <<'END'
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)self;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    HANDLE marker = CreateFileA(MARKER, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  }
  return TRUE;
}
END
cat >"$plant/src/control.c" <<'END'
#include <windows.h>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (LoadLibraryA(argv[i]) == NULL) return 1;
  return 0;
}
END
cc="$(command -v x86_64-w64-mingw32-gcc || true)"
[ -n "$cc" ] || fail "no x86_64-w64-mingw32-gcc to build the planted DLLs"
for name in libelf VexoCommon; do
  "$cc" -shared -DMARKER="\"PLANTED-$name-RAN\"" -o "$plant/on-path/$name.dll" \
    "$plant/src/planted.c" || fail "the planted $name.dll could not be built"
  cp "$plant/on-path/$name.dll" "$plant/cwd/"
done
"$cc" -o "$plant/src/control.exe" "$plant/src/control.c" ||
  fail "the control program could not be built"
cp "$tmp/in/talve.elf" "$plant/cwd/"
cp "$tmp/in/talve.elf" "$plant/clean/"
on_path="$(winpath "$plant/on-path")"

# markers_in DIR: the markers in DIR, one a line; they are removed.
markers_in() {
  (cd "$1" && find . -maxdepth 1 -name 'PLANTED-*-RAN' | sed 's|^\./||' | sort)
  rm -f "$1"/PLANTED-*-RAN
}

# The control: a load by name finds the planted DLLs from either directory.
for cwd in cwd clean; do
  WINEPATH="$on_path" wtool "$plant/$cwd" "$plant/src/control.exe" libelf.dll VexoCommon.dll
  [ "$status" = 0 ] || fail "control in $cwd/: the planted DLLs were not found by name"
  [ "$(markers_in "$plant/$cwd" | tr '\n' ' ')" = "PLANTED-VexoCommon-RAN PLANTED-libelf-RAN " ] ||
    fail "control in $cwd/: the planted DLLs left no markers"
done

# damage | KEL_DSP (unset, or a directory under the planted files) | exit
# status | what standard error holds (INST stands for the installation's
# Windows path, PLANT for the planted files' directory's). The planted
# files' cwd/ holds DLLs of both names but no System\.
library_cases=(
  "none|unset|0|"
  "rm VexoCommon.dll|unset|255|beside the program: INST\\System holds no VexoCommon.dll; KEL_DSP is not set"
  "break VexoCommon.dll|unset|255|beside the program: INST\\System\\VexoCommon.dll could not be loaded: "
  "rm libelf.dll|unset|1|the ELF access library was not found (INST\\System\\libelf.dll: "
  "break libelf.dll|unset|1|the ELF access library was not found (INST\\System\\libelf.dll: "
  "none|nowhere|1|the ELF access library was not found (PLANT\\nowhere\\System\\libelf.dll: "
  "none|cwd|1|the ELF access library was not found (PLANT\\cwd\\System\\libelf.dll: "
)
number=0
for row in "${library_cases[@]}"; do
  IFS='|' read -r damage kel_dsp want pattern <<<"$row"
  for cwd in cwd clean; do
    what="System damage: $damage, KEL_DSP $kel_dsp, started in $cwd/"
    number=$((number + 1))
    inst="$plant/inst$number"
    mkdir -p "$inst"
    cp "$win/lodmake.exe" "$inst/"
    cp -r "$win/System" "$inst/"
    case "$damage" in
      rm\ *) rm -f "$inst/System/${damage#rm }" ;;
      break\ *) printf 'no' >"$inst/System/${damage#break }" ;;
    esac
    text="${pattern//INST/$(winpath "$inst")}"
    text="${text//PLANT/$(winpath "$plant")}"
    rm -f "$plant/$cwd/talve.elf.dyn"
    if [ "$kel_dsp" = unset ]; then
      WINEPATH="$on_path" wtool "$plant/$cwd" "$inst/lodmake.exe" -e main talve.elf
    else
      KEL_DSP="$(winpath "$plant/$kel_dsp")" WINEPATH="$on_path" \
        wtool "$plant/$cwd" "$inst/lodmake.exe" -e main talve.elf
    fi
    # -e main prints its "Exporting" line only when the module is written.
    expect_run "$what" "$want" "$text"
    left="$(markers_in "$plant/$cwd" | tr '\n' ' ')"
    [ -z "$left" ] || fail "$what: a planted DLL ran ($left)"
    if [ "$want" = 0 ]; then
      expect_same "$plant/$cwd/talve.elf.dyn" "$tmp/in/talve.ref" "$what"
    else
      [ ! -e "$plant/$cwd/talve.elf.dyn" ] || fail "$what: a module was written"
    fi
  done
done

# ---- Paths ----

mkdir -p "$work/sub dir"
cp "$tmp/in/ostrel-be.elf" "$work/sub dir/"
# input | output | where the module is expected (relative to $work)
path_cases=(
  "sub dir\\ostrel-be.elf|sub dir\\a.dyn|sub dir/a.dyn"
  "$(winpath "$work")\\sub dir\\ostrel-be.elf|$(winpath "$work")\\b.dyn|b.dyn"
  "Z:/${work#/}/sub dir/ostrel-be.elf|Z:/${work#/}//sub dir//c.dyn|sub dir/c.dyn"
  ".\\sub dir\\..\\sub dir\\ostrel-be.elf|sub dir\\.\\d.dyn|sub dir/d.dyn"
)
for row in "${path_cases[@]}"; do
  IFS='|' read -r input output expected <<<"$row"
  wtool "$work" "$win/lodmake.exe" -o "$output" "$input"
  expect_run "-o $output $input" 0 ""
  expect_same "$work/$expected" "$tmp/in/ostrel-be.ref" "-o $output $input"
done
# The default output name beside an input given with "\".
wtool "$work" "$win/lodmake.exe" "sub dir\\ostrel-be.elf"
expect_run "default output name" 0 ""
expect_same "$work/sub dir/ostrel-be.elf.dyn" "$tmp/in/ostrel-be.ref" "default output name"
wtool "$work" "$win/lodmake.exe" "Q:\\no such drive\\x.elf"
expect_run "input on a missing drive" 1 "lm0009: Error: ELF input error: Q:\\no such drive\\x.elf: cannot read file"

# ---- The output file ----

out="$tmp/outdir"
mkdir -p "$out"
cp "$tmp/in/talve.elf" "$out/"
head -c 100000 /dev/urandom >"$out/old.dyn"
cp "$out/old.dyn" "$out/old.copy"
# A failed run leaves the old file as it was, and no temporary file.
wtool "$out" "$win/lodmake.exe" -e nosuch -o old.dyn talve.elf
[ "$status" -ne 0 ] || fail "-e nosuch succeeded"
cmp -s "$out/old.dyn" "$out/old.copy" || fail "a failed run changed the existing output"
# A larger old file is replaced whole by the module.
wtool "$out" "$win/lodmake.exe" -e main -o old.dyn talve.elf
expect_run "replacing an existing output" 0 ""
expect_same "$out/old.dyn" "$tmp/in/talve.ref" "replacing an existing output"
rm -f "$out/old.copy"
expect_tree "$out" talve.elf old.dyn
# A directory as the output is refused, and leaves nothing behind.
mkdir -p "$out/adir"
wtool "$out" "$win/lodmake.exe" -o adir talve.elf
[ "$status" -ne 0 ] || fail "a directory as the output was accepted"
expect_tree "$out" talve.elf old.dyn

# A module to standard output is binary: the same bytes, no CR added.
wtool "$out" "$win/lodmake.exe" -e main -o /dev/stdout talve.elf
expect_run "-o /dev/stdout" 0 ""
# "Exporting: main" comes first, as a text line (CRLF on Windows).
printf 'Exporting: main\r\n' >"$tmp/expected"
cat "$tmp/in/talve.ref" >>"$tmp/expected"
cmp -s "$tmp/out" "$tmp/expected" || fail "-o /dev/stdout: standard output is not the text line and the module"
wtool "$out" "$win/lodmake.exe" -o /dev/null talve.elf
expect_run "-o /dev/null" 0 ""
expect_tree "$out" talve.elf old.dyn

# ---- Names outside the code page ----

# UTF-8 names (CJK and accented letters) for the installation directory,
# KEL_DSP, the input, the output and the messages: the Windows tool's
# manifest makes UTF-8 its code page, so it takes and prints them as the
# Linux tool does. loddump and elfgen read and write such names too.
uni="$tmp/u_日本é"
inst="$uni/inst_日本é"
mkdir -p "$inst/System" "$uni/lone_名前ü" "$uni/work_日本é/sub_日本é"
cp "$win/lodmake.exe" "$win/loddump.exe" "$inst/"
cp "$win/System/libelf.dll" "$win/System/VexoCommon.dll" "$inst/System/"
cp "$win/lodmake.exe" "$uni/lone_名前ü/"
uwork="$uni/work_日本é"
wtool "$uwork" "$win/elfgen.exe" --preset ostrel-sample --big-endian "sub_日本é\\in_日本é.elf"
expect_run "elfgen writing a UTF-8 name" 0 ""
cmp -s "$uwork/sub_日本é/in_日本é.elf" "$tmp/in/ostrel-be.elf" ||
  fail "elfgen.exe wrote another file under a UTF-8 name"
# KEL_DSP unset (System\ beside the executable in such a directory), then
# KEL_DSP naming that directory for an executable elsewhere; "\" and "/".
# KEL_DSP | tool | input | output | where the module is expected
for row in "unset|$inst/lodmake.exe|sub_日本é\\in_日本é.elf|sub_日本é\\out_日本é.dyn|sub_日本é/out_日本é.dyn" \
  "$(winpath "$inst")|$uni/lone_名前ü/lodmake.exe|sub_日本é/in_日本é.elf|$(winpath "$uwork")\\出力_é.dyn|出力_é.dyn"; do
  IFS='|' read -r kel_dsp tool input output expected <<<"$row"
  if [ "$kel_dsp" = unset ]; then
    wtool "$uwork" "$tool" -o "$output" "$input"
  else
    KEL_DSP="$kel_dsp" wtool "$uwork" "$tool" -o "$output" "$input"
  fi
  expect_run "UTF-8 names, KEL_DSP $kel_dsp" 0 ""
  expect_same "$uwork/$expected" "$tmp/in/ostrel-be.ref" "UTF-8 names, KEL_DSP $kel_dsp"
done
# The default output name beside such an input, and loddump reading it.
wtool "$uwork" "$inst/lodmake.exe" "sub_日本é/in_日本é.elf"
expect_run "UTF-8 default output name" 0 ""
expect_same "$uwork/sub_日本é/in_日本é.elf.dyn" "$tmp/in/ostrel-be.ref" "UTF-8 default output name"
wtool "$uwork" "$inst/loddump.exe" "sub_日本é/in_日本é.elf.dyn"
expect_run "loddump on a UTF-8 name" 0 ""
mkdir -p "$tmp/lref/sub_日本é"
cp "$tmp/in/ostrel-be.ref" "$tmp/lref/sub_日本é/in_日本é.elf.dyn"
(cd "$tmp/lref" && "$linux/loddump" "sub_日本é/in_日本é.elf.dyn") >"$tmp/loddump.ref" 2>&1 ||
  fail "the Linux loddump failed"
[ "$(tr -d '\r' <"$tmp/out")" = "$(cat "$tmp/loddump.ref")" ] ||
  fail "loddump.exe on a UTF-8 name printed another text than the Linux loddump"
# Messages name the files in UTF-8, as the Linux tool's do.
wtool "$uwork" "$inst/lodmake.exe" "sub_日本é/missing_日本é.elf"
expect_run "a missing UTF-8 input" 1 "lm0009: Error: ELF input error: sub_日本é/missing_日本é.elf: cannot read file"
wtool "$uwork" "$inst/lodmake.exe" -o "missing_日本/out_é.dyn" "sub_日本é/in_日本é.elf"
expect_run "an output in a missing UTF-8 directory" 1 "lm0004: Error: Could not write to missing_日本/out_é.dyn"
# A UTF-8 KEL_DSP naming a directory without System\: the input cannot be
# read, and the note names KEL_DSP as it was given.
KEL_DSP="$(winpath "$uni")\\none_日本é" wtool "$uwork" "$uni/lone_名前ü/lodmake.exe" \
  "sub_日本é/in_日本é.elf"
expect_run "a UTF-8 KEL_DSP without System\\" 1 "KEL_DSP is $(winpath "$uni")\\none_日本é and must name"

# ---- Ctrl-C ----

# Ctrl-C while the module is being written: the console handler removes
# the temporary file, and no partial module stays (console_event_windows
# says what it sent and saw). Wine gives a process a console only on a
# terminal, so it runs on a pseudo-terminal (script); there a Ctrl-Break to
# the tool's own process group is refused (wine 8: ERROR_INVALID_HANDLE)
# and the Ctrl-C to the whole console is what reaches the tool. The input
# is large enough that the write takes a while.
if command -v script >/dev/null; then
  event="$tmp/event"
  mkdir -p "$event"
  "$linux/elfgen" --family ostrel --content-bytes 268435456 "$event/big.elf" >/dev/null
  script -qec "$(printf '%q ' "$wine" "$win/tests/console_event_windows.exe" "$(winpath "$win")\\lodmake.exe" \
    "$(winpath "$event")\\big.elf" "$(winpath "$event")\\out.dyn"); echo \$? >$(printf '%q' "$event/status")" \
    /dev/null </dev/null >"$event/log" 2>&1
  status="$(cat "$event/status" 2>/dev/null || echo none)"
  # The terminal's control sequences removed from what it printed.
  said="$(sed 's/\x1b\[[0-9;?]*[A-Za-z]/ /g' "$event/log" | tr -d '\r')"
  case "$status" in
    0) ;;
    77) echo "windows.sh: Ctrl-C not tested: $said" >&2 ;;
    *) fail "Ctrl-C while writing the module (status $status): $said" ;;
  esac
  expect_tree "$event" big.elf status log
else
  echo "windows.sh: Ctrl-C not tested: no script(1) to give wine a terminal" >&2
fi

finish
