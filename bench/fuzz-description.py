#!/usr/bin/env python3
"""Mutates a machine description at random and boots each mutant.

    bench/fuzz-description.py [--build DIR] [--machine FILE] [--runs N] [--seed S] [--keep DIR]

Starts from FILE (default: the built-in machine, from `krosim --print-machine`)
and changes one to three places per run: a value replaced by another type,
a number pushed out of range, text with trailing junk or a NUL, a key dropped,
an array element repeated, deep nesting under an "x-" key. Each mutant runs
as `krosim boot` (the sanitizer build, build-asan, by default). A run is a
finding when krosim

  - dies from a signal or a sanitizer report,
  - exits 2 without naming the description and a JSON path
    ("krosim: m.json: /..."), or with more than one line,
  - prints a raw library message ("[json.exception"),
  - or runs past the time limit.

Findings are kept under --keep (default: bench-findings/) as
<n>-m.json and <n>-stderr.txt; each becomes a row of the bad-description
table in tests/Safety/DescriptionTest.cpp once mended. Exit code 1 when
there were findings.
"""
import argparse
import copy
import json
import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

VALUES = [0, 1, -1, 255, 256, 65536, 70000, 2**32, 2**64 - 1, 2**63, 1.5, "", "_", "0x", "0xFFFFFFFFFFFFFFFFF",
          "12abc", " 7", "-3", "00:08.0garbage", "300:00:00:00:00:00", "zz", "a\u0000b", None, True, False, [], {},
          [1, 2, 3], {"x": 1}, "0x80000000", "0x40000000", "0x0"]


def places(node, path=()):
    """Every (path, value) of the document."""
    yield path, node
    if isinstance(node, dict):
        for k, v in node.items():
            yield from places(v, path + (k,))
    elif isinstance(node, list):
        for i, v in enumerate(node):
            yield from places(v, path + (i,))


def parent_of(doc, path):
    node = doc
    for p in path[:-1]:
        node = node[p]
    return node


def mutate(doc, rng):
    doc = copy.deepcopy(doc)
    for _ in range(rng.randint(1, 3)):
        all_places = [p for p, _ in places(doc) if p]
        if not all_places:
            break
        path = rng.choice(all_places)
        parent, key = parent_of(doc, path), path[-1]
        action = rng.random()
        if action < 0.6:
            parent[key] = copy.deepcopy(rng.choice(VALUES))
        elif action < 0.75 and isinstance(parent, dict):
            del parent[key]
        elif action < 0.85 and isinstance(parent, list):
            parent.append(copy.deepcopy(parent[key]))
        elif action < 0.95 and isinstance(parent[key], (int, float)) and not isinstance(parent[key], bool):
            parent[key] = parent[key] * rng.choice([2, 16, 2**16, 2**32]) + rng.choice([0, 1, -1])
        else:
            deep = 1
            for _ in range(rng.choice([100, 600, 5000])):
                deep = {"a": deep}
            doc["x-deep"] = deep
    return doc


def check(result, timed_out):
    if timed_out:
        return "time limit"
    err = result.stderr.decode(errors="replace")
    if result.returncode < 0:
        return "signal %d" % -result.returncode
    if "Sanitizer" in err or "runtime error:" in err:
        return "sanitizer report"
    if "[json.exception" in err:
        return "raw library message"
    if result.returncode == 2:
        lines = [l for l in err.splitlines() if l]
        if len(lines) != 1 or not lines[0].startswith("krosim: m.json: /"):
            return "exit 2 without one line naming a JSON path"
    elif result.returncode not in (0, 1):
        return "exit %d" % result.returncode
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-asan"))
    ap.add_argument("--machine")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--keep", default="bench-findings")
    args = ap.parse_args()
    krosim = os.path.join(args.build, "bin", "krosim")
    if args.machine:
        with open(args.machine) as f:
            base = json.load(f)
    else:
        out = subprocess.run([krosim, "--print-machine"], capture_output=True)
        if out.returncode != 0:
            sys.exit("fuzz: give --machine FILE (this krosim cannot print its built-in machine)")
        base = json.loads(out.stdout)
    rng = random.Random(args.seed)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    findings = 0
    with tempfile.TemporaryDirectory() as work:
        for n in range(args.runs):
            mutant = mutate(base, rng)
            text = json.dumps(mutant)
            with open(os.path.join(work, "m.json"), "w") as f:
                f.write(text)
            timed_out = False
            try:
                result = subprocess.run([krosim, "boot", "--machine", "m.json", "--out", "o"], cwd=work,
                                        capture_output=True, timeout=args.timeout, env=env)
            except subprocess.TimeoutExpired:
                timed_out, result = True, None
            problem = check(result, timed_out)
            if problem:
                findings += 1
                os.makedirs(args.keep, exist_ok=True)
                with open(os.path.join(args.keep, "%d-m.json" % n), "w") as f:
                    f.write(text)
                with open(os.path.join(args.keep, "%d-stderr.txt" % n), "wb") as f:
                    f.write(result.stderr if result else b"")
                print("run %d: %s" % (n, problem), flush=True)
    print("%d runs, %d findings" % (args.runs, findings))
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
