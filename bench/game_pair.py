"""Paired ticks per second of two builds of whole AI-against-AI games, for ratios on a noisy machine.

    /usr/bin/python3 bench/game_pair.py BASE_BIN NEW_BIN SEATS SEED [SEED ...] [--segment N]

BASE_BIN and NEW_BIN are two builds of kestavor_game_segments (bench/pair/game_segments.cpp).
For each seed both play the same game, taking turns: one plays a segment of --segment ticks
while the other waits, then the other plays the same ticks of its own game, so both see the same
stretch of the game and nearly the same state of the machine. Builds whose games are the same
bit for bit end on the same tick; a difference is reported. Printed: each build's ticks per
second over all games and the median of the per-segment ratios (new over base).
"""

import argparse
import statistics
import sys

import turns


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("base")
    p.add_argument("new")
    p.add_argument("seats", type=int)
    p.add_argument("seeds", type=int, nargs="+")
    p.add_argument("--segment", type=int, default=200)
    p.add_argument("--max-ticks", type=int, default=20000)
    args = p.parse_args()
    ticks = 0
    secs = {"base": 0.0, "new": 0.0}
    ratios = []
    for seed in args.seeds:
        procs = {w: turns.start([getattr(args, w), str(seed), str(args.seats)])
                 for w in ("base", "new")}
        played = 0
        while played < args.max_ticks:
            n = min(args.segment, args.max_ticks - played)
            (nb, tb), (nn, tn) = turns.segment(procs["base"], n), turns.segment(procs["new"], n)
            if nb != nn:
                print(f"seed {seed}: the games differ at tick {played} ({nb} vs {nn} ticks played)",
                      file=sys.stderr)
            if nb == 0 or nn == 0:
                break
            played += nb
            secs["base"] += tb
            secs["new"] += tn
            ratios.append(tb / tn)
        for proc in procs.values():
            turns.stop(proc)
        ticks += played
    print(f"{args.seats} seats, seeds {args.seeds}: {ticks} ticks; base {ticks / secs['base']:.0f}"
          f"  new {ticks / secs['new']:.0f} ticks/s; median segment ratio "
          f"{statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
