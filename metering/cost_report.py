#!/usr/bin/env python3
"""Distribution of the fuel increments in a metered target, after optimisation.

Recompiles every metered source of the target (as recorded in the build's
compile_commands.json) with the plugin's increment log switched on, and
summarises what the code adds to the fuel accumulator at one time.

    metering/cost_report.py build [dpll_backtracking]
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile


def metered_commands(build_dir, target):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    marker = "CMakeFiles/{}.dir/".format(target)
    for entry in entries:
        args = entry.get("arguments") or shlex.split(entry["command"])
        if any(a.startswith("-fpass-plugin=") for a in args) and marker in entry.get("output", " ".join(args)):
            yield entry["directory"], args


def with_log(args, log):
    plugin = next(a.split("=", 1)[1] for a in args if a.startswith("-fpass-plugin="))
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        out.append(a)
    # -load registers the plugin's options before clang reads -mllvm.
    return out + ["-Xclang", "-load", "-Xclang", plugin, "-mllvm", "-vorn-metering-cost-log=" + log, "-o", os.devnull]


def read_increments(log):
    # Inline functions appear in every unit that uses them; the linker keeps one.
    per_function = {}
    with open(log) as f:
        for line in f:
            name, *amounts = line.split()
            per_function.setdefault(name, [int(a) for a in amounts])
    return [a for amounts in per_function.values() for a in amounts], len(per_function)


def share(values, predicate):
    return 100.0 * sum(1 for v in values if predicate(v)) / len(values)


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else "build"
    target = sys.argv[2] if len(sys.argv) > 2 else "dpll_backtracking"
    commands = list(metered_commands(build_dir, target))
    if not commands:
        sys.exit("Error: no metered sources of '{}' in {}/compile_commands.json; build it first".format(target, build_dir))
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "increments.log")
        for directory, args in commands:
            subprocess.run(with_log(args, log), cwd=directory, check=True)
        values, functions = read_increments(log)
    if not values:
        sys.exit("Error: the log is empty; is the plugin loaded?")
    values.sort()
    print("{}: {} increments in {} metered functions ({} units)".format(target, len(values), functions, len(commands)))
    print("  1 to 3:   {:5.1f} %   (reference about 60 %)".format(share(values, lambda v: 1 <= v <= 3)))
    print("  up to 11: {:5.1f} %   (reference about 95 %)".format(share(values, lambda v: v <= 11)))
    print("  largest:  {:5d}     (reference 947)".format(values[-1]))
    print("  median:   {:5d}".format(values[len(values) // 2]))


if __name__ == "__main__":
    main()
