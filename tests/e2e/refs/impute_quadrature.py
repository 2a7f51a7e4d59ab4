#!/usr/bin/python3
"""The imputation rounds of a Poisson model fitted by quadrature, computed in
numpy as they are documented, for tests/e2e/impute_e2e_test.cpp.

The data are examples/poisson_quad/poisson_quad.csv: counts of farms with a
random farm intercept b_g = theta z, z standard normal, integrated out over
20 fixed Gauss-Hermite nodes.  The model is count ~ x (stage 1) + mu
(stage 2) + theta, the coefficient of the pseudo-covariate z (the term
"one", in no stage), log link, the dispersion 1.

Every iteration runs the stages in turn.  A stage starts with one
quadrature pass: eta0 = mu + x b_x from the current effects of both stages
(0 until iteration 2 takes them up; the very first pass uses the start
value log(mean count) for every record and theta 0.13, later passes the
latest solution of theta, outside every stage).  For each farm the
posterior probability of node q is proportional to the node weight times
the Poisson likelihood of the farm's counts at eta0 + theta z_q.  The
stage's equations are the weighted least squares of the data replicated
over the nodes: record r at node q has the weight pi_q m_rq
(m = exp(eta), the predictor bounded to +-15), the working variate
eta + (y - m) / m less the fit of the other stage's current effect, and
the covariates (z_q, the stage's covariate).

Each solve also draws a companion value for the stage's equation
(impute_rounds.stage_companions, random stream 1 of "!SEED 4711"); theta,
the grouping factor's scale, is not drawn.  From iteration 2 on the
stage's effect becomes solution plus companion, and from iteration R + 1
on the solutions are summed (solution, square, inverse diagonal); theta
is summed from the last stage's solve.  At the end the mean solutions and
their standard errors sqrt(mean inverse diagonal + variance between
rounds) are printed, with the companions of every iteration ("bui i j
value").

    /usr/bin/python3 tests/e2e/refs/impute_quadrature.py
"""
import math
import os

import numpy as np

from impute_rounds import Stream, print_averaged, stage_companions, take_up

HERE = os.path.dirname(os.path.abspath(__file__))
rows = [l.split(',') for l in open(os.path.join(HERE, '../../../examples/poisson_quad/poisson_quad.csv')).read().split()[1:]]
farm = [r[0] for r in rows]
x = np.array([float(r[1]) for r in rows])
y = np.array([float(r[2]) for r in rows])
groups = [np.array([i for i, f in enumerate(farm) if f == g]) for g in dict.fromkeys(farm)]
n = len(y)
u, weights = np.polynomial.hermite.hermgauss(20)
nodes, weights = np.sqrt(2.0) * u, weights / np.sqrt(np.pi)
R, E = 3, 20
covariate = {1: x, 2: np.ones(n)}
equation = {1: 3, 2: 4}  # theta 2, x 3, mu 4
stream = Stream(4711)
start = math.log(y.mean())
theta = None
current = {1: np.zeros(1), 2: np.zeros(1)}
sums = {s: [np.zeros(1) for _ in range(3)] for s in (1, 2)}
theta_sums = np.zeros(3)
rounds = 0
for it in range(1, E + 1):
    drawn = {}
    for s in (1, 2):
        other = 2 if s == 1 else 1
        if theta is None:
            eta0, th = np.full(n, start), 0.13
        else:
            eta0, th = x * current[1][0] + current[2][0], theta
        eta = np.clip(eta0[:, None] + th * nodes[None, :], -15.0, 15.0)
        m = np.exp(eta)
        pi = np.zeros_like(m)
        for g in groups:
            logp = np.log(weights) + (y[g, None] * np.log(m[g]) - m[g]).sum(axis=0)
            p = np.exp(logp - logp.max())
            pi[g] = p / p.sum()
        w = pi * m
        z = eta + (y[:, None] - m) / m - (covariate[other] * current[other][0])[:, None]
        current[s][:] = 0.0
        a = [np.broadcast_to(nodes[None, :], m.shape), np.broadcast_to(covariate[s][:, None], m.shape)]
        C = np.array([[np.sum(w * ai * aj) for aj in a] for ai in a])
        rhs = np.array([np.sum(w * ai * z) for ai in a])
        sol = np.linalg.solve(C, rhs)
        dinv = np.diag(np.linalg.inv(C))
        theta = sol[0]
        comp = stage_companions(C, stream, 1.0)
        drawn[equation[s]] = comp[1]
        take_up(it, R, sol, comp, dinv, current[s], sums[s])
    for j in sorted(drawn):
        print('bui', it, j, '%.9g' % drawn[j])
    if it > R:
        rounds += 1
        theta_sums += [sol[0], sol[0] ** 2, dinv[0]]

print_averaged(['one.1'], theta_sums, rounds)
print_averaged(['x.1'], sums[1], rounds)
print_averaged(['mu.1'], sums[2], rounds)
