#!/usr/bin/env python3
"""Derives malformed inputs from well-formed ELF32 files.

    scripts/derive-inputs.py OUT_DIR SEED...

Each SEED (an ELF32 file of either byte order, named NAME.elf) yields
files OUT_DIR/NAME~WHAT.elf, each with one change:

- every field of the ELF header (each identification byte on its own),
  of every section header, of the first, third and last symbol and of
  the first and last entry of every relocation section (r_info also as
  its symbol and type parts) set to boundary and cross-reference values:
  0, 1, a section number other than the record's own, the last section
  number and one past it, all ones, a power of two and 3, which is not
  one; fields that name a section also get every section number, and
  offsets and sizes the file's size and one past it;
- the file cut at every header boundary: inside and after the ELF
  header, at the start and end of every section header and of every
  section's contents.

Files whose bytes equal their seed's or an earlier file's are left out.
Prints the number of files written. Exit status 0, or 2 on a usage error or
a seed that is no ELF32 file.
"""

import hashlib
import os
import struct
import sys

EHDR_SIZE = 52
SHDR_SIZE = 40
SYM_SIZE = 16
RELA_SIZE = 12
SHT_SYMTAB = 2
SHT_RELA = 4

# (name, offset, size in bytes) of the ELF header's fields.
EHDR_FIELDS = [
    ("mag0", 0, 1),
    ("mag1", 1, 1),
    ("mag2", 2, 1),
    ("mag3", 3, 1),
    ("class", 4, 1),
    ("data", 5, 1),
    ("identversion", 6, 1),
    ("osabi", 7, 1),
    ("abiversion", 8, 1),
    ("pad", 9, 1),
    ("type", 16, 2),
    ("machine", 18, 2),
    ("version", 20, 4),
    ("entry", 24, 4),
    ("phoff", 28, 4),
    ("shoff", 32, 4),
    ("flags", 36, 4),
    ("ehsize", 40, 2),
    ("phentsize", 42, 2),
    ("phnum", 44, 2),
    ("shentsize", 46, 2),
    ("shnum", 48, 2),
    ("shstrndx", 50, 2),
]
SHDR_FIELDS = [
    ("name", 0, 4),
    ("type", 4, 4),
    ("flags", 8, 4),
    ("addr", 12, 4),
    ("offset", 16, 4),
    ("size", 20, 4),
    ("link", 24, 4),
    ("info", 28, 4),
    ("addralign", 32, 4),
    ("entsize", 36, 4),
]
SYM_FIELDS = [
    ("name", 0, 4),
    ("value", 4, 4),
    ("size", 8, 4),
    ("info", 12, 1),
    ("other", 13, 1),
    ("shndx", 14, 2),
]
RELA_FIELDS = [("offset", 0, 4), ("info", 4, 4), ("addend", 8, 4)]

# Fields that hold a section number: every number is tried.
NUMBER_FIELDS = {"shstrndx", "link", "info", "shndx", "shnum"}
# Fields that hold a file offset or size: the file's own bounds are tried.
EXTENT_FIELDS = {"shoff", "phoff", "offset", "size"}


class Seed:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.bytes = f.read()
        b = self.bytes
        if len(b) < EHDR_SIZE or b[:4] != b"\x7fELF" or b[4] != 1 or b[5] not in (1, 2):
            raise ValueError(f"{path}: not an ELF32 file")
        self.order = "<" if b[5] == 1 else ">"
        self.shoff = self.word(32, 4)
        self.shnum = self.word(48, 2)
        if self.shoff + self.shnum * SHDR_SIZE > len(b):
            raise ValueError(f"{path}: section headers outside the file")
        self.sections = [self.section(i) for i in range(self.shnum)]

    def word(self, offset, size, data=None):
        code = {1: "B", 2: "H", 4: "I"}[size]
        return struct.unpack_from(self.order + code, data or self.bytes, offset)[0]

    def section(self, i):
        at = self.shoff + i * SHDR_SIZE
        return {name: self.word(at + off, size) for name, off, size in SHDR_FIELDS} | {"at": at}

    def with_word(self, offset, size, value):
        code = {1: "B", 2: "H", 4: "I"}[size]
        out = bytearray(self.bytes)
        struct.pack_into(self.order + code, out, offset, value & ((1 << (8 * size)) - 1))
        return bytes(out)


def values_for(seed, name, size, own_number):
    """The values tried for one field of `size` bytes in a record whose
    section number is `own_number` (-1 for none)."""
    bits = 8 * size
    ones = (1 << bits) - 1
    last = seed.shnum - 1
    another = 2 if own_number != 2 else 1
    # A power of two high enough to be out of place in most fields, and 3,
    # which is not one (an odd alignment, a count that is no power).
    power = {1: 0x80, 2: 0x8000, 4: 0x1000}[size]
    values = {0, 1, another, last, last + 1, ones, power, 3}
    if name in NUMBER_FIELDS:
        values |= set(range(0, seed.shnum + 2))
    if name in EXTENT_FIELDS:
        values |= {len(seed.bytes), len(seed.bytes) + 1}
    return sorted(v & ones for v in values)


def derive(seed, stem):
    """Yields (name, bytes) for every change of one seed."""
    # The ELF header.
    for name, off, size in EHDR_FIELDS:
        for v in values_for(seed, name, size, 0):
            yield f"{stem}~eh-{name}-{v:#x}", seed.with_word(off, size, v)

    # Every section header.
    for i, s in enumerate(seed.sections):
        for name, off, size in SHDR_FIELDS:
            for v in values_for(seed, name, size, i):
                yield f"{stem}~sh{i}-{name}-{v:#x}", seed.with_word(s["at"] + off, size, v)

    # A few symbols and relocation entries.
    for i, s in enumerate(seed.sections):
        if s["type"] == SHT_SYMTAB:
            count = s["size"] // SYM_SIZE
            picked = sorted({k for k in (0, 2, count - 1) if 0 <= k < count})
            yield from records(seed, stem, f"sym{i}", s, SYM_SIZE, SYM_FIELDS, picked)
        if s["type"] == SHT_RELA:
            count = s["size"] // RELA_SIZE
            picked = sorted({k for k in (0, count - 1) if 0 <= k < count})
            yield from records(seed, stem, f"rela{i}", s, RELA_SIZE, RELA_FIELDS, picked)
            yield from rela_parts(seed, stem, f"rela{i}", s, picked)

    # The file cut at every header boundary.
    cuts = {0, 1, 16, EHDR_SIZE - 1, EHDR_SIZE}
    for s in seed.sections:
        cuts |= {s["at"], s["at"] + SHDR_SIZE, s["offset"], s["offset"] + s["size"]}
    for n in sorted(c for c in cuts if c < len(seed.bytes)):
        yield f"{stem}~cut-{n:#x}", seed.bytes[:n]


def records(seed, stem, label, section, record_size, fields, picked):
    first = section["offset"]
    if first + section["size"] > len(seed.bytes):
        return
    for k in picked:
        at = first + k * record_size
        for name, off, size in fields:
            for v in values_for(seed, name, size, -1):
                yield f"{stem}~{label}-{k}-{name}-{v:#x}", seed.with_word(at + off, size, v)


def rela_parts(seed, stem, label, section, picked):
    """r_info's symbol (upper 24 bits) and type (lower 8 bits) on their own."""
    symbols = 0
    if section["link"] < seed.shnum:
        symbols = seed.sections[section["link"]]["size"] // SYM_SIZE
    for k in picked:
        at = section["offset"] + k * RELA_SIZE + 4
        info = seed.word(at, 4)
        for sym in sorted({0, 1, symbols - 1, symbols, 0xFFFFFF} - {-1}):
            yield f"{stem}~{label}-{k}-sym-{sym:#x}", seed.with_word(at, 4, (sym << 8) | (info & 0xFF))
        for kind in (0, 1, 3, 0x80, 0xFF):
            yield f"{stem}~{label}-{k}-type-{kind:#x}", seed.with_word(at, 4, (info & ~0xFF) | kind)


def main(argv):
    if len(argv) < 3:
        print("usage: scripts/derive-inputs.py OUT_DIR SEED...", file=sys.stderr)
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    seen = set()
    written = 0
    for path in argv[2:]:
        try:
            seed = Seed(path)
        except (OSError, ValueError) as error:
            print(f"derive-inputs: {error}", file=sys.stderr)
            return 2
        seen.add(hashlib.sha256(seed.bytes).digest())
        stem = os.path.basename(path).removesuffix(".elf")
        for name, data in derive(seed, stem):
            digest = hashlib.sha256(data).digest()
            if digest in seen:
                continue
            seen.add(digest)
            with open(os.path.join(out_dir, name + ".elf"), "wb") as f:
                f.write(data)
            written += 1
    print(written)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
