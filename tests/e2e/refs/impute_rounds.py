#!/usr/bin/python3
"""The imputation rounds of the penicillin job with missing diameters,
computed in numpy as they are documented, for tests/e2e/impute_e2e_test.cpp.

The model is diameter ~ mu + plate (stage 1, ratio 0.2 held) + sample
(stage 2, ratio 8 held) with a residual of units whose variance is
profiled.  Every iteration runs the stages in turn: the stage's response
is the kept diameter less the fit of the current effects of the other
stage; the stage's mixed-model equations (mu and the stage's factor, the
records with a diameter) are solved, sigma^2 = (y'y - b'r) / (n - 1);
from iteration 2 on the stage's effects become its solutions, and from
iteration R + 1 on they are summed (solution, square, sigma^2 times the
inverse diagonal).  After the last stage the parameters are listed
(sigma^2, then sigma^2 times each ratio) and mu, fitted in every stage,
is summed from the last stage's solve.  At the end the means and the
between-round standard deviations of the list, the mean solutions and
their variances (mean prediction-error variance plus the variance between
rounds) are printed; the standard error of a solution is
sqrt(d sigma^2) with sigma^2 the mean of the rounds.

    /usr/bin/python3 tests/e2e/refs/impute_rounds.py
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
rows = [l.split(',') for l in open(os.path.join(HERE, '../../../examples/penicillin/penicillin.csv')).read().split()[1:]]
# The job's data: every 7th record from the 4th and every 11th from the 6th lose their diameter.
keep = np.array([not (i % 7 == 3 or i % 11 == 5) for i in range(len(rows))])
y = np.array([float(r[0]) for r in rows])[keep]
plates = sorted({r[1] for r in rows})
samples = sorted({r[2] for r in rows})
Zp = np.array([[r[1] == p for p in plates] for r in rows], dtype=float)[keep]
Zs = np.array([[r[2] == s for s in samples] for r in rows], dtype=float)[keep]
n = len(y)
one = np.ones((n, 1))
R, E = 1, 8
ratio = {1: 0.2, 2: 8.0}
Z = {1: Zp, 2: Zs}
current = {1: np.zeros(len(plates)), 2: np.zeros(len(samples))}
sums = {s: [np.zeros(Z[s].shape[1]) for _ in range(3)] for s in (1, 2)}
mu_sums = np.zeros(3)
par_sum = np.zeros(4)
par_sq = np.zeros(4)
rounds = 0
for it in range(1, E + 1):
    for s in (1, 2):
        other = 2 if s == 1 else 1
        current[s][:] = 0.0
        ystar = y - Z[other] @ current[other]
        W = np.hstack([one, Z[s]])
        C = W.T @ W
        C[1:, 1:] += np.eye(Z[s].shape[1]) / ratio[s]
        rhs = W.T @ ystar
        sol = np.linalg.solve(C, rhs)
        d = np.diag(np.linalg.inv(C))
        s2 = (ystar @ ystar - sol @ rhs) / (n - 1)
        if it >= 2:
            current[s] = sol[1:].copy()
            if it > R:
                sums[s][0] += sol[1:]
                sums[s][1] += sol[1:] ** 2
                sums[s][2] += s2 * d[1:]
    listed = np.array([s2, s2 * ratio[2], s2 * ratio[1], s2])
    print('trace', it - R, ' '.join('%.9g' % v for v in listed))
    if it > R:
        rounds += 1
        par_sum += listed
        par_sq += listed ** 2
        mu_sums += [sol[0], sol[0] ** 2, s2 * d[0]]
s2_mean = par_sum[0] / rounds
mean = par_sum / rounds
sd = np.sqrt(np.abs(par_sq - par_sum * mean) / (rounds - 1))
for k in range(1, 4):
    print('parameter', k + 1, '%.9g %.9g' % (mean[k], sd[k]))


def averaged(label, c2, c3, c4):
    m = c2 / rounds
    d = (c4 / rounds + (c3 - m * c2) / (rounds - 1)) / s2_mean
    for lab, mv, dv in zip(label, np.atleast_1d(m), np.atleast_1d(d)):
        print('solution', lab, '%.9g %.9g' % (mv, np.sqrt(dv * s2_mean)))


averaged(['mu'], *mu_sums)
averaged(['sample.' + s for s in samples], *sums[2])
averaged(['plate.' + p for p in plates], *sums[1])
