#!/usr/bin/env python3
"""Writes a deterministic split-plot-like data file for the denominator-df benchmark.

Usage: gen_splitplot.py RECORDS OUTPUT [SEED]

Design: RECORDS/200 blocks; in each block 4 whole plots carry the levels of
the whole-plot factor A; in each whole plot the 5 levels of the subplot
factor S are each observed 10 times, and one record in 17 is dropped so the
design is unbalanced.  Model: y = mu + A + S + A.S + block + block.A + e
(block variance 4, whole-plot variance 2, residual variance 9).
Columns (comma separated, header line): block,A,S,y.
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
    if n < 400:
        sys.exit("RECORDS must be at least 400")
    rng = random.Random(seed)
    effect_a = [rng.gauss(0.0, 3.0) for _ in range(4)]
    effect_s = [rng.gauss(0.0, 3.0) for _ in range(5)]
    count = 0
    with open(output, "w") as out:
        out.write("block,A,S,y\n")
        for b in range(1, n // 200 + 1):
            ub = rng.gauss(0.0, 2.0)
            for a in range(4):
                uw = rng.gauss(0.0, 2.0 ** 0.5)
                for s in range(5):
                    for _ in range(10):
                        count += 1
                        y = 50.0 + effect_a[a] + effect_s[s] + ub + uw + rng.gauss(0.0, 3.0)
                        if count % 17 != 0:
                            out.write("%d,%d,%d,%.4f\n" % (b, a + 1, s + 1, y))


if __name__ == "__main__":
    main()
