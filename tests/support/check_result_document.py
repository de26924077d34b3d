#!/usr/bin/env python3
"""Checks result documents against the published JSON Schema.

  check_result_document.py --schema S [--expect PATH=VALUE]... [--lines N] FILE...
  check_result_document.py --schema S --samples PROGRAM

--logged-devices MAINLOG also compares the devices of the file's last record
with the device lines of the last update-result section in the main log
(installed and package versions, in order), when that section lists devices.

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


def logged_devices(main_log):
    """(previous, new) versions of the last update-result section's device lines, or None."""
    with open(main_log, encoding="utf-8", errors="replace") as f:
        entries = [line.rstrip("\n") for line in f if line.strip()]
    last = None
    current = None
    for entry in entries:
        if "> Update Result <" in entry:
            current = []
        elif current is not None and entry.startswith("====="):
            last, current = current, None
        elif current is not None:
            if entry.startswith("Device: "):
                current.append([None, None])
            elif entry.startswith("Previous version: ") and current:
                current[-1][0] = entry[len("Previous version: "):]
            elif entry.startswith("New version: ") and current:
                current[-1][1] = entry[len("New version: "):]
    return [tuple(d) for d in last] if last else None


def check_devices(path, record, main_log):
    logged = logged_devices(main_log)
    if logged is None:
        return []
    recorded = [(d["installedVersion"] or None, d["packageVersion"]) for d in record["devices"]]
    if recorded != logged:
        return ["%s: devices %r, the main log says %r" % (path, recorded, logged)]
    return []


def check(validator, path, expects, lines, main_log=None):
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
    if found and main_log:
        problems += check_devices(path, found[-1], main_log)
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
    parser.add_argument("--logged-devices")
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
            problems += check(validator, path, args.expect, args.lines, args.logged_devices)
        if not problems:
            print("%d file(s) valid" % len(files))
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
