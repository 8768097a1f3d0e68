#!/usr/bin/env python3
"""Draws the include graph of lodmake/src and checks its rules.

Each unit (a .h with its .cpp, or a .def list) is one node; an edge runs
from a unit to every unit whose header it includes. Prints the graph in DOT
form, one cluster per layer (render it with `dot -Tsvg`).

    tools/include_graph/include_graph.py [--check | --check-layers [--objects COMPILE_COMMANDS]]
                                         [SOURCE_ROOT]

--check fails (exit 1) on a cycle, naming the units on it. --check-layers
fails on a folder that is given no layer (every folder of SOURCE_ROOT is
one of FOLDERS or a family of families.def) and on an include that its
layer does not allow, naming each. With --objects (a build tree's
compile_commands.json), it also reads the objects of every source of
SOURCE_ROOT that the tree compiles (nm and objdump, or $NM and $OBJDUMP): a
symbol that a unit's object refers to and that is defined only in layers
its layer may not use fails, named with the unit, the symbol and the
layers, unless the line information of the object puts the reference in
code inlined from a header whose layer may use it (a .def list's lines are
its includer's). The objects must have been built.
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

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

# A processor family's own folder holds its lists and the tables made from
# them (`*_tables.h`, `*.def`), which loddump reads too, and its back-end.
# The families are the rows of families.def (FAMILY(Name, token, ...)): the
# folder of each is its token, at the top of lodmake/src.
FAMILY_TABLES = "family tables"
FAMILY_BACKEND = "family back-end"
FAMILIES_DEF = "families.def"
FAMILY_ROW = re.compile(r"^\s*FAMILY\(\s*\w+\s*,\s*(\w+)\s*,", re.M)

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


def families(root):
    """The family folders that families.def at `root` names."""
    try:
        with open(os.path.join(root, FAMILIES_DEF), encoding="utf-8") as f:
            return set(FAMILY_ROW.findall(f.read()))
    except FileNotFoundError:
        return set()


def layer_of(unit, family_folders):
    folder = folder_of(unit)
    if folder in FOLDERS:
        return FOLDERS[folder]
    if folder in family_folders:
        name = os.path.basename(unit)
        return FAMILY_TABLES if name.endswith(("_tables", ".def")) else FAMILY_BACKEND
    return None


def folders(root):
    """Every folder below `root`, relative to it ("" for root itself)."""
    found = []
    for directory, subdirectories, _ in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories if d != "__pycache__")
        found.append(os.path.relpath(directory, root).replace(os.sep, "/").removeprefix("."))
    return found


def folder_faults(root, family_folders):
    """Lines naming each folder that has no layer."""
    return [f"folder {folder or '.'} has no layer: add it to FOLDERS in {__file__}, or "
            f"its family to {FAMILIES_DEF}"
            for folder in folders(root)
            if folder not in FOLDERS and folder not in family_folders]


def allowed_text(layer):
    return ", ".join(sorted(ALLOWED[layer]))


def layer_faults(graph, family_folders):
    """Lines naming each forbidden include."""
    faults = []
    for unit in sorted(graph):
        layer = layer_of(unit, family_folders)
        if layer is None:
            continue  # its folder is named by folder_faults
        for other in sorted(graph[unit]):
            other_layer = layer_of(other, family_folders)
            if other_layer is not None and other_layer not in ALLOWED[layer]:
                faults.append(f"forbidden include: {unit} (folder {folder_of(unit) or '.'}, "
                              f"{layer}) -> {other} (folder {folder_of(other) or '.'}, "
                              f"{other_layer}); {layer} may include {allowed_text(layer)}")
    return faults


# --- References between the objects of the units ----------------------------

# nm's one-letter kinds of a symbol that an object defines for others
# (local definitions, in lower case, serve only their own object) and of one
# that it needs from elsewhere (a weak one in lower case).
DEFINED_KINDS = set("ABCDGRSTVWiu")
UNDEFINED_KINDS = {"U", "v", "w"}

# objdump -dr -l: a source line the following instructions come from (the
# innermost one, so that code inlined from a header is that header's), and a
# relocation naming a symbol.
LINE_MARK = re.compile(r"^(\S[^:]*):\d+(?: \(discriminator \d+\))?$")
CODE_RELOCATION = re.compile(r"^\s+[0-9a-f]+: R_\S+\s+([^\s+-]+)")
# objdump -r: the section of the records that follow, and one record.
RELOCATION_SECTION = re.compile(r"^RELOCATION RECORDS FOR \[(.*)\]:$")
DATA_RELOCATION = re.compile(r"^[0-9a-f]+ R_\S+\s+([^\s+-]+)")


def object_of(entry):
    """The object file that a compile_commands.json entry writes."""
    if "output" in entry:
        out = entry["output"]
    else:
        words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        out = words[words.index("-o") + 1]
    return os.path.normpath(os.path.join(entry["directory"], out))


def unit_objects(root, compile_commands):
    """(unit, object file, compile directory) for each source below `root`
    that the tree compiles."""
    real_root = os.path.realpath(root)
    with open(compile_commands, encoding="utf-8") as f:
        entries = json.load(f)
    found = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if os.path.commonpath([source, real_root]) != real_root:
            continue
        found.append((unit_of(real_root, source), object_of(entry), entry["directory"]))
    return sorted(found)


def tool_output(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def symbols(nm, path):
    """The symbols that the object at `path` defines for others, and those it needs."""
    defined, needed = set(), set()
    for line in tool_output(nm, "-P", path).splitlines():
        words = line.split()
        if len(words) < 2:
            continue
        name, kind = words[0], words[1]
        if kind in UNDEFINED_KINDS:
            needed.add(name)
        elif kind in DEFINED_KINDS:
            defined.add(name)
    return defined, needed


def referring_files(objdump, path, directory):
    """For each symbol that the code of the object at `path` refers to, the
    source files (absolute) of the lines that refer to it; None stands for
    the object's own source (data, or code without line information)."""
    files = {}
    current = None
    for line in tool_output(objdump, "-dr", "-l", "--no-show-raw-insn", path).splitlines():
        if line.startswith("Disassembly of section"):
            current = None
        elif mark := LINE_MARK.match(line):
            current = os.path.realpath(os.path.join(directory, mark.group(1)))
        elif reloc := CODE_RELOCATION.match(line):
            files.setdefault(reloc.group(1), set()).add(current)
    section = None
    for line in tool_output(objdump, "-r", path).splitlines():
        if heading := RELOCATION_SECTION.match(line):
            section = heading.group(1)
        elif section is not None and not section.startswith((".text", ".debug", ".eh_frame")):
            if reloc := DATA_RELOCATION.match(line):
                files.setdefault(reloc.group(1), set()).add(None)
    return files


def demangled(names):
    """Each of `names` as a reader knows it (as it is without c++filt)."""
    try:
        shown = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {name: name for name in names}
    return dict(zip(names, shown)) if len(shown) == len(names) else {n: n for n in names}


def read_object(root, unit, path, directory, tools):
    """What the object of `unit` defines, and each symbol it needs with the
    units whose lines refer to it (code inlined from a header is on the
    header's lines)."""
    nm, objdump = tools
    defined, needed = symbols(nm, path)
    files = referring_files(objdump, path, directory)
    real_root = os.path.realpath(root)
    needs = {}
    for name in needed:
        referrers = set()
        for source in files.get(name, {None}):
            # A .def list's lines are expanded by a macro of the file that
            # includes it: their code is the including unit's.
            # So is the code of a header outside the tree (a template of the
            # standard library) that it instantiates.
            if (source is None or source.endswith(".def")
                    or os.path.commonpath([source, real_root]) != real_root):
                referrers.add(unit)
            else:
                referrers.add(unit_of(real_root, source))
        needs[name] = referrers
    return defined, needs


def reference_faults(root, compile_commands, family_folders, tools=("nm", "objdump")):
    """Lines naming each object that is missing and each symbol that a unit
    refers to in a layer that its layer may not use; the number of objects
    read."""
    objects = unit_objects(root, compile_commands)
    faults = []
    present = []
    for unit, path, directory in objects:
        if os.path.isfile(path):
            present.append((unit, path, directory))
        else:
            faults.append(f"{unit}: object {path} missing: build the tree first")
    with ThreadPoolExecutor() as pool:
        read = list(pool.map(lambda o: read_object(root, *o, tools), present))
    defined_in = {}  # symbol -> the units defining it
    for (unit, _, _), (defined, _) in zip(present, read):
        for name in defined:
            defined_in.setdefault(name, set()).add(unit)
    crossings = set()
    for (unit, _, _), (_, needs) in zip(present, read):
        layer = layer_of(unit, family_folders)
        if layer is None:
            continue  # its folder is named by folder_faults
        for name, referrers in needs.items():
            owners = defined_in.get(name, set())
            owner_layers = {layer_of(owner, family_folders) for owner in owners} - {None}
            # Defined outside these units (the support library, the system)
            # or in a layer this one may use.
            if not owner_layers or owner_layers & ALLOWED[layer]:
                continue
            for referrer in referrers:
                # Code inlined from a header of a layer that may use it: the
                # header's. (The optimizer moves a unit's own code among the
                # lines of what it inlines too, so a reference is the unit's
                # when either may make it.)
                referrer_layer = layer_of(referrer, family_folders)
                if referrer_layer is not None and owner_layers & ALLOWED[referrer_layer]:
                    continue
                crossings.add((unit, layer, name, tuple(sorted(owners)),
                               tuple(sorted(owner_layers)), referrer))
    shown = demangled(sorted({c[2] for c in crossings}))
    for unit, layer, name, owners, owner_layers, referrer in sorted(crossings):
        inlined = f", in code inlined from {referrer}" if referrer != unit else ""
        faults.append(f"forbidden reference: {unit} (folder {folder_of(unit) or '.'}, {layer}"
                      f"{inlined}) uses {shown[name]}, defined in {', '.join(owners)} "
                      f"({', '.join(owner_layers)}); {layer} may use {allowed_text(layer)}")
    return faults, len(objects)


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


def dot(graph, family_folders):
    lines = ["digraph lodmake_src {", "  rankdir=BT;", '  node [shape=box, fontname="sans"];']
    clusters = {}
    for unit in graph:
        clusters.setdefault(layer_of(unit, family_folders) or "no layer", []).append(unit)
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


def check_layers(root, compile_commands):
    family_folders = families(root)
    graph = edges(root, units(root))
    faults = folder_faults(root, family_folders) + layer_faults(graph, family_folders)
    object_count = 0
    if compile_commands is not None:
        tools = (os.environ.get("NM", "nm"), os.environ.get("OBJDUMP", "objdump"))
        more, object_count = reference_faults(root, compile_commands, family_folders, tools)
        faults += more
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    layers = {layer_of(unit, family_folders) for unit in graph}
    print(f"{len(graph)} units in {len(layers)} layers, every folder listed, every include "
          f"allowed" + (f", every reference of {object_count} objects allowed"
                        if compile_commands is not None else ""))
    return 0


def main(argv):
    if "--check-layers" in argv:
        rest = [a for a in argv if a != "--check-layers"]
        compile_commands = None
        if "--objects" in rest:
            at = rest.index("--objects")
            if at + 1 >= len(rest):
                print("--objects needs the path of compile_commands.json", file=sys.stderr)
                return 2
            compile_commands = rest[at + 1]
            del rest[at:at + 2]
        root = rest[0] if rest else default_root()
        return check_layers(root, compile_commands)
    check_only = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    root = rest[0] if rest else default_root()
    graph = edges(root, units(root))
    cycle = find_cycle(graph)
    if not check_only:
        print(dot(graph, families(root)))
    if cycle:
        print("include cycle: " + " -> ".join(cycle), file=sys.stderr)
        return 1
    if check_only:
        print(f"{len(graph)} units, {sum(len(e) for e in graph.values())} edges, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
