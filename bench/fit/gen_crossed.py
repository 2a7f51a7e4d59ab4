#!/usr/bin/env python3
"""Writes a deterministic data file of a crossed mixed model for the fit benchmark.

Usage: gen_crossed.py RECORDS OUTPUT [SEED]

Model: y = mu + F + A + B + e with F a fixed factor of 20 levels, A a random
factor of RECORDS/50 levels (variance 4), B a random factor of RECORDS/200
levels (variance 2) and e the residual (variance 9).  Every record draws its
three levels at random, so A and B are crossed, unbalanced and sparse.
Columns (comma separated, header line): F,A,B,y.
The same RECORDS and SEED always give the same bytes.
"""
import random
import sys


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    n = int(sys.argv[1])
    output = sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) == 4 else 20261215
    if n < 200:
        sys.exit("RECORDS must be at least 200")
    levels = (20, n // 50, n // 200)
    rng = random.Random(seed)
    fixed = [rng.gauss(0.0, 5.0) for _ in range(levels[0])]
    a = [rng.gauss(0.0, 2.0) for _ in range(levels[1])]
    b = [rng.gauss(0.0, 2.0 ** 0.5) for _ in range(levels[2])]
    with open(output, "w") as out:
        out.write("F,A,B,y\n")
        for _ in range(n):
            f = rng.randrange(levels[0])
            i = rng.randrange(levels[1])
            j = rng.randrange(levels[2])
            y = 50.0 + fixed[f] + a[i] + b[j] + rng.gauss(0.0, 3.0)
            out.write(f"{f + 1},{i + 1},{j + 1},{y:.4f}\n")


if __name__ == "__main__":
    main()
