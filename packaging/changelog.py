#!/usr/bin/env python3
"""Makes the Debian changelog from CHANGELOG.md.

    changelog.py CHANGELOG.md VERSION OUTPUT

Each "## VERSION (DATE)" section becomes one Debian entry: its "- " items
become "  * " items (markdown backticks dropped, lines wrapped at 78),
followed by the maintainer line with DATE, which is written in RFC 5322
form. The newest section must be VERSION, the project's version, so that
the package never ships a changelog that names another release.
"""
import re
import sys
import textwrap

MAINTAINER = "lodmake developers <dev@lodmake.invalid>"
HEADING = re.compile(r"^## (\S+) \((.+)\)\s*$")


def releases(text):
    """Yields (version, date, [item text]) per release section, in order."""
    current = None
    for line in text.splitlines():
        heading = HEADING.match(line)
        if heading:
            if current:
                yield current
            current = (heading.group(1), heading.group(2), [])
        elif line.startswith("## "):
            raise ValueError(f"release heading not of the form '## VERSION (DATE)': {line}")
        elif current is None:
            continue
        elif line.startswith("- "):
            current[2].append(line[2:].strip())
        elif line.startswith("  ") and current[2]:
            current[2][-1] += " " + line.strip()
        elif line.strip():
            raise ValueError(f"line outside an item in release {current[0]}: {line}")
    if current:
        yield current


def debian(entries):
    out = []
    for version, date, items in entries:
        if not items:
            raise ValueError(f"release {version} lists no change")
        out.append(f"lodmake ({version}) unstable; urgency=medium\n\n")
        for item in items:
            plain = item.replace("`", "")
            out.append(textwrap.fill(plain, width=78, initial_indent="  * ",
                                     subsequent_indent="    ", break_on_hyphens=False) + "\n")
        out.append(f"\n -- {MAINTAINER}  {date}\n\n")
    return "".join(out).rstrip("\n") + "\n"


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: changelog.py CHANGELOG.md VERSION OUTPUT")
    source, version, output = argv[1:]
    with open(source, encoding="utf-8") as f:
        entries = list(releases(f.read()))
    if not entries:
        sys.exit(f"{source}: no release section")
    if entries[0][0] != version:
        sys.exit(f"{source}: the newest release is {entries[0][0]}, the project is {version}")
    text = debian(entries)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
