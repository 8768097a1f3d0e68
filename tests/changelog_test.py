#!/usr/bin/env python3
"""The Debian changelog made from CHANGELOG.md (packaging/changelog.py):
what it writes for a changelog in the Keep a Changelog form, and the
changelogs it refuses.

    changelog_test.py CHANGELOG_PY
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

GOOD = """# Changelog

Text about the file, `## [x]` inside it is no heading.

## [Unreleased]

### Added

- Not released yet: in no package.

## [2.1.0.0] - 2026-03-04

The second release.

### Added

- A new `option`, described
  over two lines.

### Fixed

- A fault.

## [2.0.0.0] - 2025-12-31

### Added

- The first release.
"""

GOOD_DEBIAN = """lodmake (2.1.0.0) unstable; urgency=medium

  * A new option, described over two lines.
  * A fault.

 -- lodmake developers <dev@lodmake.invalid>  Wed, 04 Mar 2026 00:00:00 +0000

lodmake (2.0.0.0) unstable; urgency=medium

  * The first release.

 -- lodmake developers <dev@lodmake.invalid>  Wed, 31 Dec 2025 00:00:00 +0000
"""


def run(text, version):
    """(status, standard error, output file's text or None)."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "CHANGELOG.md")
        output = os.path.join(tmp, "changelog")
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, source, version, output],
                              capture_output=True, text=True, check=False)
        written = None
        if os.path.exists(output):
            with open(output, encoding="utf-8") as f:
                written = f.read()
        return done.returncode, done.stderr, written


class ChangelogTest(unittest.TestCase):
    def test_releases_become_entries_and_unreleased_stays_out(self):
        status, err, written = run(GOOD, "2.1.0.0")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(written, GOOD_DEBIAN)

    def test_refusals(self):
        # (what is wrong, changelog text, version, words of the message)
        cases = [
            ("newest release is not the project's", GOOD, "2.0.0.0",
             "the newest release is 2.1.0.0, the project is 2.0.0.0"),
            ("heading of the old form", "## 2.0 (Tue, 15 Dec 2026 15:00:00 +0000)\n\n- x\n", "2.0",
             "a section heading is"),
            ("date not a date", "## [2.0] - 2026-13-40\n\n### Added\n\n- x\n", "2.0", "month"),
            ("kind that is none of the six", "## [2.0] - 2026-01-01\n\n### New\n\n- x\n", "2.0",
             "'New' is none of"),
            ("item before a kind", "## [2.0] - 2026-01-01\n\n- x\n", "2.0",
             "an item before the section's first '### ' heading"),
            ("release without items", "## [2.1] - 2026-02-01\n\n### Added\n\n"
             "## [2.0] - 2026-01-01\n\n### Added\n\n- x\n", "2.1", "release 2.1 lists no change"),
            ("text between items", "## [2.0] - 2026-01-01\n\n### Added\n\n- x\n\nstray\n", "2.0",
             "a line outside an item: stray"),
            ("unreleased after a release", "## [2.0] - 2026-01-01\n\n### Added\n\n- x\n\n"
             "## [Unreleased]\n\n### Added\n\n- y\n", "2.0", "comes after a release"),
            ("no release at all", "## [Unreleased]\n\n### Added\n\n- y\n", "2.0", "no release section"),
        ]
        for name, text, version, words in cases:
            with self.subTest(name):
                status, err, written = run(text, version)
                self.assertNotEqual(status, 0)
                self.assertIn(words, err)
                self.assertIsNone(written)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
