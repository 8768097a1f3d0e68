#!/usr/bin/env python3
"""Fails when a test of the build tree has no TIMEOUT, naming each.

    check_timeouts.py CTEST BUILD_DIR

Asks ctest for every test of BUILD_DIR as JSON (--show-only=json-v1), the
cases of the GoogleTest programs included, and looks for the TIMEOUT
property of each.
"""
import json
import subprocess
import sys


def untimed(listing):
    """The names of the tests in a json-v1 listing that have no TIMEOUT."""
    names = []
    for test in listing.get("tests", []):
        timeouts = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
        if not timeouts or not all(float(t) > 0 for t in timeouts):
            names.append(test["name"])
    return names


def main(argv):
    ctest, build = argv
    shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True)
    listing = json.loads(shown.stdout)
    missing = untimed(listing)
    for name in missing:
        print(f"{name}: no TIMEOUT", file=sys.stderr)
    if missing:
        return 1
    count = len(listing.get("tests", []))
    if count == 0:
        print("no tests listed", file=sys.stderr)
        return 1
    print(f"{count} tests, each with a TIMEOUT")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
