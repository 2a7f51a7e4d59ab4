#!/usr/bin/python3
"""Writes the data sets of the default-start optimum tests (fixed seeds, so
every run writes the same files).  Run from this folder:
    /usr/bin/python3 make_data.py

fa_met.csv      8 environments x 40 varieties x 2 replicates, variety effects
                by environment from a one-factor covariance l l' + Psi.
xfa_met.csv     10 environments x 50 varieties, each environment growing a
                random subset of the varieties (the first 45 of them on two
                plots), effects from a two-factor covariance.
arma_series.csv 60 subjects (two groups of 30) x 12 times, within each
                subject an ARMA(1,1) series e(t) = phi e(t-1) + a(t) - theta a(t-1),
                phi 0.7, theta -0.2, innovations N(0, 4), started stationary;
                y = 10 + 1.5 [group 2] + e.
traits3.csv     three traits on 300 plants in 60 families (5 each), family
                and plant effects with full 3 x 3 covariances, 106 of the
                900 values missing (never all three of a plant).
"""
import numpy as np


def fa_met():
    rng = np.random.default_rng(2024)
    env, var, reps = 8, 40, 2
    l = np.array([1.8, 1.2, 2.1, 0.9, 1.5, 1.1, 2.0, 0.7])
    psi = np.array([0.8, 1.1, 0.6, 1.3, 0.9, 1.2, 0.7, 1.0])
    g = np.outer(l, l) + np.diag(psi)
    eff = rng.multivariate_normal(np.zeros(env), g, size=var)
    means = np.linspace(20.0, 41.0, env)
    with open("fa_met.csv", "w") as f:
        f.write("yield,env,variety\n")
        for e in range(env):
            for v in range(var):
                for _ in range(reps):
                    y = means[e] + eff[v, e] + 1.2 * rng.standard_normal()
                    f.write(f"{y:.3f},E{e + 1},V{v + 1:02d}\n")


def xfa_met():
    rng = np.random.default_rng(77)
    env, var, twice = 10, 50, 45
    lam = np.array([[2.0, 0.0], [1.6, 0.8], [2.2, -0.6], [1.2, 1.1], [1.8, 0.3],
                    [0.9, -1.2], [2.4, 0.5], [1.5, -0.4], [1.1, 1.4], [2.0, -0.9]])
    psi = np.array([1.6, 1.4, 1.8, 1.5, 1.7, 1.6, 1.4, 1.9, 1.5, 1.6])
    g = lam @ lam.T + np.diag(psi)
    eff = rng.multivariate_normal(np.zeros(env), g, size=var)
    means = np.linspace(30.0, 57.0, env)
    rows = []
    for e in range(env):
        grown = sorted(rng.choice(var, size=int(rng.integers(44, 51)), replace=False))
        for k, v in enumerate(grown):
            for _ in range(2 if k < twice else 1):
                rows.append((means[e] + eff[v, e] + rng.standard_normal(), e, v))
    with open("xfa_met.csv", "w") as f:
        f.write("yield,env,variety\n")
        for y, e, v in rows:
            f.write(f"{y:.3f},E{e + 1:02d},V{v + 1:02d}\n")
    return len(rows)


def arma_series():
    import math
    import random
    rng = random.Random(5)
    phi, theta, sd = 0.7, -0.2, 2.0
    var0 = sd * sd * (1 - 2 * phi * theta + theta * theta) / (1 - phi * phi)
    rows = []
    for subject in range(1, 61):
        group = 1 if subject <= 30 else 2
        a = rng.gauss(0, sd)
        e = a + rng.gauss(0, math.sqrt(var0 - sd * sd))
        for time in range(1, 13):
            if time > 1:
                a_new = rng.gauss(0, sd)
                e = phi * e + a_new - theta * a
                a = a_new
            rows.append(f"{subject},{group},{time},{10 + (1.5 if group == 2 else 0) + e:.4f}")
    with open("arma_series.csv", "w") as f:
        f.write("subject,group,time,y\n" + "\n".join(rows) + "\n")


def traits3():
    rng = np.random.default_rng(5)
    fam, per = 60, 5
    g = np.array([[2.0, 0.8, -0.5], [0.8, 1.5, 0.4], [-0.5, 0.4, 1.0]])
    r = np.array([[3.0, 1.2, 0.6], [1.2, 2.5, -0.7], [0.6, -0.7, 2.0]])
    means = np.array([10.0, 20.0, 5.0])
    u = rng.multivariate_normal(np.zeros(3), g, size=fam)
    y = np.zeros((fam * per, 3))
    for i in range(fam * per):
        y[i] = means + u[i // per] + rng.multivariate_normal(np.zeros(3), r)
    present = np.ones(y.shape, dtype=bool)
    dropped = 0
    while dropped < 106:
        i, t = int(rng.integers(fam * per)), int(rng.integers(3))
        if present[i, t] and present[i].sum() > 1:
            present[i, t] = False
            dropped += 1
    with open("traits3.csv", "w") as f:
        f.write("family,y1,y2,y3\n")
        for i in range(fam * per):
            vals = [f"{y[i, t]:.3f}" if present[i, t] else "NA" for t in range(3)]
            f.write(f"{i // per + 1}," + ",".join(vals) + "\n")


if __name__ == "__main__":
    fa_met()
    print("xfa records", xfa_met())
    arma_series()
    traits3()
