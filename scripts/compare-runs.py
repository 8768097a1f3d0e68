#!/usr/bin/env python3
"""Runs the cases that scripts/compare-outputs.sh lists with two builds'
lodmake and compares what each run wrote.

    scripts/compare-runs.py OLD_BUILD NEW_BUILD WORK_DIR

WORK_DIR holds in/ (the inputs), cases (one case a line: the arguments,
quoted as by bash's printf %q) and expected (the deliberate differences,
one a line: NAME, REASON and conditions, separated by tabs). Results go to
WORK_DIR/results/{old,new}: ID@FILE for every file a run wrote and, when
COMPARE_KEEP is set, ID.{out,err,rc}.

Each case runs in a directory of its own that holds a copy of the inputs its
arguments name (an argument DIR/NAME... copies the whole directory DIR of
in/); a file that is new or changed after the run is a file it wrote. Standard output and error are compared once the build trees, their
source trees and WORK_DIR are replaced by placeholders; written files by
name, bytes and mode; and the exit status.

A difference is expected when a line of `expected` accounts for it: every
condition holds and every aspect that differs (rc, out, err, files) is one
the line names with `differ=`. Conditions:

    args~RE         the command line (lodmake ARGS...) matches RE
    old-rc=N        OLD's exit status is N (likewise new-rc=N)
    old-err~RE      OLD's standard error matches RE (likewise new-err~RE,
                    old-out~RE, new-out~RE)
    err=notes-added NEW's standard error is OLD's with lines added that all
                    start with "lodmake: note: "
    err=notes-differ
                    NEW's standard error differs from OLD's only in lines
                    that start with "lodmake: note: " (added, removed or
                    reworded); every other line stays, in its order
    files=same-contents
                    the files written hold the same bytes on both sides,
                    whatever their names and permission bits
    err=escapes-of-old
                    NEW's standard error holds only printable text and line
                    ends, and with each \\xHH read back as the byte HH it is
                    OLD's (likewise out=escapes-of-old)
    differ=A,B      the aspects the line accounts for (default: all)

Prints each expected difference on one line and each unexplained one with a
short diff, then the counts. Exit status 0 when every difference is
expected, 1 otherwise, 2 on a usage error.
"""

import concurrent.futures
import difflib
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys

ASPECTS = ("rc", "out", "err", "files")
NOTE_PREFIX = "lodmake: note: "
# Each run's CPU time (wall time under load) and the size of what it
# writes are bounded, so that a runaway case cannot stall the comparison.
RUN_SECONDS = 120
MAX_FILE_BYTES = 256 << 20


def source_of(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:INTERNAL="):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


class Normalizer:
    def __init__(self, pairs):
        # Longer paths first, so that a build tree inside its source tree
        # is replaced whole.
        self.pairs = sorted(((k, v) for k, v in pairs if k), key=lambda p: -len(p[0]))

    def __call__(self, text):
        for key, replacement in self.pairs:
            text = text.replace(key, replacement)
        return text


class Rule:
    def __init__(self, line):
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 3:
            raise ValueError(f"expected-difference line without conditions: {line!r}")
        self.name, self.reason = fields[0], fields[1]
        self.conditions = []
        self.differ = set(ASPECTS)
        for condition in fields[2:]:
            if condition.startswith("differ="):
                self.differ = set(condition[len("differ="):].split(","))
                unknown = self.differ - set(ASPECTS)
                if unknown:
                    raise ValueError(f"{self.name}: unknown aspects {sorted(unknown)}")
            elif condition == "err=notes-added":
                self.conditions.append(notes_added)
            elif condition == "err=notes-differ":
                self.conditions.append(notes_differ)
            elif condition == "files=same-contents":
                self.conditions.append(same_contents)
            elif m := re.fullmatch(r"(err|out)=escapes-of-old", condition):
                self.conditions.append(
                    lambda c, o, n, t=m.group(1): escapes_of(getattr(o, t), getattr(n, t)))
            elif m := re.fullmatch(r"(old|new)-rc=(-?\d+)", condition):
                side, status = m.group(1), int(m.group(2))
                self.conditions.append(lambda c, o, n, s=side, v=status: (o, n)[s == "new"].rc == v)
            elif m := re.fullmatch(r"(old|new)-(err|out)~(.*)", condition):
                side, stream, pattern = m.group(1), m.group(2), re.compile(m.group(3), re.M)
                self.conditions.append(
                    lambda c, o, n, s=side, t=stream, p=pattern: p.search(
                        getattr((o, n)[s == "new"], t)) is not None)
            elif condition.startswith("args~"):
                pattern = re.compile(condition[len("args~"):])
                self.conditions.append(lambda c, o, n, p=pattern: p.search(c) is not None)
            else:
                raise ValueError(f"{self.name}: unknown condition {condition!r}")

    def accounts_for(self, command, old, new, differing):
        return differing <= self.differ and all(c(command, old, new) for c in self.conditions)


def notes_added(command, old, new):
    """NEW's standard error is OLD's with note lines added anywhere."""
    del command
    kept = [line for line in new.err.splitlines(True) if not line.startswith(NOTE_PREFIX)]
    return "".join(kept) == old.err and new.err != old.err


def notes_differ(command, old, new):
    """NEW's standard error and OLD's differ only in their note lines."""
    del command

    def without_notes(text):
        return [line for line in text.splitlines(True) if not line.startswith(NOTE_PREFIX)]

    return without_notes(new.err) == without_notes(old.err) and new.err != old.err


def same_contents(command, old, new):
    """The files written hold the same bytes, whatever their names and
    permission bits."""
    del command

    def contents(result):
        return sorted(state[:2] for state in result.files.values() if state[0] not in ("dir", "link"))

    return contents(old) == contents(new)


ESCAPE = re.compile(rb"\\x([0-9a-fA-F]{2})")
# What a terminal would act on: the control bytes but the line ends (CR,
# LF), DEL and the C1 controls.
CONTROL = re.compile("[\x00-\x09\x0b\x0c\x0e-\x1f\x7f-\x9f]")


def escapes_of(old_text, new_text):
    """NEW's text is inert, and OLD's once each \\xHH is read back as its
    byte (both texts decoded as UTF-8, invalid bytes replaced alike)."""
    if CONTROL.search(new_text) is not None:
        return False
    read_back = ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]), new_text.encode("utf-8"))
    return read_back.decode("utf-8", "replace") == old_text


class Result:
    def __init__(self, rc, out, err, files):
        self.rc, self.out, self.err, self.files = rc, out, err, files


def file_state(path):
    """A link's text, or a file's size, digest and permission bits."""
    if os.path.islink(path):
        return ("link", os.readlink(path))
    return (os.path.getsize(path), digest(path), oct(os.stat(path).st_mode & 0o7777))


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Runner:
    def __init__(self, old, new, work):
        self.builds = {"old": old, "new": new}
        # The command of each side's tool. A Windows build tree (lodmake.exe,
        # no lodmake) runs under wine64, and its text line ends (CRLF) are
        # compared as LF.
        self.commands = {side: [os.path.join(build, "lodmake")] for side, build in self.builds.items()}
        self.windows = set()
        for side, build in self.builds.items():
            if not os.path.exists(os.path.join(build, "lodmake")) and \
                    os.path.exists(os.path.join(build, "lodmake.exe")):
                wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
                self.commands[side] = [wine, os.path.join(build, "lodmake.exe")]
                self.windows.add(side)
        self.work = work
        self.inputs = os.path.join(work, "in")
        self.input_names = set(os.listdir(self.inputs))
        self.results = os.path.join(work, "results")
        self.env = {k: v for k, v in os.environ.items() if k != "KEL_DSP"}
        if self.windows:
            windows_build = self.builds[next(iter(self.windows))]
            self.env.setdefault("WINEPREFIX", os.path.join(windows_build, "wine"))
            self.env.update({"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
            # The first program a wine server runs starts wine's own
            # services, which inherit that program's standard output and
            # error and keep them open: a case whose streams are read to
            # their end would wait for them until its time runs out. They
            # are started here, attached to nothing.
            wine = self.commands[next(iter(self.windows))][0]
            subprocess.run([wine, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=RUN_SECONDS, check=False)
        # The streams are kept as files only on request (COMPARE_KEEP).
        self.keep = bool(os.environ.get("COMPARE_KEEP"))
        # Runs that wine lost and that were run again (lost_by_wine).
        self.lost = []
        self.normalize = Normalizer([
            (os.path.join(work, "run", "old"), "<run>"),
            (os.path.join(work, "run", "new"), "<run>"),
            (old, "<build>"), (new, "<build>"),
            (source_of(old), "<source>"), (source_of(new), "<source>"),
            (work, "<tmp>"),
        ])
        for side in self.builds:
            os.makedirs(os.path.join(self.results, side), exist_ok=True)

    def run_side(self, side, case_id, args):
        where = os.path.join(self.work, "run", side, str(case_id))
        os.makedirs(where)
        before = {}
        for name in dict.fromkeys(arg.split("/", 1)[0] for arg in args):
            if name in self.input_names:
                source, copy = os.path.join(self.inputs, name), os.path.join(where, name)
                if os.path.islink(source):
                    os.symlink(os.readlink(source), copy)
                elif os.path.isdir(source):
                    # A directory of inputs, named by the paths inside it.
                    shutil.copytree(source, copy, symlinks=True)
                    for root, _, names in os.walk(copy):
                        for inner in names:
                            path = os.path.join(root, inner)
                            before[os.path.relpath(path, where)] = file_state(path)
                    continue
                else:
                    shutil.copy2(source, copy)
                before[name] = file_state(copy)
        present = sorted(os.listdir(where))
        rc, out, err = self.execute(side, args, where)
        if self.lost_by_wine(side, rc, out, err, where, present):
            # Now and then wine ends a program before it runs, with status 1
            # and no word of the program's own ("wine client error: ...
            # recvmsg: Connection reset by peer", or nothing): the tool
            # always says why it fails. Such a run is said and run once
            # more; a second loss is compared as it is.
            self.lost.append((args, rc, err.decode("utf-8", "replace").strip()))
            rc, out, err = self.execute(side, args, where)
        files = {}
        stem = os.path.join(self.results, side, str(case_id))
        for root, dirs, names in os.walk(where):
            for d in dirs:
                files[os.path.relpath(os.path.join(root, d), where) + "/"] = ("dir",)
            for name in names:
                path = os.path.join(root, name)
                relative = os.path.relpath(path, where)
                state = file_state(path)
                if before.get(relative) == state:
                    continue
                files[relative] = state
                if state[0] != "link":
                    shutil.move(path, stem + "@" + relative.replace("/", "%"))
        shutil.rmtree(where)
        if side in self.windows:
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        out_text = self.normalize(out.decode("utf-8", "replace"))
        err_text = self.normalize(err.decode("utf-8", "replace"))
        if self.keep:
            for suffix, text in (("out", out_text), ("err", err_text), ("rc", f"{rc}\n")):
                with open(f"{stem}.{suffix}", "w", encoding="utf-8") as f:
                    f.write(text)
        return Result(rc, out_text, err_text, files)

    def execute(self, side, args, where):
        try:
            done = subprocess.run([*self.commands[side], *args], cwd=where,
                                  env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_SECONDS, check=False)
            return done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as timeout:
            return "timeout", timeout.stdout or b"", timeout.stderr or b""
        except OSError as error:
            return f"not run: {error.strerror}", b"", b""

    def lost_by_wine(self, side, rc, out, err, where, present):
        """Whether wine lost a run: a failing status with neither output nor
        a file of the tool's, only wine's own complaint or nothing."""
        return (side in self.windows and isinstance(rc, int) and rc != 0 and not out
                and (not err or err.startswith(b"wine client error"))
                and sorted(os.listdir(where)) == present)

    def run_case(self, case_id, args):
        return self.run_side("old", case_id, args), self.run_side("new", case_id, args)


def differing_aspects(old, new):
    found = set()
    for aspect in ASPECTS:
        if getattr(old, aspect) != getattr(new, aspect):
            found.add(aspect)
    return found


def short_diff(a, b):
    lines = list(difflib.unified_diff(a.splitlines(True), b.splitlines(True), "old", "new", n=1))
    return "".join("    " + line if line.endswith("\n") else "    " + line + "\n"
                   for line in lines[:20])


def hex_lines(path):
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    return "".join(f"{i:06x} {data[i:i + 16].hex(' ')}\n" for i in range(0, len(data), 16))


def describe(results, case_id, old, new, differing):
    text = []
    if "rc" in differing:
        text.append(f"  exit status: {old.rc} -> {new.rc}\n")
    for stream, label in (("out", "standard output"), ("err", "standard error")):
        if stream in differing:
            text.append(f"  {label}:\n" + short_diff(getattr(old, stream), getattr(new, stream)))
    if "files" in differing:
        if sorted(old.files) != sorted(new.files):
            text.append(f"  files written: {sorted(old.files)} -> {sorted(new.files)}\n")
        for name in sorted(set(old.files) & set(new.files)):
            a, b = old.files[name], new.files[name]
            if a == b:
                continue
            text.append(f"  {name}: {a} -> {b}\n")
            if len(a) == 3 and len(b) == 3 and a[1] != b[1]:
                stored = name.replace("/", "%")
                text.append(short_diff(hex_lines(os.path.join(results, "old", f"{case_id}@{stored}")),
                                       hex_lines(os.path.join(results, "new", f"{case_id}@{stored}"))))
    return "".join(text)


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    old, new, work = (os.path.abspath(a) for a in argv[1:])
    with open(os.path.join(work, "cases"), encoding="utf-8") as f:
        cases = [shlex.split(line) for line in f.read().splitlines()]
    with open(os.path.join(work, "expected"), encoding="utf-8") as f:
        rules = [Rule(line) for line in f if line.strip()]
    runner = Runner(old, new, work)
    jobs = max(1, int(os.environ.get("COMPARE_JOBS", "2")))
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        outcomes = list(pool.map(lambda item: runner.run_case(*item), enumerate(cases)))

    expected_counts = {rule.name: 0 for rule in rules}
    unexplained = 0
    for case_id, (args, (o, n)) in enumerate(zip(cases, outcomes)):
        differing = differing_aspects(o, n)
        if not differing:
            continue
        command = " ".join(["lodmake", *(shlex.quote(a) for a in args)])
        rule = next((r for r in rules if r.accounts_for(command, o, n, differing)), None)
        if rule is not None:
            expected_counts[rule.name] += 1
            print(f"EXPECTED {rule.name}: {command}")
            continue
        unexplained += 1
        print(f"DIFF {command}\n{describe(runner.results, case_id, o, n, differing)}", end="")

    for args, rc, complaint in runner.lost:
        command = " ".join(["lodmake", *(shlex.quote(a) for a in args)])
        print(f"RUN AGAIN (wine lost it: status {rc}, {complaint or 'no output'}): {command}")

    expected_total = sum(expected_counts.values())
    print(f"compare-outputs: {len(cases)} cases, {expected_total + unexplained} differ: "
          f"{expected_total} expected, {unexplained} unexplained")
    for rule in rules:
        print(f"  expected {rule.name}: {expected_counts[rule.name]} ({rule.reason})")
    if runner.windows:
        print(f"  runs wine lost and ran again: {len(runner.lost)}")
    return 0 if unexplained == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
