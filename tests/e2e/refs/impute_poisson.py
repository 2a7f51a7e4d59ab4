#!/usr/bin/python3
"""The imputation rounds of a Poisson mixed model fitted by penalized
quasi-likelihood, computed in numpy as they are documented, for
tests/e2e/impute_e2e_test.cpp.

The data, impute_poisson.csv, were drawn once in R and stored:

    set.seed(20261216)
    d <- expand.grid(rep = 1:2, b = paste0("b", 1:5), a = paste0("a", 1:6))
    ua <- rnorm(6, 0, 0.5); ub <- rnorm(5, 0, 0.4)
    d$count <- rpois(nrow(d), exp(1 + ua[as.integer(factor(d$a))] + ub[as.integer(factor(d$b))]))
    d$count[c(5, 18, 33, 47)] <- NA
    write.csv(d[, c("a", "b", "count")], "impute_poisson.csv", row.names = FALSE, quote = FALSE, na = "NA")

The model is count ~ mu + a (stage 1, variance 0.3 held) + b (stage 2,
variance 0.5 held), log link, the dispersion fixed at 1; the four records
without a count are left out.  Every iteration runs the stages in turn.
A stage starts with one working-variable pass: eta = mu + Z_a c_a + Z_b c_b
from the latest solution of mu (outside every stage) and the current
effects c of both stages (0 until iteration 2 takes them up; the very
first pass uses the start value log(mean count) for every record), the
working variate z = eta + (y - m) / m and weight w = m, m = exp(eta).  The
stage's response is z less the fit of the other stage's current effects;
its equations [1 Z_s]' W [1 Z_s] + diag(0, I / variance) are solved.

Each solve also draws a companion value for every equation of the stage
(impute_rounds.stage_companions, random stream 1 of "!SEED 4711"), in the
elimination order the program lists on its " EQ" lines (the test checks
them): mu first, then the stage's levels from the last one down.  sigma^2
is 1, so the draws are not scaled.  From iteration 2 on the stage's
effects become solution plus companion, and from iteration R + 1 on the
solutions are summed (solution, square, inverse diagonal); mu is summed
from the last stage's solve.  The parameter list of an iteration is the
two variances and the residual's 1; at the end the mean solutions and
their standard errors sqrt(mean inverse diagonal + variance between
rounds) are printed, with the companions of every iteration ("bui i j
value").

    /usr/bin/python3 tests/e2e/refs/impute_poisson.py
"""
import math
import os

import numpy as np

from impute_rounds import Stream, print_averaged, stage_companions, take_up

HERE = os.path.dirname(os.path.abspath(__file__))
rows = [l.split(',') for l in open(os.path.join(HERE, 'impute_poisson.csv')).read().split()[1:]]
rows = [r for r in rows if r[2] != 'NA']
y = np.array([float(r[2]) for r in rows])
a_levels = list(dict.fromkeys(r[0] for r in rows))
b_levels = list(dict.fromkeys(r[1] for r in rows))
Za = np.array([[r[0] == v for v in a_levels] for r in rows], dtype=float)
Zb = np.array([[r[1] == v for v in b_levels] for r in rows], dtype=float)
n = len(y)
one = np.ones((n, 1))
R, E = 1, 6
variance = {1: 0.3, 2: 0.5}
Z = {1: Za, 2: Zb}
# Equation numbers: mu 2, then the terms as the program numbers them.
first_equation = {2: 3, 1: 3 + len(b_levels)}
stream = Stream(4711)
start = math.log(y.mean())
mu = None
current = {1: np.zeros(len(a_levels)), 2: np.zeros(len(b_levels))}
sums = {s: [np.zeros(Z[s].shape[1]) for _ in range(3)] for s in (1, 2)}
mu_sums = np.zeros(3)
rounds = 0
for it in range(1, E + 1):
    drawn = {}
    for s in (1, 2):
        other = 2 if s == 1 else 1
        if mu is None:
            eta = np.full(n, start)
        else:
            eta = mu + Za @ current[1] + Zb @ current[2]
        m = np.exp(eta)
        z = eta + (y - m) / m
        w = m
        current[s][:] = 0.0
        ystar = z - Z[other] @ current[other]
        W = np.hstack([one, Z[s]])
        C = W.T @ (w[:, None] * W)
        C[1:, 1:] += np.eye(Z[s].shape[1]) / variance[s]
        rhs = W.T @ (w * ystar)
        sol = np.linalg.solve(C, rhs)
        dinv = np.diag(np.linalg.inv(C))
        mu = sol[0]
        comp = stage_companions(C, stream, 1.0)
        for lev in range(Z[s].shape[1]):
            drawn[first_equation[s] + lev] = comp[1 + lev]
        take_up(it, R, sol, comp, dinv, current[s], sums[s])
    for j in sorted(drawn):
        print('bui', it, j, '%.9g' % drawn[j])
    if it > R:
        rounds += 1
        mu_sums += [sol[0], sol[0] ** 2, dinv[0]]

print_averaged(['mu'], mu_sums, rounds)
print_averaged(['a.' + v for v in a_levels], sums[1], rounds)
print_averaged(['b.' + v for v in b_levels], sums[2], rounds)
