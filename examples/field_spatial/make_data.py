#!/usr/bin/python3
"""Writes the field trial of the field_spatial jobs: 180 plots on a
15 x 12 grid whose plot centres are moved by up to a quarter of a plot
(so every distance differs), six treatments in a fixed random layout, and
errors of variance 4 with exponential correlation exp(-d / 3) in the
Euclidean distance d between plot centres, plus an independent plot error
of variance 1.  The column trend is a plane 20 + 0.8 x + 0.5 y with a
small independent error (standard deviation 0.05): a spatial correlation
fitted to it runs its range away to the boundary.

field_spatial.csv holds the plots row by row.  The seed makes the file
the same on every run:
    /usr/bin/python3 make_data.py
"""
import numpy as np

ROWS, COLS, TREATMENTS = 15, 12, 6
rng = np.random.default_rng(20261216)

layout = rng.permutation(np.repeat(np.arange(1, TREATMENTS + 1), ROWS * COLS // TREATMENTS))
effects = np.array([0.0, 1.2, -0.7, 2.0, 0.5, -1.3])
row, col = np.meshgrid(np.arange(ROWS), np.arange(COLS), indexing="ij")
x = 1.5 * col.ravel() + rng.uniform(-0.375, 0.375, ROWS * COLS)
y = 2.0 * row.ravel() + rng.uniform(-0.5, 0.5, ROWS * COLS)
d = np.hypot(x[:, None] - x[None, :], y[:, None] - y[None, :])
cov = 4.0 * np.exp(-d / 3.0)
errors = np.linalg.cholesky(cov) @ rng.standard_normal(ROWS * COLS)
errors += rng.standard_normal(ROWS * COLS)
yields = 20.0 + effects[layout - 1] + errors
trend = 20.0 + 0.8 * x + 0.5 * y + 0.05 * rng.standard_normal(ROWS * COLS)

with open("field_spatial.csv", "w") as f:
    f.write("x,y,trt,yield,trend\n")
    for k in range(ROWS * COLS):
        f.write(f"{x[k]:.4f},{y[k]:.4f},T{layout[k]},{yields[k]:.4f},{trend[k]:.4f}\n")
