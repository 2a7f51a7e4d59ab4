#!/usr/bin/env python3
"""Seconds from the start of the program until it prints its reading
summary ("Summary of N records retained of M read"), i.e. the time to read
and store the records, whatever the later phases of the job do.  The
program's standard output is made line-buffered with stdbuf, so the line
is seen when it is written.  Prints the seconds, or "nan" when the line
never came.  Usage: time_to_summary.py folder program [options...] job"""
import subprocess
import sys
import time


def main():
    folder, command = sys.argv[1], sys.argv[2:]
    start = time.monotonic()
    proc = subprocess.Popen(["stdbuf", "-oL"] + command, cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, errors="replace")
    seen = None
    for line in proc.stdout:
        if seen is None and "Summary of" in line and "records retained" in line:
            seen = time.monotonic() - start
            proc.kill()  # the later phases are not timed
            break
    proc.wait()
    print("nan" if seen is None else "%.3f" % seen)


if __name__ == "__main__":
    main()
