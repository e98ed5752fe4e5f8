#!/usr/bin/env python3
"""Runs metered_figures for two builds of the same sources and build seed and
compares them path by path: fuel, signature fold and memory counters must be
the same on both architectures.

  compare_figures.py NAME_A BUILD_A NAME_B BUILD_B [EMULATOR...]

Each BUILD is a build directory with bin/metered_figures; the second one's
program runs under EMULATOR (the words of the command) when one is given.
"""
import subprocess
import sys


def figures(command, build):
    result = subprocess.run(command + [build + "/bin/metered_figures", build],
                            capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command + [build + '/bin/metered_figures'])} failed "
                 f"with status {result.returncode}:\n{result.stderr}")
    paths = {}
    for line in result.stdout.splitlines():
        path, separator, values = line.partition(": ")
        if not separator:
            continue  # what the module itself prints (help)
        paths[path] = values
    return paths


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    name_a, build_a, name_b, build_b = sys.argv[1:5]
    emulator = sys.argv[5:]
    a = figures([], build_a)
    b = figures(emulator, build_b)
    differing = 0
    for path in sorted(set(a) | set(b), key=lambda p: list(a).index(p) if p in a else len(a)):
        same = a.get(path) == b.get(path)
        differing += not same
        print(f"{'  ' if same else '!='} {path}")
        print(f"     {name_a:8} {a.get(path, '(missing)')}")
        if not same:
            print(f"     {name_b:8} {b.get(path, '(missing)')}")
    if differing:
        print(f"{differing} of {len(set(a) | set(b))} paths differ between {name_a} and {name_b}")
        return 1
    print(f"all {len(a)} paths draw the same on {name_a} and {name_b}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
