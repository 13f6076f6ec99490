#!/usr/bin/env python3
"""Times a conversion of 100,000 areas with the progress display on a tmux
terminal, with standard output redirected, and with no terminal at all.
Prints the figures; it asserts nothing about speed.

usage: refresh_benchmark.py ECHOXLAT [AREAS] [REPEATS]"""

import os
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True
from tmux_session import TmuxPane  # noqa: E402

# The runs are made in a scratch directory, so a relative path would miss.
ECHOXLAT = os.path.abspath(sys.argv[1])
AREAS = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
REPEATS = int(sys.argv[3]) if len(sys.argv) > 3 else 5


def write_config(path):
    with open(path, "w") as f:
        f.write("Origin The Benchmark BBS\n")
        for i in range(AREAS):
            f.write("EchoArea AREA.%06d C:\\MSG\\A%06d -$ -p2:5020/1 30 31 .1\n" % (i, i))


def in_pane(pane, redirect):
    # The clock is read inside the pane so that tmux's own start-up is not
    # counted.
    pane.run('t0=$(date +%%s%%N)\n'
             '"$ECHOXLAT" big.cfg "Sysop Name" %s\n'
             'echo $? > status\n'
             't1=$(date +%%s%%N)\n'
             'echo $((t1 - t0)) > elapsed\n' % redirect, env={"ECHOXLAT": ECHOXLAT},
             timeout=120)
    with open(pane.path("status")) as f:
        status = int(f.read())
    if status != 0:
        sys.exit("the run in the pane ended with status %d" % status)
    with open(pane.path("elapsed")) as f:
        return int(f.read()) / 1e9


def no_terminal(pane):
    t0 = time.monotonic()
    subprocess.run([ECHOXLAT, "big.cfg", "Sysop Name"], cwd=pane.dir, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - t0


def main():
    with TmuxPane() as pane:
        write_config(pane.path("big.cfg"))
        ways = [
            ("terminal (tmux, both streams)", lambda: in_pane(pane, "")),
            ("tmux, standard output to a file", lambda: in_pane(pane, "> progress.out")),
            ("no terminal (both redirected)", lambda: no_terminal(pane)),
        ]
        print("%d areas, best and median of %d runs" % (AREAS, REPEATS))
        for name, way in ways:
            times = [way() for _ in range(REPEATS)]
            print("  %-34s best %7.3f s  median %7.3f s" %
                  (name, min(times), statistics.median(times)))


if __name__ == "__main__":
    main()
