#!/usr/bin/env python3
"""Converts elfgen's every-type input of one family and compares what comes
out with a checked-in expectation, line by line.

    golden.py BUILD_DIR FAMILY EXPECTED [--update]

FAMILY is talve or ostrel. The input (elfgen --family FAMILY --every-type)
holds an entry for every row of the family's relocation map, each type that
only closes an expression inside one, and an expression using every
operator. lodmake converts it; loddump --json reads the module back. The
expectation lists lodmake's exit status and report lines, then one line per
relocation record: the ELF type that made it, where it sits, its value and
kind, and loddump's words for the kind. Fields other than these (loddump
may add more) are not compared.

With --update the expectation is written instead of compared: review the
difference (git diff) line by line before committing it.
Exits 0 when the output matches, 1 when it does not, 2 on a usage error.
"""
import difflib
import json
import os
import struct
import subprocess
import sys
import tempfile

SHT_SYMTAB = 2
SHT_RELA = 4
EXPRESSION_OPEN = 224  # pushes the symbol: the entries up to the closing one make one record
EXPRESSION_OPERATORS = range(224, 247)


def rela_sources(path):
    """The ELF type behind each record, in record order, with the names of
    the relocated section and the symbol's section: a direct entry makes
    one record, an expression (opened by type 224) one for its closing
    entry. Reads a little-endian ELF32 file as elfgen writes it."""
    with open(path, "rb") as f:
        data = f.read()
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    headers = [struct.unpack_from("<10I", data, shoff + i * shentsize) for i in range(shnum)]

    def name(table_index, offset):
        start = headers[table_index][4] + offset
        return data[start:data.index(b"\0", start)].decode()

    section_names = [name(shstrndx, h[0]) for h in headers]
    sources = []
    for h in headers:
        if h[1] != SHT_RELA:
            continue
        symtab = headers[h[6]]
        relocated = section_names[h[7]]
        expression = False
        for k in range(h[5] // 12):
            offset, info, _ = struct.unpack_from("<IIi", data, h[4] + 12 * k)
            kind, symbol = info & 0xFF, info >> 8
            if not expression:
                target = "(none)"
                if symbol != 0:
                    shndx, = struct.unpack_from("<H", data, symtab[4] + 16 * symbol + 14)
                    target = section_names[shndx]
                if kind == EXPRESSION_OPEN:
                    expression = True
                    continue
            elif kind in EXPRESSION_OPERATORS:
                continue
            label = f"type {kind}" + (" closing an expression" if expression else "")
            sources.append(f"{label} in {relocated} at {offset} to {target}")
            expression = False
    return sources


def project(build, family, work):
    elf = os.path.join(work, "in.elf")
    module = os.path.join(work, "out.mod")
    subprocess.run([os.path.join(build, "elfgen"), "--family", family, "--every-type", elf],
                   check=True)
    # Names relative to the working directory, so that reports naming the
    # files read the same on every run.
    run = subprocess.run([os.path.join(build, "lodmake"), "-o", "out.mod", "in.elf"],
                         capture_output=True, text=True, cwd=work)
    lines = [f"lodmake exit status {run.returncode}"]
    lines += [f"report {line}" for line in run.stderr.splitlines()]
    if run.returncode != 0:
        return lines
    dump = subprocess.run([os.path.join(build, "loddump"), "--json", module],
                          capture_output=True, text=True, check=True)
    [doc] = json.loads(dump.stdout)  # one element: the one file given
    lines += [f"problem {p}" for p in doc.get("problems", [])]
    for s in doc["sections"]:
        lines.append(f"section {s['ordinal']} {s['name']}: {s['unit_text']}, {s['size']} bytes")
    sources = rela_sources(elf)
    if len(sources) != len(doc["relocations"]):
        lines.append(f"{len(sources)} relocation sources for {len(doc['relocations'])} records")
    names = {s["ordinal"]: s["name"] for s in doc["section_names"]}
    kinds = {k["kind"]: k for k in doc["kinds"]}
    for source, r in zip(sources, doc["relocations"]):
        lines.append(f"{source}: record {r['index']} offset {r['offset']} value {r['value']} "
                     f"kind {r['kind']} base {names.get(r['base_section'])} "
                     f"place {names.get(r['place_section'])}: {kinds[r['kind']]['kind_text']}")
    return lines


def main(argv):
    update = "--update" in argv
    args = [a for a in argv if a != "--update"]
    if len(args) != 3 or args[1] not in ("talve", "ostrel"):
        print(__doc__, file=sys.stderr)
        return 2
    build, family, expected_path = args
    build = os.path.abspath(build)
    with tempfile.TemporaryDirectory() as work:
        actual = [line + "\n" for line in project(build, family, work)]
    if update:
        with open(expected_path, "w", encoding="utf-8") as f:
            f.writelines(actual)
        print(f"wrote {expected_path}: {len(actual)} lines")
        return 0
    with open(expected_path, encoding="utf-8") as f:
        expected = f.readlines()
    if actual == expected:
        print(f"{family}: {len(actual)} lines as expected")
        return 0
    sys.stdout.writelines(difflib.unified_diff(expected, actual, expected_path, "actual"))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
