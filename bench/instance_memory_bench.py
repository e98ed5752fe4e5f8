#!/usr/bin/env python3
"""Real peak memory of `vorn run` on instances of several shapes against the
host's memory estimate.

    bench/instance_memory_bench.py build [FOLDER]

Writes the instances into FOLDER (default: a temporary folder), runs each once
(at most 6 s of solving; the module builds its records first) and prints, per
instance, the estimate, the summed peak resident sizes (VmHWM) of the host
process and the call's child, less those of a run on a small instance, and their ratio.
The estimate's constants are read from vorn-host/src/host/instance_size.cpp.
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def constants():
    text = open(os.path.join(ROOT, "vorn-host/src/host/instance_size.cpp")).read()
    return {name: int(re.search(rf"bytes_per_{name} = (\d+);", text).group(1)) for name in ("variable", "clause", "literal")}


def estimate(shape):
    c = constants()
    variables, clauses, literals = shape
    return variables * c["variable"] + clauses * c["clause"] + literals * c["literal"]


def pigeonhole():
    sits = lambda pigeon, hole: pigeon * 11 + hole + 1
    yield from ([sits(pigeon, hole) for hole in range(11)] for pigeon in range(12))
    yield from ([-sits(a, hole), -sits(b, hole)] for hole in range(11) for a in range(12) for b in range(a + 1, 12))


def random_clauses(variables, count, length, rng):
    return ([rng.choice((-1, 1)) * rng.randint(1, variables) for _ in range(length)] for _ in range(count))


# name: (variables, clause generator, clause count, literal count)
def shapes(rng):
    return {
        # Small, and more search than the module finishes before its timeout: both processes are sampled.
        "12 pigeons in 11 holes": (132, pigeonhole, 12 + 11 * 66),
        "2M unit clauses, 2M variables": (2000000, lambda: ([i] for i in range(1, 2000001)), 2000000),
        "2M copies of one unit clause": (1, lambda: ([1] for _ in range(2000000)), 2000000),
        "2M binary clauses, 1000 variables": (1000, lambda: random_clauses(1000, 2000000, 2, rng), 2000000),
        "3M 3-clauses, 1M variables": (1000000, lambda: random_clauses(1000000, 3000000, 3, rng), 3000000),
        "1000 clauses of 5000 literals": (10000, lambda: random_clauses(10000, 1000, 5000, rng), 1000),
        "3 clauses of 2M literals": (1000000, lambda: ([v * s for s in (1, -1) for v in range(1, 1000001)] for _ in range(3)), 3),
        "20M variables, one clause": (20000000, lambda: [[1, 2]], 1),
    }


def write_instance(path, variables, clauses, count):
    literals = 0
    with open(path, "w") as out:
        out.write(f"p cnf {variables} {count}\n")
        for clause in clauses:
            literals += len(clause)
            out.write(" ".join(map(str, clause)) + " 0\n")
    return literals


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except OSError:
            pass
    return found


def high_water_mark(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def peak_of_run(command):
    """Summed VmHWM of the process and its children, sampled until it ends."""
    peaks = {}
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while process.poll() is None:
        for pid in [process.pid] + children(process.pid):
            peaks[pid] = max(peaks.get(pid, 0), high_water_mark(pid))
        time.sleep(0.002)
    return sum(peaks.values())


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    folder = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="vorn-memory-")
    vorn = os.path.join(build, "bin", "vorn")
    rng = random.Random(1)
    baseline = None
    print(f"{'instance':36} {'estimate MB':>12} {'peak MB':>10} {'peak/estimate':>14}")
    for name, (variables, clauses, count) in shapes(rng).items():
        path = os.path.join(folder, re.sub(r"\W+", "_", name) + ".cnf")
        literals = write_instance(path, variables, clauses(), count)
        peak = peak_of_run([vorn, "run", "--cnf", path, "--timeout", "0.3" if baseline is None else "6"])
        os.remove(path)
        if baseline is None:
            baseline = peak
            print(f"{name:36} {'':>12} {peak / 1e6:10.1f}   (subtracted from the others)")
            continue
        report(name, estimate((variables, count, literals)), peak - baseline)
    # Generated instances: 3-SAT at the threshold, ratio 4.267, as vorn generate writes and vorn run reads them.
    for variables in (300000, 1000000):
        track = f"num_variables={variables},clauses_to_variables_ratio=4267"
        clauses = variables * 4267 // 1000
        seed = "11" * 32
        peak = peak_of_run([vorn, "run", "--seed", seed, "--track", track, "--timeout", "6"])
        report(f"generated, {variables} variables", estimate((variables, clauses, 3 * clauses)), peak - baseline)
        path = os.path.join(folder, "generated.cnf")
        subprocess.run([vorn, "generate", "--seed", seed, "--track", track, "--format", "dimacs", "--output", path], check=True)
        peak = peak_of_run([vorn, "run", "--cnf", path, "--timeout", "6"])
        os.remove(path)
        report(f"the same, read from its file", estimate((variables, clauses, 3 * clauses)), peak - baseline)


def report(name, bound, peak):
    print(f"{name:36} {bound / 1e6:12.1f} {peak / 1e6:10.1f} {peak / bound:14.2f}")


if __name__ == "__main__":
    main()
