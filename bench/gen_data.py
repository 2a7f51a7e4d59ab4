#!/usr/bin/env python3
"""Writes a deterministic whitespace-separated data file for the reading benchmark.

Usage: gen_data.py RECORDS OUTPUT [SEED]

Each record has 10 fields:
  f1 f2 f3   factors coded 1..50, 1..200 and 1..1000
  x1 .. x6   covariates with two to four decimals
  y          the response: a sum of level effects, covariate slopes and noise
The same RECORDS and SEED always give the same bytes.
"""
import random
import sys

LEVELS = (50, 200, 1000)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    records = int(sys.argv[1])
    output = sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) == 4 else 20141228
    if records < 1:
        sys.exit("RECORDS must be positive")

    rng = random.Random(seed)
    # Level effects, fixed by the seed before any record is drawn.
    effects = [[rng.gauss(0.0, s) for _ in range(n)] for n, s in zip(LEVELS, (3.0, 2.0, 1.0))]
    e1, e2, e3 = effects
    n1, n2, n3 = LEVELS
    rand = rng.random
    gauss = rng.gauss

    chunk = []
    with open(output, "w", encoding="ascii", newline="\n") as out:
        for _ in range(records):
            a = int(rand() * n1)
            b = int(rand() * n2)
            c = int(rand() * n3)
            x1 = 20.0 + 10.0 * rand()
            x2 = gauss(0.0, 1.0)
            x3 = 100.0 * rand()
            x4 = gauss(5.0, 2.0)
            x5 = rand()
            x6 = 1000.0 + 500.0 * rand()
            y = (50.0 + e1[a] + e2[b] + e3[c] + 0.8 * x1 - 1.5 * x2 + 0.05 * x3 + 0.3 * x4
                 + 2.0 * x5 + 0.002 * x6 + gauss(0.0, 2.5))
            chunk.append("%d %d %d %.2f %.3f %.2f %.3f %.4f %.1f %.3f\n"
                         % (a + 1, b + 1, c + 1, x1, x2, x3, x4, x5, x6, y))
            if len(chunk) == 50000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))


if __name__ == "__main__":
    main()
