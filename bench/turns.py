"""Child processes that play one game in segments on request, so that two builds can take turns.

A child prints "ready" once its game is made; then, for each line "N" it reads, it plays up to N
more steps or ticks and prints "<played> <seconds>". env_pair.py and game_pair.py drive two such
children, one per build.
"""

import subprocess


def start(cmd, env=None):
    proc = subprocess.Popen(cmd, env=env, text=True, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    if proc.stdout.readline().strip() != "ready":
        raise SystemExit(f"{cmd[0]}: the game did not start")
    return proc


def segment(proc, n):
    """The child's next n steps or ticks: (how many it played, seconds)."""
    proc.stdin.write(f"{n}\n")
    proc.stdin.flush()
    played, secs = proc.stdout.readline().split()
    return int(played), float(secs)


def stop(proc):
    proc.stdin.close()
    proc.wait()
