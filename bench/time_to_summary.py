#!/usr/bin/env python3
"""Seconds from the start of the program until it prints its reading
summary ("Summary of N records retained of M read"), i.e. the time to read
and store the records, whatever the later phases of the job do.  The
program's standard output is made line-buffered with stdbuf, so the line
is seen when it is written.  Prints the seconds, or "nan" when the line
never came.  With --cpu first, the process's CPU seconds (user + system)
at that moment instead.
Usage: time_to_summary.py [--cpu] folder program [options...] job"""
import os
import subprocess
import sys
import time


def cpu_seconds(pid):
    """User and system CPU seconds of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    args = sys.argv[1:]
    cpu = args[:1] == ["--cpu"]
    if cpu:
        args = args[1:]
    folder, command = args[0], args[1:]
    start = time.monotonic()
    proc = subprocess.Popen(["stdbuf", "-oL"] + command, cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, errors="replace")
    seen = None
    for line in proc.stdout:
        if seen is None and "Summary of" in line and "records retained" in line:
            seen = time.monotonic() - start
            if cpu:
                seen = cpu_seconds(proc.pid)
            proc.kill()  # the later phases are not timed
            break
    proc.wait()
    print("nan" if seen is None else "%.3f" % seen)


if __name__ == "__main__":
    main()
