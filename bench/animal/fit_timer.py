#!/usr/bin/env python3
"""Runs the program under GNU time and stamps each line of its screen output
with the wall seconds since the start and the program's own CPU seconds
(user + system, read from /proc at the moment the line arrives), so that the
time of each iteration can be told from the iteration lines.

    fit_timer.py PREFIX program args...

Writes PREFIX.time (GNU time: wall s, user s, system s, peak KB) and
PREFIX.screen ("wall cpu | line" per line; the program's standard output is
made line-buffered with stdbuf).  Exits with the program's status.
"""
import os
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime
    except (OSError, IndexError, ValueError):
        return float("nan")


def main():
    prefix, command = sys.argv[1], sys.argv[2:]
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", prefix + ".time", "stdbuf", "-oL"] + command,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    child = None
    last_cpu = 0.0
    with open(prefix + ".screen", "w") as out:
        for line in proc.stdout:
            if child is None:
                try:
                    with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                        child = int(f.read().split()[0])
                except (OSError, IndexError, ValueError):
                    pass
            cpu = cpu_of(child) if child else float("nan")
            if cpu == cpu:
                last_cpu = cpu
            out.write(f"{time.monotonic() - start:.3f} {last_cpu:.2f} | {line}")
            out.flush()
    return proc.wait()


if __name__ == "__main__":
    sys.exit(main())
