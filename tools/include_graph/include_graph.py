#!/usr/bin/env python3
"""Draws the include graph of lodmake/src and checks that it has no cycle.

Each unit (a .h with its .cpp, or a .def list) is one node; an edge runs
from a unit to every unit whose header it includes. Prints the graph in DOT
form (render it with `dot -Tsvg`), or with --check only reports cycles.
Exits 1 when the graph has a cycle, naming the units on it.

    tools/include_graph/include_graph.py [--check] [SOURCE_ROOT]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SEARCH = ["common", "", "format"]  # the include directories, under lodmake/src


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
        clusters.setdefault(os.path.dirname(unit), []).append(unit)
    for directory, members in sorted(clusters.items()):
        lines.append(f'  subgraph "cluster_{directory}" {{ label="{directory}";')
        for unit in sorted(members):
            lines.append(f'    "{unit}" [label="{os.path.basename(unit)}"];')
        lines.append("  }")
    for unit in sorted(graph):
        for other in sorted(graph[unit]):
            lines.append(f'  "{unit}" -> "{other}";')
    lines.append("}")
    return "\n".join(lines)


def main(argv):
    check_only = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    here = os.path.dirname(os.path.abspath(__file__))
    root = rest[0] if rest else os.path.join(here, "..", "..", "lodmake", "src")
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
