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
import sys

import turns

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
    print(n, time.perf_counter() - t0, flush=True)
"""


def child(build_dir, key):
    env = dict(os.environ, PYTHONPATH=build_dir)
    return turns.start([sys.executable, "-c", CHILD, HERE, key], env)


def main():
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
            times["base"].append(turns.segment(base, n)[1])
            times["new"].append(turns.segment(new, n)[1])
            done += n
        turns.stop(base)
        turns.stop(new)
        ratio = statistics.median(b / w for b, w in zip(times["base"], times["new"]))
        rate = {k: args.ticks / sum(v) for k, v in times.items()}
        print(f"{env_bench.BENCHES[key][0]:44s} base {rate['base']:8.0f}  new {rate['new']:8.0f}"
              f" steps/s  median segment ratio {ratio:.2f}")


if __name__ == "__main__":
    main()
