"""Steps per second of the Python classes, as a trainer sees them.

    PYTHONPATH=build/python /usr/bin/python3 bench/env_bench.py [--ticks N] [--only NAME ...]
    PYTHONPATH=build/python /usr/bin/python3 bench/env_bench.py --engine-share

Measures KestavorEnv.step with observations (seat 1 played by the built-in AI, seat 0 sending
attack-move rows every 50 ticks), step_direct without observations, and LocalGame.step with
every seat played by the built-in AI, over a fixed number of ticks from the same seed.

--engine-share runs each benchmark again in a child process under `perf record` (sampling
user and kernel time of the process, call chains unwound from DWARF, timestamps on
CLOCK_MONOTONIC) and prints which share of the samples taken inside the timed loop falls
outside the engine. A sample is inside the engine when its call chain passes through one of
ENGINE_ENTRIES, the calls by which the binding hands work to the game library: the tick, the
fog updates, the built-in AI's decision and the creation of the next game of a series.
Everything else in the loop is outside: argument conversion, action rows, slot tables, the
observation tensors and dictionaries, their release by the interpreter, and the Python loop
itself. Samples whose chain was cut off before reaching the interpreter's main loop are
reported separately (they are counted by their innermost frames like any other).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

TICKS = 3000

# Symbol prefixes (as perf prints them) of the engine calls the binding makes per step.
ENGINE_ENTRIES = (
    "kestavor::Game::run_tick",
    "kestavor::Game::update_fow",
    "kestavor::Game::reveal_all_fow",
    "kestavor::Game::queue_commands",
    "kestavor::Game::queue_ai_commands",
    "kestavor::Game::create",
    "kestavor::simple_ai_decide",
    # Reached from the calls above by tail calls, so their samples show no engine caller: the
    # fog update's last step (merge_explored in builds before the fog kept bit grids).
    "kestavor::(anonymous namespace)::expand_grid_bits",
    "kestavor::merge_explored",
    "kestavor::(anonymous namespace)::queue_into",
)
# Low enough that copying each sample's stack does not crowd out the code being measured.
SAMPLE_HZ = 4000
# A chain that reaches one of these was unwound to the interpreter's main loop.
CHAIN_ROOTS = ("Py_RunMain", "Py_BytesMain", "_start")


def env_with_obs():
    import kestavor_pybind as kp

    env = kp.KestavorEnv(1, builtin_ai=True)
    env.reset(seed=1)
    env.step([], [(1, 0)] * 3, [], [])  # switch production on
    return env


def env_step(env, t):
    rows = [(1, 0.8, 0.8, 0)] * 32 if t % 50 == 0 else []
    env.step(rows, [], [], [])


def env_direct():
    import kestavor_pybind as kp

    env = kp.KestavorEnv(1, builtin_ai=True)
    env.reset(seed=1, return_obs=False)
    return env


def local_ai():
    import kestavor_pybind as kp

    return kp.LocalGame(2, seed=1, ai_seats=[0, 1])


BENCHES = {
    "step": ("KestavorEnv.step, observations of 2 seats", env_with_obs, env_step),
    "direct": ("KestavorEnv.step_direct, no observations", env_direct,
               lambda env, t: env.step_direct([], [])),
    "local": ("LocalGame.step, both seats built-in AI", local_ai, lambda g, t: g.step([])),
}


def bench(key, ticks, mark_file=None):
    name, make, step = BENCHES[key]
    obj = make()
    t0_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    t0 = time.perf_counter()
    c0 = time.process_time()
    for t in range(ticks):
        step(obj, t)
    cpu = time.process_time() - c0
    dt = time.perf_counter() - t0
    t1_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    if mark_file:
        with open(mark_file, "w") as f:
            f.write(f"{t0_ns} {t1_ns}\n")
    if ticks == 0:
        return
    # CPU time as well: on a shared machine it leaves out the time the process waited.
    print(f"{name:44s} {ticks / dt:8.0f} steps/s  ({dt / ticks * 1e6:7.1f} us/step, "
          f"{cpu / ticks * 1e6:7.1f} us CPU/step)")


SAMPLE_TIME = re.compile(r"^\s*(\d+)\.(\d+):")


def engine_share(perf_data, window):
    """(samples in the window, share outside the engine, share of cut-off chains)."""
    out = subprocess.run(
        ["perf", "script", "--no-inline", "-F", "time,ip,sym", "-i", perf_data],
        check=True, capture_output=True, text=True).stdout
    total = outside = cut = 0
    for block in out.split("\n\n"):
        lines = block.strip("\n").split("\n")
        m = SAMPLE_TIME.match(lines[0]) if lines else None
        if not m:
            continue
        t_ns = int(m.group(1)) * 1_000_000_000 + int(m.group(2).ljust(9, "0")[:9])
        if not window[0] <= t_ns <= window[1]:
            continue
        frames = [ln.strip().split(" ", 1)[-1] for ln in lines[1:]]
        total += 1
        if not any(f.startswith(ENGINE_ENTRIES) for f in frames):
            outside += 1
        if not any(f.startswith(CHAIN_ROOTS) for f in frames):
            cut += 1
    if total == 0:
        return 0, 0.0, 0.0
    return total, outside / total, cut / total


def run_engine_share(keys, ticks, repeats):
    for key in keys:
        total = outside = cut = 0
        for _ in range(repeats):
            with tempfile.TemporaryDirectory() as tmp:
                data = os.path.join(tmp, "perf.data")
                mark = os.path.join(tmp, "mark")
                cmd = ["perf", "record", "-q", "-k", "mono", "-F", str(SAMPLE_HZ),
                       "--call-graph", "dwarf,32768", "-o", data, sys.executable,
                       os.path.abspath(__file__), "--ticks", str(ticks), "--only", key,
                       "--mark-file", mark]
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
                with open(mark) as f:
                    window = tuple(int(v) for v in f.read().split())
                n, share, cut_share = engine_share(data, window)
                total += n
                outside += round(share * n)
                cut += round(cut_share * n)
        print(f"{BENCHES[key][0]:44s} outside the engine {100 * outside / max(total, 1):5.1f} % "
              f"of {total} samples in {repeats} runs "
              f"(chains cut off: {100 * cut / max(total, 1):.1f} %)")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--ticks", type=int, default=TICKS)
    p.add_argument("--only", nargs="+", choices=sorted(BENCHES), default=list(BENCHES))
    p.add_argument("--engine-share", action="store_true",
                   help="profile each benchmark with perf and print the share outside the engine")
    p.add_argument("--repeats", type=int, default=3, help="profiled runs per benchmark")
    p.add_argument("--mark-file", help=argparse.SUPPRESS)  # child of --engine-share
    args = p.parse_args()
    if args.engine_share:
        run_engine_share(args.only, args.ticks, args.repeats)
        return
    for key in args.only:
        bench(key, args.ticks, args.mark_file)


if __name__ == "__main__":
    main()
