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
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SEARCH = ["common", "", "format"]  # the include directories, under lodmake/src


# The layers of the conversion, each with the units (patterns of paths
# without extension, relative to lodmake/src) that belong to it. A new unit
# must be placed in a layer before the check passes.
LAYERS = {
    # The module file's records, layout and reader; shared with loddump.
    "format": ["format/*"],
    # The relocation lists and the tables made from them; shared with loddump.
    "tables": ["common/reloc_rows", "common/reloc_ranges", "common/expr_relocs", "common/expr_relocs.def",
               "talve/talve_tables", "talve/*.def", "ostrel/ostrel_tables", "ostrel/*.def"],
    # The run context and what every stage uses: diagnostics, memory, the
    # ELF binding, the input as data, the output file.
    "run": ["common/run", "common/run_*", "common/diagnostics", "common/diagnostics.def", "common/alloc",
            "common/error_handling", "common/elf_records", "common/elf_reader",
            "common/elf_entry_points.def", "common/input_image", "common/output_file*",
            "common/unique_fd"],
    # Reading the input file into the image, and the notes that say why an
    # input was refused.
    "input": ["common/input_loader", "common/input_notes", "common/section_types.def"],
    # The module under construction and the family operations on it.
    "module": ["common/module_image", "common/target_ops"],
    # Converting relocations and exports: the driver, the shared back-end
    # code, the two families.
    "relocations": ["common/reloc_driver", "common/backend_common", "common/expression",
                    "common/exports", "talve/talve", "ostrel/ostrel"],
    # The -a and -e requests.
    "requests": ["common/requests"],
    # Laying out and writing the module file.
    "output": ["common/module_writer"],
    # The command line and the order of the stages.
    "driver": ["common/driver", "common/main"],
}

# Which layers the units of each layer may include (their own included).
# The relocation layer reaches the module only through module_image.h: it
# may not include the format's records or layout.
ALLOWED = {
    "format": {"format"},
    "tables": {"tables"},
    "run": {"run"},
    "input": {"input", "run", "format"},
    "module": {"module", "run", "format"},
    "relocations": {"relocations", "module", "input", "run", "tables"},
    "requests": {"requests", "relocations", "run", "format"},
    "output": {"output", "requests", "relocations", "module", "input", "run", "format"},
    "driver": {"driver", "output", "requests", "relocations", "input", "run"},
}


def layer_of(unit):
    for layer, patterns in LAYERS.items():
        if any(fnmatch.fnmatchcase(unit, p) for p in patterns):
            return layer
    return None


def layer_faults(graph):
    """Lines naming each unit without a layer and each forbidden include."""
    faults = []
    for unit in sorted(graph):
        layer = layer_of(unit)
        if layer is None:
            faults.append(f"{unit}: belongs to no layer (add it to LAYERS in {__file__})")
            continue
        for other in sorted(graph[unit]):
            other_layer = layer_of(other)
            if other_layer is not None and other_layer not in ALLOWED[layer]:
                faults.append(f"forbidden include: {unit} ({layer}) -> {other} ({other_layer}); "
                              f"{layer} may include {', '.join(sorted(ALLOWED[layer]))}")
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
    for base in [os.path.dirname(including_file)] + [os.path.join(root, d) for d in SEARCH]:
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
        print(f"{len(graph)} units in {len(LAYERS)} layers, every include allowed")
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
