#!/usr/bin/python3
"""Writes the two-trait field trial of field_twotraits.os: 6 rows x 8
columns of plots, four treatments in a fixed random layout, two traits per
plot whose errors are correlated as ar1(row) x ar1(col) x US(traits) (0.6
between rows, 0.4 between columns; trait variances 2.0 and 1.0, covariance
0.7), and five trait values missing (trait 1 on plots 5, 22 and 40, trait
2 on plots 13 and 31).

The plots are in row-column order (row 1 columns 1..8, then row 2, ...),
the order that the structure lines assume.  The seed makes the file the
same on every run:
    /usr/bin/python3 make_data.py
"""
import numpy as np

ROWS, COLS, TREATMENTS = 6, 8, 4
rng = np.random.default_rng(20261216)


def ar1(n, phi):
    i = np.arange(n)
    return phi ** np.abs(i[:, None] - i[None, :])


layout = rng.permutation(np.repeat(np.arange(1, TREATMENTS + 1), ROWS * COLS // TREATMENTS))
effects = np.array([[0.0, 0.0], [1.2, 0.5], [-0.7, 0.9], [2.0, -0.4]])
traits = np.array([[2.0, 0.7], [0.7, 1.0]])
cov = np.kron(np.kron(ar1(ROWS, 0.6), ar1(COLS, 0.4)), traits)
errors = (np.linalg.cholesky(cov) @ rng.standard_normal(ROWS * COLS * 2)).reshape(ROWS * COLS, 2)
values = np.array([10.0, 5.0]) + effects[layout - 1] + errors
missing = {(5, 1), (22, 1), (40, 1), (13, 2), (31, 2)}  # (plot, trait)

lines = []
for k in range(ROWS * COLS):
    r, c = divmod(k, COLS)
    f = ["NA" if (k + 1, t + 1) in missing else f"{values[k, t]:.4f}" for t in range(2)]
    lines.append(f"{r + 1} {c + 1} T{layout[k]} {f[0]} {f[1]}")
with open("field_twotraits.txt", "w") as out:
    out.write("\n".join(lines) + "\n")
