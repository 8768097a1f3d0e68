#!/usr/bin/env python3
"""Finds the C type long where the sources must not use it.

long and unsigned long are 64 bits on Linux and 32 bits on Windows, so a
size, offset, count or parsed number held in one is cut short on Windows
only. The tools use the fixed-width types (std::uint64_t...), print them
with the <cinttypes> formats (PRIu64...) and parse numbers with strtoull,
strtoll or std::from_chars. long long is 64 bits on both and stays allowed.

    no_long.py DIR...

Reports, as FILE:LINE: WHAT, in the C and C++ sources under each DIR:
  - the keyword long on its own (long, unsigned long, long int), outside
    comments and literals;
  - the functions that return long or unsigned long (strtol, strtoul, atol,
    labs, lround...);
  - printf formats that take a long (%ld, %lu, %lx...).
A line whose comment holds "long: " followed by a reason (an interface the
project does not own dictates the type) is left alone.
Exits 0 when nothing is found, 1 otherwise.
"""
import os
import re
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".def", ".in")
# A token, a comment or a literal, in the order they appear.
TOKEN = re.compile(
    r"""(?P<line_comment>//[^\n]*)
      | (?P<block_comment>/\*.*?\*/)
      | (?P<string>"(?:\\.|[^"\\\n])*")
      | (?P<char>'(?:\\.|[^'\\\n])*')
      | (?P<word>[A-Za-z_][A-Za-z_0-9]*)
      | (?P<newline>\n)
      | (?P<other>.)""",
    re.VERBOSE | re.DOTALL,
)
LONG_FUNCTIONS = {"strtol", "strtoul", "atol", "labs", "ldiv", "lround", "lrint", "wcstol",
                  "wcstoul", "ftell", "fseek"}
LONG_FORMAT = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?l[diouxX]")
EXCUSE = re.compile(r"\blong: \S")


def findings(text):
    """(line, what) for each use of long in `text`, a C or C++ source."""
    found = []
    excused = set()
    words = []  # (line, word) of the code outside comments and literals
    line = 1
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        value = match.group()
        if kind in ("line_comment", "block_comment"):
            if EXCUSE.search(value):
                excused.add(line)
        elif kind == "string" and LONG_FORMAT.search(value):
            found.append((line, "a printf format of a long: " + LONG_FORMAT.search(value).group()))
        elif kind == "word":
            words.append((line, value))
        line += value.count("\n")
    for i, (at, word) in enumerate(words):
        if word == "long":
            before = words[i - 1][1] if i > 0 else ""
            after = words[i + 1][1] if i + 1 < len(words) else ""
            if before != "long" and after != "long":
                found.append((at, "long is 32 bits on Windows; use a fixed-width type"))
        elif word in LONG_FUNCTIONS:
            found.append((at, word + " works in long; use its 64-bit counterpart"))
    return sorted((at, what) for at, what in found if at not in excused)


def main(roots):
    bad = 0
    for root in roots:
        for directory, _, files in os.walk(root):
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for at, what in findings(text):
                    print(f"{path}:{at}: {what}")
                    bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
