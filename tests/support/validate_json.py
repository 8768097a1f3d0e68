#!/usr/bin/env python3
"""Validates loddump's --json output against its JSON Schema.

    validate_json.py SCHEMA FILE...

Each FILE holds the standard output of one loddump --json run: it must be
one JSON document (json.load, which refuses anything after it) that
validates. Exit status 0 when all do, 1 otherwise.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print("usage: validate_json.py SCHEMA FILE...", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = False
    for source in argv[2:]:
        with open(source, encoding="utf-8") as f:
            try:
                document = json.load(f)
            except json.JSONDecodeError as error:
                print(f"{source}: not one JSON document: {error}", file=sys.stderr)
                failed = True
                continue
        for error in validator.iter_errors(document):
            path = "/".join(str(p) for p in error.absolute_path)
            print(f"{source}: at /{path}: {error.message}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
