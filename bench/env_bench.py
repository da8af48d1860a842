"""Steps per second of the Python classes, as a trainer sees them.

    PYTHONPATH=build/python /usr/bin/python3 bench/env_bench.py

Measures KestavorEnv.step with observations (seat 1 played by the built-in AI, seat 0 sending
attack-move rows every 50 ticks), step_direct without observations, and LocalGame.step with
every seat played by the built-in AI, over a fixed number of ticks from the same seed.
"""

import time

import kestavor_pybind as kp

TICKS = 3000


def bench(name, make, step):
    obj = make()
    t0 = time.perf_counter()
    for t in range(TICKS):
        step(obj, t)
    dt = time.perf_counter() - t0
    print(f"{name:44s} {TICKS / dt:8.0f} steps/s  ({dt / TICKS * 1e6:7.1f} us/step)")


def env_with_obs():
    env = kp.KestavorEnv(1, builtin_ai=True)
    env.reset(seed=1)
    env.step([], [(1, 0)] * 3, [], [])  # switch production on
    return env


def env_step(env, t):
    rows = [(1, 0.8, 0.8, 0)] * 32 if t % 50 == 0 else []
    env.step(rows, [], [], [])


def env_direct():
    env = kp.KestavorEnv(1, builtin_ai=True)
    env.reset(seed=1, return_obs=False)
    return env


def local_ai():
    return kp.LocalGame(2, seed=1, ai_seats=[0, 1])


if __name__ == "__main__":
    bench("KestavorEnv.step, observations of 2 seats", env_with_obs, env_step)
    bench("KestavorEnv.step_direct, no observations", env_direct,
          lambda env, t: env.step_direct([], []))
    bench("LocalGame.step, both seats built-in AI", local_ai, lambda g, t: g.step([]))
