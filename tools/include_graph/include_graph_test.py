#!/usr/bin/env python3
"""The layer check on small planted trees: each is compiled (with $CXX, or
c++) into objects listed in a compile_commands.json, and include_graph.py
--check-layers --objects runs over it as lint.sh runs it over lodmake/src.

    tools/include_graph/include_graph_test.py
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_graph.py")
CXX = os.environ.get("CXX", "c++")

FAMILIES = 'FAMILY(Alpha, alpha, 1, 1, "Alpha", 8, 1, 4, 0)\n'

# A tree that keeps every rule. The module layer's header has an inline
# function calling into the format, which the relocations use: the format
# is the module's to use, so the reference is allowed although the code
# lands in the relocations' object.
CLEAN = {
    "families.def": FAMILIES,
    "format/records.h": "namespace lm { int format_value(); }\n",
    "format/records.cpp":
        '#include "format/records.h"\nnamespace lm { int format_value() { return 7; } }\n',
    "common/module/ops.h":
        '#include "format/records.h"\n'
        "namespace lm {\nint module_value();\n"
        "inline int module_twice() { return 2 * format_value(); }\n}\n",
    "common/module/ops.cpp":
        '#include "common/module/ops.h"\nnamespace lm { int module_value() { return 1; } }\n',
    "common/relocations/walk.h": "namespace lm { int walk(); }\n",
    "common/relocations/walk.cpp":
        '#include "common/relocations/walk.h"\n#include "common/module/ops.h"\n'
        "namespace lm { int walk() { return module_twice() + module_value(); } }\n",
    "alpha/alpha.h": "namespace lm { int alpha_value(); }\n",
    "alpha/alpha.cpp":
        '#include "alpha/alpha.h"\n#include "common/relocations/walk.h"\n'
        "namespace lm { int alpha_value() { return walk(); } }\n",
}


# A look-up by machine in the families' header, and a family's pick of
# the relocations' operations through it.
PLANTED_FAMILIES_H = """namespace fam {
struct Row { unsigned machine; };
inline constexpr Row kAll[] = {{106}, {133}};
constexpr const Row* by_machine(unsigned m) {
  for (const Row& r : kAll) {
    if (r.machine == m) return &r;
  }
  return nullptr;
}
}  // namespace fam
"""
PLANTED_PICK = """#include <cstddef>
#include "families.h"
#include "common/relocations/walk.h"
namespace lm {
namespace {
constexpr const Ops* kOps[] = {&walk_a, &walk_b};
}
const Ops& pick(unsigned m) {
  const fam::Row* r = fam::by_machine(m);
  if (r == nullptr) return walk_a;
  return *kOps[static_cast<std::size_t>(r - fam::kAll)];
}
}  // namespace lm
"""


def planted(changes):
    """The clean tree with `changes`: a path mapped to its text (None: an
    empty folder at that path; False: the file removed)."""
    tree = dict(CLEAN)
    tree.update(changes)
    return tree


# name, changes to the clean tree, objects left unbuilt, expected exit
# status, text expected in the output (standard error when it fails).
CASES = [
    ("clean tree", {}, [], 0, "every reference of 4 objects allowed"),
    ("unlisted top-level folder", {"beta/beta.cpp": "int beta() { return 0; }\n"}, [], 1,
     "folder beta has no layer"),
    ("unlisted folder inside a stage", {"common/module/extra/more.h": "int more();\n"}, [], 1,
     "folder common/module/extra has no layer"),
    ("unlisted folder without sources", {"gamma": None}, [], 1, "folder gamma has no layer"),
    ("family folder that families.def does not name",
     {"families.def": 'FAMILY(Delta, delta, 2, 2, "Delta", 8, 1, 4, 0)\n'}, [], 1,
     "folder alpha has no layer"),
    ("reference to the family layer above, without an include",
     {"common/module/ops.cpp":
          '#include "common/module/ops.h"\n'
          "namespace lm {\nint alpha_value();\n"
          "int module_value() { return alpha_value(); }\n}\n"}, [], 1,
     "forbidden reference: common/module/ops (folder common/module, module) uses "
     "lm::alpha_value(), defined in alpha/alpha (family back-end); module may use"),
    # The module's inline code refers to the format too, which is allowed:
    # the table's own reference is not.
    ("reference from a table of the unit's own",
     {"common/relocations/walk.cpp":
          '#include "common/relocations/walk.h"\n#include "common/module/ops.h"\n'
          "namespace lm {\nint (*table[])() = {format_value};\n"
          "int walk() { return module_twice(); }\n}\n"}, [], 1,
     "forbidden reference: common/relocations/walk (folder common/relocations, relocations) "
     "uses lm::format_value(), defined in format/records (format)"),
    ("reference to the format from the relocations' own code",
     {"common/relocations/walk.cpp":
          '#include "common/relocations/walk.h"\n'
          "namespace lm {\nint format_value();\nint walk() { return format_value(); }\n}\n"}, [],
     1, "forbidden reference: common/relocations/walk (folder common/relocations, relocations) "
     "uses lm::format_value(), defined in format/records (format)"),
    ("forbidden include",
     {"common/relocations/walk.cpp":
          '#include "common/relocations/walk.h"\n#include "format/records.h"\n'
          "namespace lm { int walk() { return 0; } }\n"}, [], 1,
     "forbidden include: common/relocations/walk (folder common/relocations, relocations) -> "
     "format/records (folder format, format)"),
    ("object not built", {}, ["alpha/alpha.cpp"], 1, "alpha/alpha: object"),
    # The optimizer places the family's own reference to the relocations
    # among the lines of the families' look-up that it inlines (the
    # families may use no other layer): the family may make it.
    ("own reference among the lines of an inlined header",
     {"families.h": PLANTED_FAMILIES_H,
      "common/relocations/walk.h":
          "namespace lm {\nstruct Ops { int a; int b; };\n"
          "extern const Ops walk_a;\nextern const Ops walk_b;\n}\n",
      "common/relocations/walk.cpp":
          '#include "common/relocations/walk.h"\n'
          "namespace lm {\nconst Ops walk_a{1, 2};\nconst Ops walk_b{3, 4};\n}\n",
      "alpha/alpha.cpp": PLANTED_PICK}, [], 0, "every reference of 4 objects allowed"),
]


def build(root, build_dir, tree, unbuilt):
    """Writes `tree` under root, compiles its sources into build_dir and
    writes the compile_commands.json of the build."""
    for path, text in tree.items():
        full = os.path.join(root, path)
        if text is None:
            os.makedirs(full, exist_ok=True)
            continue
        if text is False:
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    entries = []
    for path in sorted(p for p, t in tree.items() if p.endswith(".cpp") and t):
        source = os.path.join(root, path)
        # Relative to the build directory, as CMake writes it.
        out = os.path.join("obj", path + ".o")
        os.makedirs(os.path.join(build_dir, os.path.dirname(out)), exist_ok=True)
        command = [CXX, "-std=c++20", "-O2", "-g", "-I", root, "-o", out, "-c", source]
        entries.append({"directory": build_dir, "command": shlex.join(command), "file": source,
                        "built": path not in unbuilt, "words": command})

    def compile_one(entry):
        if entry["built"]:
            subprocess.run(entry["words"], cwd=build_dir, check=True)

    with ThreadPoolExecutor() as pool:
        list(pool.map(compile_one, entries))
    commands = os.path.join(build_dir, "compile_commands.json")
    with open(commands, "w", encoding="utf-8") as f:
        json.dump([{k: e[k] for k in ("directory", "command", "file")} for e in entries], f)
    return commands


class PlantedTreeTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, unbuilt, status, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                root = os.path.join(scratch, "src")
                build_dir = os.path.join(scratch, "build")
                os.makedirs(build_dir)
                commands = build(root, build_dir, planted(changes), unbuilt)
                run = subprocess.run(
                    [sys.executable, SCRIPT, "--check-layers", "--objects", commands, root],
                    capture_output=True, text=True, check=False)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(expected, run.stderr if status else run.stdout)
                if status:
                    # Every fault is named on a line of its own; none is on
                    # the standard output.
                    self.assertEqual(run.stdout, "")

    def test_a_clean_tree_without_objects_checks_folders_and_includes_only(self):
        with tempfile.TemporaryDirectory() as scratch:
            root = os.path.join(scratch, "src")
            build(root, os.path.join(scratch, "build"), CLEAN, list(CLEAN))
            run = subprocess.run([sys.executable, SCRIPT, "--check-layers", root],
                                 capture_output=True, text=True, check=False)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout,
                             "5 units in 5 layers, every folder listed, every include allowed\n")


if __name__ == "__main__":
    unittest.main()
