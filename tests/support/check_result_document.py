#!/usr/bin/env python3
"""Checks result documents against the published JSON Schema.

  check_result_document.py --schema S [--expect PATH=VALUE]... [--lines N] FILE...
  check_result_document.py --schema S --samples PROGRAM

A FILE ending in ".jsonl" holds one record per line (each is checked; --lines
gives their expected count); any other FILE holds one record. --expect
compares a dotted path (list items by index) of the file's last record with a
JSON value, or with a plain string when VALUE is not JSON; PATH!=VALUE asks
for any other value. --samples runs
PROGRAM with a fresh folder and checks every file it leaves there.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-8")  # strict: a record is valid UTF-8
    if path.endswith(".jsonl"):
        if text and not text.endswith("\n"):
            raise ValueError("last line has no line feed")
        return [json.loads(line) for line in text.splitlines()]
    return [json.loads(text)]


def lookup(record, dotted):
    value = record
    for part in dotted.split("."):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def check(validator, path, expects, lines):
    problems = []
    try:
        found = records(path)
    except (OSError, ValueError) as e:
        return ["%s: %s" % (path, e)]
    if lines is not None and len(found) != lines:
        problems.append("%s: %d records, expected %d" % (path, len(found), lines))
    for i, record in enumerate(found):
        for error in validator.iter_errors(record):
            where = "/".join(str(p) for p in error.absolute_path)
            problems.append("%s record %d at /%s: %s" % (path, i + 1, where, error.message))
    if found:
        for expect in expects:
            negated = "!=" in expect
            dotted, _, raw = expect.partition("!=" if negated else "=")
            try:
                wanted = json.loads(raw)
            except ValueError:
                wanted = raw
            try:
                got = lookup(found[-1], dotted)
            except (KeyError, IndexError, TypeError):
                problems.append("%s: no %s" % (path, dotted))
                continue
            if (got == wanted) if negated else (got != wanted):
                problems.append("%s: %s is %r, expected %s%r" % (path, dotted, got, "not " if negated else "", wanted))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--samples")
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--lines", type=int)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    with open(args.schema) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)

    problems = []
    with tempfile.TemporaryDirectory() as folder:
        files = list(args.files)
        if args.samples:
            subprocess.run([args.samples, folder], check=True)
            files += sorted(os.path.join(folder, name) for name in os.listdir(folder))
            if not files:
                problems.append("the sample program wrote nothing")
        for path in files:
            problems += check(validator, path, args.expect, args.lines)
        if not problems:
            print("%d file(s) valid" % len(files))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
