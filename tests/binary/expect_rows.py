#!/usr/bin/env python3
"""Runs a checker of rows (scripts/check-binary, scripts/check-import-library)
on one file and checks its verdict against what the caller expects: exactly
the named rows fail (with no names, every row passes), the rule set that
the file's name selects has a row for each of its rules, in order, and the
exit code says the same (1 when a row fails, 0 when none does).

    expect_rows.py --check-binary <script> --rules <set> [--fails a,b]
                   [--compile-commands <json>] [--checker-arg <arg>]... <file>

--checker-arg: passed on to the checker before the file, each as it is
(--checker-arg=--dll=<file> for check-import-library).
"""

import argparse
import re
import subprocess
import sys

ROW = re.compile(r"^  (\S+)\s+(PASS|FAIL)  ")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check-binary", required=True)
    parser.add_argument("--rules", required=True, help="the set the file's name selects")
    parser.add_argument("--fails", default="", help="the rows that must fail, comma-separated")
    parser.add_argument("--compile-commands", help="passed on to check-binary")
    parser.add_argument("--checker-arg", action="append", default=[],
                        help="passed on to the checker before the file")
    parser.add_argument("file")
    args = parser.parse_args()

    rules = subprocess.run([sys.executable, args.check_binary, "--list-rules", args.rules],
                           capture_output=True, text=True, check=True).stdout.split()
    expected = [name for name in args.fails.split(",") if name]
    unknown = [name for name in expected if name not in rules]
    if unknown:
        print(f"no such rule in the {args.rules} set: {', '.join(unknown)}")
        return 1

    record = ["--compile-commands", args.compile_commands] if args.compile_commands else []
    run = subprocess.run([sys.executable, args.check_binary, *record, *args.checker_arg,
                          args.file],
                         capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    sys.stdout.write(run.stderr)
    lines = run.stdout.splitlines()
    rows = [match.groups() for match in map(ROW.match, lines) if match]

    problems = []
    if not lines or lines[0] != f"{args.file} ({args.rules} rules)":
        problems.append(f"the file was not checked with the {args.rules} rules")
    if [name for name, _ in rows] != rules:
        problems.append(f"rows {[name for name, _ in rows]}, not one per rule {rules}")
    failed = [name for name, result in rows if result == "FAIL"]
    if sorted(failed) != sorted(expected):
        problems.append(f"failing rows {failed or 'none'}, expected {expected or 'none'}")
    status = 1 if expected else 0
    if run.returncode != status:
        problems.append(f"exit code {run.returncode}, expected {status}")
    for problem in problems:
        print(f"UNEXPECTED: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
