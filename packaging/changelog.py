#!/usr/bin/env python3
"""Makes the Debian changelog from CHANGELOG.md.

    changelog.py CHANGELOG.md VERSION OUTPUT

CHANGELOG.md is in the Keep a Changelog form: an "## [Unreleased]" section
(optional, first), then one "## [VERSION] - YYYY-MM-DD" section per
release, newest first, its "- " items under "### KIND" headings (Added,
Changed, Deprecated, Removed, Fixed, Security); a release may open with a
line of text before its first heading. Each release becomes one Debian
entry: its items become "  * " items (markdown backticks dropped, lines
wrapped at 78), followed by the maintainer line with the date in RFC 5322
form. The unreleased changes are not part of any package. The newest
release must be VERSION, the project's version, so that the package never
ships a changelog that names another release.
"""
import datetime
import re
import sys
import textwrap

MAINTAINER = "lodmake developers <dev@lodmake.invalid>"
UNRELEASED = "## [Unreleased]"
RELEASE = re.compile(r"^## \[(\d+(?:\.\d+)*)\] - (\d{4}-\d{2}-\d{2})$")
KINDS = ("Added", "Changed", "Deprecated", "Removed", "Fixed", "Security")


def sections(text):
    """Yields (version, date, [item text]) per section; version None for the
    unreleased changes."""
    current = None
    kind = None
    in_item = False
    for number, line in enumerate(text.splitlines(), 1):
        line = line.rstrip()
        where = f"line {number}"
        if line.startswith("## "):
            if current:
                yield current
            kind, in_item = None, False
            release = RELEASE.match(line)
            if line == UNRELEASED:
                current = (None, None, [])
            elif release:
                datetime.date.fromisoformat(release.group(2))
                current = (release.group(1), release.group(2), [])
            else:
                raise ValueError(f"{where}: a section heading is '{UNRELEASED}' or "
                                 f"'## [VERSION] - YYYY-MM-DD': {line}")
        elif current is None:
            continue
        elif line.startswith("### "):
            kind, in_item = line[4:], False
            if kind not in KINDS:
                raise ValueError(f"{where}: '{kind}' is none of {', '.join(KINDS)}")
        elif line.startswith("- "):
            if kind is None:
                raise ValueError(f"{where}: an item before the section's first '### ' heading")
            current[2].append(line[2:].strip())
            in_item = True
        elif line.startswith("  ") and in_item:
            current[2][-1] += " " + line.strip()
        elif not line:
            in_item = False
        elif kind is None:
            continue  # a line about the release before its first heading
        else:
            raise ValueError(f"{where}: a line outside an item: {line}")
    if current:
        yield current


def releases(text):
    """(version, date, items) of every release, newest first; checks the order."""
    out = []
    for index, (version, date, items) in enumerate(sections(text)):
        if version is None:
            if index != 0:
                raise ValueError(f"'{UNRELEASED}' comes after a release")
            continue
        if not items:
            raise ValueError(f"release {version} lists no change")
        out.append((version, date, items))
    return out


def debian(entries):
    out = []
    for version, date, items in entries:
        day = datetime.date.fromisoformat(date)
        stamp = datetime.datetime(day.year, day.month, day.day, tzinfo=datetime.timezone.utc)
        out.append(f"lodmake ({version}) unstable; urgency=medium\n\n")
        for item in items:
            plain = item.replace("`", "")
            out.append(textwrap.fill(plain, width=78, initial_indent="  * ",
                                     subsequent_indent="    ", break_on_hyphens=False) + "\n")
        out.append(f"\n -- {MAINTAINER}  {stamp.strftime('%a, %d %b %Y %H:%M:%S +0000')}\n\n")
    return "".join(out).rstrip("\n") + "\n"


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: changelog.py CHANGELOG.md VERSION OUTPUT")
    source, version, output = argv[1:]
    with open(source, encoding="utf-8") as f:
        try:
            entries = releases(f.read())
        except ValueError as e:
            sys.exit(f"{source}: {e}")
    if not entries:
        sys.exit(f"{source}: no release section")
    if entries[0][0] != version:
        sys.exit(f"{source}: the newest release is {entries[0][0]}, the project is {version}")
    text = debian(entries)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
