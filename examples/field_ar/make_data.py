#!/usr/bin/python3
"""Writes the field trial of field_ar.os: 10 rows x 12 columns of plots,
six treatments in a fixed random layout, errors of variance 4 correlated
as ar1(row) x ar1(col) (0.5 between rows, 0.3 between columns) plus an
independent plot error of variance 0.8.

field_ar.csv holds the plots in row-column order (row 1 columns 1..12,
then row 2, ...); field_ar_shuffled.csv the same plots in a random order.
The seed makes both files the same on every run:
    /usr/bin/python3 make_data.py
"""
import numpy as np

ROWS, COLS, TREATMENTS = 10, 12, 6
rng = np.random.default_rng(20261215)


def ar1(n, phi):
    i = np.arange(n)
    return phi ** np.abs(i[:, None] - i[None, :])


layout = rng.permutation(np.repeat(np.arange(1, TREATMENTS + 1), ROWS * COLS // TREATMENTS))
effects = np.array([0.0, 1.5, -0.8, 2.2, 0.4, -1.1])
cov = 4.0 * np.kron(ar1(ROWS, 0.5), ar1(COLS, 0.3))
errors = np.linalg.cholesky(cov) @ rng.standard_normal(ROWS * COLS)
errors += np.sqrt(0.8) * rng.standard_normal(ROWS * COLS)
yields = 20.0 + effects[layout - 1] + errors

lines = []
for k in range(ROWS * COLS):
    r, c = divmod(k, COLS)
    lines.append(f"{r + 1},{c + 1},T{layout[k]},{yields[k]:.4f}")
header = "row,col,trt,yield\n"
with open("field_ar.csv", "w") as f:
    f.write(header + "\n".join(lines) + "\n")
order = rng.permutation(len(lines))
with open("field_ar_shuffled.csv", "w") as f:
    f.write(header + "\n".join(lines[k] for k in order) + "\n")
