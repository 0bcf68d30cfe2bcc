#!/usr/bin/env python3
"""scripts/bench's table and exit status on fabricated benchmark output.

Each case writes every program's output into a folder, as the benchmarks
print it, changes some rows, and runs `scripts/bench --from <folder>`, which
decides them without building or running anything: the exit status (0 every
goal met, 1 one missed or the run incomplete, 3 none missed and one
inconclusive), the last line that says so, and the load average printed at
the start and the end.

    bench_script_test.py <scripts/bench>
"""

import re
import subprocess
import sys
import tempfile
from pathlib import Path


def expected_rows(script):
    """The (program, row) pairs of the script's own list."""
    text = script.read_text()
    block = re.search(r"^expected_rows=\((.*?)^\)", text, re.S | re.M).group(1)
    rows = [tuple(entry.split(" | ", 1)) for entry in re.findall(r'^\s*"(.*)"\s*$', block, re.M)]
    if len(rows) < 10:
        raise SystemExit(f"{script}: too few expected rows found ({len(rows)})")
    return rows


def good_outputs(rows):
    """Every row met: ratios with an interval, counts exact."""
    outputs = {}
    for program, row in rows:
        if "allocations" in row or "Sleep calls" in row:
            line = f"{row} | 0 | 0 | met"
        else:
            line = f"{row} | 1.05x (95% CI 1.01x-1.09x; IQR 1.02x-1.08x; 31 pairs) | <= 1.20x | met"
        outputs.setdefault(program, ["# details are skipped"]).append(line)
    return outputs


def replace_row(outputs, index, rows, line):
    program, row = rows[index]
    lines = outputs[program]
    for i, old in enumerate(lines):
        if old.startswith(row + " | "):
            lines[i] = line.format(row=row)
            return
    raise AssertionError(f"no row {row}")


def run(script, outputs):
    with tempfile.TemporaryDirectory() as folder:
        for program, lines in outputs.items():
            (Path(folder) / f"{program}.out").write_text("\r\n".join(lines) + "\r\n")
        done = subprocess.run(
            [str(script), "--from", folder], capture_output=True, text=True, timeout=60
        )
    return done.returncode, done.stdout, done.stderr


def main():
    script = Path(sys.argv[1]).resolve()
    rows = expected_rows(script)
    ratio = next(i for i, (_, row) in enumerate(rows) if "vs its floor" in row)
    growth = next(i for i, (_, row) in enumerate(rows) if "growth" in row)
    counted = next(i for i, (_, row) in enumerate(rows) if "allocations" in row)
    plain = next(i for i, (_, row) in enumerate(rows) if "2 delivery threads" in row)
    missed = "{row} | 1.31x (95% CI 1.25x-1.38x; IQR 1.28x-1.35x; 41 pairs) | <= 1.20x | missed"
    inconclusive = "{row} | 1.15x (95% CI 1.08x-1.24x; IQR 1.10x-1.21x; 41 pairs) | <= 1.20x | inconclusive"

    # (what, [(row index, line), ...], programs to drop, exit status, last line's words)
    cases = [
        ("every goal met", [], [], 0, "every goal met"),
        ("a row without a goal", [(plain, "{row} | 1.90x (95% CI 1.8x-2.0x) | - | -")], [], 0,
         "every goal met"),
        ("one ratio missed", [(ratio, missed)], [], 1, "1 missed"),
        ("one inconclusive", [(growth, inconclusive)], [], 3, "none missed, 1 inconclusive"),
        ("missed beats inconclusive", [(ratio, missed), (growth, inconclusive)], [], 1,
         "1 missed, 1 inconclusive"),
        ("a count missed", [(counted, "{row} | 0.01 | 0 | missed")], [], 1, "1 missed"),
        ("an old verdict word", [(ratio, "{row} | 1.05x | <= 1.20x | yes")], [], 1, "incomplete"),
        ("no verdict for a goal", [(ratio, "{row} | 1.05x | <= 1.20x | -")], [], 1, "incomplete"),
        ("a verdict without a goal", [(plain, "{row} | 1.05x | - | met")], [], 1, "incomplete"),
        ("a row lost", [(ratio, "something else | 1.05x | <= 1.20x | met")], [], 1, "incomplete"),
        ("a program lost", [], [rows[growth][0]], 1, "incomplete"),
    ]
    failures = []
    for what, changes, dropped, status, words in cases:
        outputs = good_outputs(rows)
        for index, line in changes:
            replace_row(outputs, index, rows, line)
        for program in dropped:
            del outputs[program]
        code, out, err = run(script, outputs)
        lines = out.strip().splitlines()
        problems = []
        if code != status:
            problems.append(f"exit {code}, not {status}")
        if not lines or not lines[-1].startswith("bench: ") or words not in lines[-1]:
            problems.append(f"last line {lines[-1] if lines else None!r} does not say {words!r}")
        elif not lines[-1].endswith(f"exit {status}"):
            problems.append(f"last line {lines[-1]!r} does not give exit {status}")
        if not (lines and lines[0].startswith("load average (start): ")):
            problems.append("no load average at the start")
        if not any(line.startswith("load average (end): ") for line in lines):
            problems.append("no load average at the end")
        for index, line in changes:
            if status == 1 and "missed" in line and rows[index][1] not in out.split("Goals missed")[-1]:
                problems.append(f"the missed row {rows[index][1]!r} is not named")
        if problems:
            failures.append(f"{what}: " + "; ".join(problems) + "\n" + out + err)
        else:
            print(f"ok: {what} (exit {code})")
    if failures:
        print("\n\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
