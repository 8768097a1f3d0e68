#!/usr/bin/env python3
"""Draws the include graph of lodmake/src and checks its rules.

Each unit (a .h with its .cpp, or a .def list) is one node; an edge runs
from a unit to every unit whose header it includes. Prints the graph in DOT
form, one cluster per layer (render it with `dot -Tsvg`).

    tools/include_graph/include_graph.py [--check | --check-layers] [SOURCE_ROOT]

--check fails (exit 1) on a cycle, naming the units on it. --check-layers
fails on a unit that belongs to no layer and on an include that its layer
does not allow, naming each.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SEARCH = [""]  # the one include directory: lodmake/src itself


# The layers of the conversion: each folder of lodmake/src is one layer, so a
# unit is placed by the folder it is saved in. A new folder must be given a
# layer here before the check passes.
FOLDERS = {
    # The module file's records, layout and reader; shared with loddump.
    "format": "format",
    # The table of processor families, read by every layer that names one.
    "": "families",
    # The generic relocation tables made from a family's lists; shared with
    # loddump.
    "common/tables": "tables",
    # The diagnostic catalogue and the severities a run sets.
    "common/diagnostics": "diagnostics",
    # The output file: names resolved, temporary file, writing by position.
    "common/output": "output",
    # The binding of the ELF access library and the ELF facts it hands out.
    "common/elf": "elf",
    # The run: its memory, the kept input file, reports and the end of a run.
    "common/run": "run",
    # Reading the input file into the image, and the notes that say why an
    # input was refused.
    "common/input": "input",
    # The module under construction and the family operations on it.
    "common/module": "module",
    # The export table: which symbols, in which sections, with which records.
    "common/exports": "exports",
    # Converting relocations: the driver, the shared back-end code,
    # expressions.
    "common/relocations": "relocations",
    # The -a and -e requests.
    "common/requests": "requests",
    # Laying out and writing the module file.
    "common/writer": "writer",
    # The command line and the order of the stages.
    "common/driver": "driver",
    # Where the families' operations plug in: the one place that names them.
    "registry": "family registry",
    "common": "main",
}

# A processor family's own folder (any other folder of lodmake/src) holds
# its lists and the tables made from them (`*_tables.h`, `*.def`), which
# loddump reads too, and its back-end.
FAMILY_TABLES = "family tables"
FAMILY_BACKEND = "family back-end"

# Which layers the units of each layer may include (their own included).
# The relocation layer reaches the module only through module_image.h: it
# may not include the format's records or layout.
ALLOWED = {
    "format": {"format", "families"},
    "families": {"families"},
    "tables": {"tables"},
    FAMILY_TABLES: {FAMILY_TABLES, "tables"},
    "diagnostics": {"diagnostics"},
    "output": {"output"},
    "elf": {"elf", "families"},
    "run": {"run", "diagnostics", "elf", "output"},
    "input": {"input", "run", "diagnostics", "elf", "output", "format", "families"},
    "module": {"module", "input", "run", "diagnostics", "elf", "output", "format", "families"},
    "exports": {"exports", "module", "input", "run", "diagnostics", "elf"},
    "relocations": {"relocations", "exports", "module", "input", "run", "diagnostics", "elf",
                    "tables", "families"},
    FAMILY_BACKEND: {FAMILY_BACKEND, FAMILY_TABLES, "relocations", "exports", "module", "input",
                     "run", "diagnostics", "elf", "tables", "families"},
    "requests": {"requests", "exports", "input", "run", "diagnostics", "format"},
    "family registry": {"family registry", FAMILY_BACKEND, "module", "families"},
    "writer": {"writer", "family registry", "requests", "relocations", "exports", "module", "input",
               "run", "diagnostics", "elf", "output", "format", "families"},
    "driver": {"driver", "writer", "requests", "relocations", "exports", "module", "input", "run",
               "diagnostics", "elf", "output", "families"},
    "main": {"driver"},
}


def folder_of(unit):
    return os.path.dirname(unit)


def layer_of(unit):
    folder = folder_of(unit)
    if folder in FOLDERS:
        return FOLDERS[folder]
    if folder and "/" not in folder and folder not in ("common", "format"):
        name = os.path.basename(unit)
        return FAMILY_TABLES if name.endswith(("_tables", ".def")) else FAMILY_BACKEND
    return None


def layer_faults(graph):
    """Lines naming each unit without a layer and each forbidden include."""
    faults = []
    for unit in sorted(graph):
        layer = layer_of(unit)
        if layer is None:
            faults.append(f"{unit}: folder {folder_of(unit) or '.'} has no layer "
                          f"(add it to FOLDERS in {__file__})")
            continue
        for other in sorted(graph[unit]):
            other_layer = layer_of(other)
            if other_layer is not None and other_layer not in ALLOWED[layer]:
                faults.append(f"forbidden include: {unit} (folder {folder_of(unit) or '.'}, "
                              f"{layer}) -> {other} (folder {folder_of(other) or '.'}, "
                              f"{other_layer}); {layer} may include "
                              f"{', '.join(sorted(ALLOWED[layer]))}")
    return faults


def units(root):
    """Maps each unit name (path without extension, relative to root) to its files."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp", ".def"):
                continue
            path = os.path.join(directory, name)
            unit = os.path.relpath(os.path.join(directory, stem), root)
            if ext == ".def":
                unit += ".def"
            found.setdefault(unit, []).append(path)
    return found


def resolve(root, including_file, header):
    for base in [os.path.join(root, d) for d in SEARCH]:
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(candidate):
            return candidate
    return None  # a system header or one from outside lodmake/src


def unit_of(root, path):
    stem, ext = os.path.splitext(os.path.relpath(path, root))
    return stem + ".def" if ext == ".def" else stem


def edges(root, found):
    graph = {unit: set() for unit in found}
    for unit, files in found.items():
        for path in files:
            with open(path, encoding="utf-8") as f:
                for header in INCLUDE.findall(f.read()):
                    target = resolve(root, path, header)
                    if target is None:
                        continue
                    other = unit_of(root, target)
                    if other != unit:
                        graph[unit].add(other)
    return graph


def find_cycle(graph):
    """A list of units forming a cycle, or None."""
    state = {}
    stack = []

    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for other in sorted(graph[unit]):
            if state.get(other) == "open":
                return stack[stack.index(other):] + [other]
            if other not in state:
                cycle = visit(other)
                if cycle:
                    return cycle
        stack.pop()
        state[unit] = "done"
        return None

    for unit in sorted(graph):
        if unit not in state:
            cycle = visit(unit)
            if cycle:
                return cycle
    return None


def dot(graph):
    lines = ["digraph lodmake_src {", "  rankdir=BT;", '  node [shape=box, fontname="sans"];']
    clusters = {}
    for unit in graph:
        clusters.setdefault(layer_of(unit) or "no layer", []).append(unit)
    for layer, members in sorted(clusters.items()):
        lines.append(f'  subgraph "cluster_{layer}" {{ label="{layer}";')
        for unit in sorted(members):
            lines.append(f'    "{unit}" [label="{unit}"];')
        lines.append("  }")
    for unit in sorted(graph):
        for other in sorted(graph[unit]):
            lines.append(f'  "{unit}" -> "{other}";')
    lines.append("}")
    return "\n".join(lines)


def default_root():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "lodmake", "src")


def main(argv):
    if "--check-layers" in argv:
        rest = [a for a in argv if a != "--check-layers"]
        root = rest[0] if rest else default_root()
        graph = edges(root, units(root))
        faults = layer_faults(graph)
        for fault in faults:
            print(fault, file=sys.stderr)
        if faults:
            return 1
        print(f"{len(graph)} units in {len(set(map(layer_of, graph)))} layers, every include allowed")
        return 0
    check_only = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    root = rest[0] if rest else default_root()
    graph = edges(root, units(root))
    cycle = find_cycle(graph)
    if not check_only:
        print(dot(graph))
    if cycle:
        print("include cycle: " + " -> ".join(cycle), file=sys.stderr)
        return 1
    if check_only:
        print(f"{len(graph)} units, {sum(len(e) for e in graph.values())} edges, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
