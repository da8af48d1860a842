"""Paired steps-per-second of two builds of the module, for ratios on a noisy machine.

    /usr/bin/python3 bench/env_pair.py BASE_DIR NEW_DIR [--only NAME ...] [--ticks N]
                                       [--segment N]

Each build runs in a child process of its own (BASE_DIR and NEW_DIR are what PYTHONPATH would
name for it) and plays the same game as env_bench.py. The children take turns: one runs a
segment of --segment steps while the other waits, then the other runs the same segment of its
own game, so both see the same stretch of the game and nearly the same state of the machine.
Printed per benchmark: each build's steps per second over all segments and the median of the
per-segment ratios (new over base), which a burst of load on the machine hardly moves.
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import env_bench
make, step = env_bench.BENCHES[sys.argv[2]][1:]
obj = make()
t = 0
print("ready", flush=True)
for line in sys.stdin:
    n = int(line)
    t0 = time.perf_counter()
    for _ in range(n):
        step(obj, t)
        t += 1
    print(time.perf_counter() - t0, flush=True)
"""


def child(build_dir, key):
    env = dict(os.environ, PYTHONPATH=build_dir)
    proc = subprocess.Popen([sys.executable, "-c", CHILD, HERE, key], env=env, text=True,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if proc.stdout.readline().strip() != "ready":
        raise SystemExit(f"{build_dir}: the child did not start")
    return proc


def segment(proc, n):
    proc.stdin.write(f"{n}\n")
    proc.stdin.flush()
    return float(proc.stdout.readline())


def main():
    sys.path.insert(0, HERE)
    import env_bench

    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("base")
    p.add_argument("new")
    p.add_argument("--only", nargs="+", choices=sorted(env_bench.BENCHES),
                   default=list(env_bench.BENCHES))
    p.add_argument("--ticks", type=int, default=env_bench.TICKS)
    p.add_argument("--segment", type=int, default=100)
    args = p.parse_args()
    for key in args.only:
        base, new = child(args.base, key), child(args.new, key)
        times = {"base": [], "new": []}
        done = 0
        while done < args.ticks:
            n = min(args.segment, args.ticks - done)
            times["base"].append(segment(base, n))
            times["new"].append(segment(new, n))
            done += n
        for proc in (base, new):
            proc.stdin.close()
            proc.wait()
        ratio = statistics.median(b / w for b, w in zip(times["base"], times["new"]))
        rate = {k: args.ticks / sum(v) for k, v in times.items()}
        print(f"{env_bench.BENCHES[key][0]:44s} base {rate['base']:8.0f}  new {rate['new']:8.0f}"
              f" steps/s  median segment ratio {ratio:.2f}")


if __name__ == "__main__":
    main()
