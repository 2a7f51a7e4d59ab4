#!/usr/bin/python3
"""The imputation rounds of the penicillin job with missing diameters,
computed in numpy as they are documented, for tests/e2e/impute_e2e_test.cpp.

The model is diameter ~ mu + plate (stage 1, ratio 0.2 held) + sample
(stage 2, ratio 8 held) with a residual of units whose variance is
profiled.  Every iteration runs the stages in turn: the stage's response
is the kept diameter less the fit of the current effects of the other
stage; the stage's mixed-model equations (mu and the stage's factor, the
records with a diameter) are solved, sigma^2 = (y'y - b'r) / (n - 1).

Each solve also draws a companion value for every equation of the stage:
the equations are eliminated from the last position down (mu, the dense
equation, sits at position 2), and from position 2 up each equation of the
stage gets c = -(sum of its factor-row couplings times the companions of
the lower positions) / d + z / sqrt(d), z a standard normal deviate; mu,
outside every stage, keeps companion 0.  The equations are formed with
sigma^2 factored out, so these values have the covariance C^-1; they are
multiplied by the stage's sigma (its sigma^2 as above) to have the
sampling covariance sigma^2 C^-1 of the effects.  The deviates come from random
stream 1 seeded by the job's "!SEED 4711": the three-state combined
congruential generator with single-precision sums, normal pairs by the
polar method, the second of each pair kept for the next call.  The
positions are those of the elimination order the program chooses and lists
on its " EQ" lines (the test checks those lines): the stage's equations
from the highest number down.  The equations are numbered mu 2, the
samples A..F 3..8 and the plates a..x 9..32 (model order, levels in order
of appearance).

From iteration 2 on the stage's effects become their solutions plus
companions, and from iteration R + 1 on the solutions are summed
(solution, square, sigma^2 times the inverse diagonal).  After the last
stage the parameters are listed (sigma^2, then sigma^2 times each ratio)
and mu, fitted in every stage, is summed from the last stage's solve.  At
the end the means and the between-round standard deviations of the list,
the mean solutions and their variances (mean prediction-error variance
plus the variance between rounds) are printed; the standard error of a
solution is sqrt(d sigma^2) with sigma^2 the mean of the rounds.  The
companion values of every iteration are printed as "bui i j value".

    /usr/bin/python3 tests/e2e/refs/impute_rounds.py
"""
import math
import os

import numpy as np

f32 = np.float32


class Stream:
    """One random stream: three multiplicative congruential states."""

    def __init__(self, seed):
        digit = [int(math.fmod(int(seed / 10 ** k), 10)) for k in range(6)]
        x = abs(37 * digit[3] + 17 * digit[0]) or 219
        y = abs(37 * digit[4] + 17 * digit[1]) or 874
        z = abs(37 * digit[5] + 17 * digit[2]) or 536
        self.state = [x, y, z]
        self.kept = None

    def uniform(self):
        x, y, z = self.state
        x, y, z = 171 * x % 30269, 172 * y % 30307, 170 * z % 30323
        self.state = [x, y, z]
        t = f32(f32(f32(x) / f32(30269)) + f32(f32(y) / f32(30307))) + f32(f32(z) / f32(30323))
        u = float(f32(t - f32(np.floor(t))))
        if u <= 0.0:
            t = x / 30269.0 + y / 30307.0 + z / 30323.0
            u = t - math.floor(t)
            if u >= 1.0:
                u = 0.999999
        return u

    def normal(self):
        if self.kept is not None:
            v, self.kept = self.kept, None
            return v
        while True:
            a = 2.0 * self.uniform() - 1.0
            b = 2.0 * self.uniform() - 1.0
            d = a * a + b * b
            if 0.0 < d < 1.0:
                break
        g = math.sqrt(-2.0 * math.log(d) / d)
        self.kept = b * g
        return a * g


def companions(C, stream):
    """Companion draws of a stage whose coefficient matrix C is given in
    position order (row 0 = mu, never drawn)."""
    M = C.copy()
    n = len(M)
    d = np.zeros(n)
    rows = [None] * n
    for k in range(n - 1, -1, -1):
        d[k] = M[k, k]
        rows[k] = M[k, :k].copy()
        M[:k, :k] -= np.outer(rows[k], rows[k]) / d[k]
    c = np.zeros(n)
    for k in range(1, n):
        c[k] = -(rows[k] @ c[:k]) / d[k] + stream.normal() * math.sqrt(1.0 / d[k])
    return c


def stage_companions(C, stream, scale):
    """The companions of a stage in equation order (mu first, then the
    stage's levels), drawn in the elimination order mu, then the levels
    from the last one down, and multiplied by `scale`."""
    order = [0] + list(range(len(C) - 1, 0, -1))
    comp = np.zeros(len(C))
    comp[order] = companions(C[np.ix_(order, order)], stream) * scale
    return comp


def take_up(it, R, sol, comp, pev, current, sums):
    """The end of a stage from iteration 2 on: the effects become solution
    plus companion, and the rounds after the burn-in R sum the solutions,
    their squares and the prediction-error variances `pev`."""
    if it >= 2:
        current[:] = sol[1:] + comp[1:]
        if it > R:
            sums[0] += sol[1:]
            sums[1] += sol[1:] ** 2
            sums[2] += pev[1:]


def print_averaged(labels, sums, rounds):
    """The mean solutions over the rounds and their standard errors, the
    square roots of the mean inverse diagonal plus the variance between
    rounds (sigma^2 1)."""
    c2, c3, c4 = sums
    m = c2 / rounds
    d = c4 / rounds + (c3 - m * c2) / (rounds - 1)
    for lab, mv, dv in zip(labels, np.atleast_1d(m), np.atleast_1d(d)):
        print('solution', lab, '%.9g %.9g' % (mv, np.sqrt(dv)))


def main():
    HERE = os.path.dirname(os.path.abspath(__file__))
    rows = [l.split(',') for l in open(os.path.join(HERE, '../../../examples/penicillin/penicillin.csv')).read().split()[1:]]
    # The job's data: every 7th record from the 4th and every 11th from the 6th lose their diameter.
    keep = np.array([not (i % 7 == 3 or i % 11 == 5) for i in range(len(rows))])
    y = np.array([float(r[0]) for r in rows])[keep]
    plates = list(dict.fromkeys(r[1] for r in rows))
    samples = list(dict.fromkeys(r[2] for r in rows))
    Zp = np.array([[r[1] == p for p in plates] for r in rows], dtype=float)[keep]
    Zs = np.array([[r[2] == s for s in samples] for r in rows], dtype=float)[keep]
    n = len(y)
    one = np.ones((n, 1))
    R, E = 1, 8
    ratio = {1: 0.2, 2: 8.0}
    Z = {1: Zp, 2: Zs}
    first_equation = {1: 3 + len(samples), 2: 3}
    stream = Stream(4711)
    current = {1: np.zeros(len(plates)), 2: np.zeros(len(samples))}
    sums = {s: [np.zeros(Z[s].shape[1]) for _ in range(3)] for s in (1, 2)}
    mu_sums = np.zeros(3)
    par_sum = np.zeros(4)
    par_sq = np.zeros(4)
    rounds = 0
    for it in range(1, E + 1):
        drawn = {}
        for s in (1, 2):
            other = 2 if s == 1 else 1
            current[s][:] = 0.0
            ystar = y - Z[other] @ current[other]
            W = np.hstack([one, Z[s]])
            C = W.T @ W
            C[1:, 1:] += np.eye(Z[s].shape[1]) / ratio[s]
            rhs = W.T @ ystar
            sol = np.linalg.solve(C, rhs)
            dinv = np.diag(np.linalg.inv(C))
            s2 = (ystar @ ystar - sol @ rhs) / (n - 1)
            comp = stage_companions(C, stream, math.sqrt(s2))
            for lev in range(Z[s].shape[1]):
                drawn[first_equation[s] + lev] = comp[1 + lev]
            take_up(it, R, sol, comp, s2 * dinv, current[s], sums[s])
        for j in sorted(drawn):
            print('bui', it, j, '%.9g' % drawn[j])
        listed = np.array([s2, s2 * ratio[2], s2 * ratio[1], s2])
        print('trace', it - R, ' '.join('%.9g' % v for v in listed))
        if it > R:
            rounds += 1
            par_sum += listed
            par_sq += listed ** 2
            mu_sums += [sol[0], sol[0] ** 2, s2 * dinv[0]]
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


if __name__ == '__main__':
    main()
