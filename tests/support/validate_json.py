#!/usr/bin/env python3
"""Validates loddump's --json output against its JSON Schema.

    validate_json.py SCHEMA [FILE...]

Each FILE (standard input without one) holds one or more JSON objects, one
after another, as loddump prints them for several modules. Every object
must validate; a file without any object fails. Exit status 0 when all
validate, 1 otherwise.
"""
import json
import sys

import jsonschema


def objects(text):
    decoder = json.JSONDecoder()
    at = 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            return
        value, at = decoder.raw_decode(text, at)
        yield value


def main(argv):
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    sources = argv[2:] or ["-"]
    failed = False
    for source in sources:
        if source == "-":
            text = sys.stdin.read()
        else:
            with open(source, encoding="utf-8") as f:
                text = f.read()
        try:
            found = list(objects(text))
        except json.JSONDecodeError as error:
            print(f"{source}: not JSON: {error}", file=sys.stderr)
            failed = True
            continue
        if not found:
            print(f"{source}: no JSON object", file=sys.stderr)
            failed = True
        for number, value in enumerate(found):
            for error in validator.iter_errors(value):
                path = "/".join(str(p) for p in error.absolute_path)
                print(f"{source}: object {number}: at /{path}: {error.message}", file=sys.stderr)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
