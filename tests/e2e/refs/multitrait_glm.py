"""Reference fits of generalized models of several traits and of threshold
models whose categories are counted in several fields, in dense numpy.

Every record gives one row per trait (rows of missing traits are left out);
the rows are stacked trait within record.  The working variate of a row is
eta + (y - mu) / mu' and its weight N mu'^2 / V(mu); the rows are
independent given the random effects (residual W^-1, dispersion fixed at 1).

  poisson_twotraits: two Poisson counts per record, Trait and Trait.x fixed,
      Trait.group random with an unstructured 2 x 2 covariance S (identity
      over the groups).  Penalized quasi-likelihood: the REML estimate of S
      for the normal model z ~ X b + Z u, var(u) = S (x) I, var(e) = W^-1
      (Fisher scoring on the exact REML score to 1e-13), then the BLUP
      predictor, repeated until the predictor stops changing.
  binomial_twotraits: two binomial counts per record out of one total,
      Trait and Trait.x fixed: iteratively reweighted least squares, the
      same as one binomial glm per trait (binomial_twotraits.R checks it).
  ordinal_counts: a cumulative logit model whose records hold the counts of
      four ordered categories in four fields: Fisher scoring with the weight
      blocks of tests/e2e/refs/ordinal_pql.py on the records expanded to one
      weighted record per category.

The LogL figures are the working model's REML log-likelihood at the fit,
without the constant -(nu/2) ln(2 pi).

Run: /usr/bin/python3 tests/e2e/refs/multitrait_glm.py  (from the repository)
It also writes the data of examples/poisson_twotraits, binomial_twotraits
and ordinal_counts (fixed seed).
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
sys.path.insert(0, HERE)
import ordinal_pql  # noqa: E402


def reml_parts(X, Vi):
    XVX = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(XVX, X.T @ Vi)
    return XVX, P


def reml_logl(X, V, z):
    Vi = np.linalg.inv(V)
    XVX, P = reml_parts(X, Vi)
    return -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XVX)[1] + z @ P @ z)


def us_reml(X, Zt, z, W, S):
    """REML estimate of the 2 x 2 covariance S of the trait effects: Zt[k]
    is the design of trait k's group effects; Fisher scoring on (s11, s21,
    s22) with the exact score."""
    Wi = np.diag(1 / W)
    D = [Zt[0] @ Zt[0].T, Zt[1] @ Zt[0].T + Zt[0] @ Zt[1].T, Zt[1] @ Zt[1].T]
    theta = np.array([S[0, 0], S[1, 0], S[1, 1]])
    for _ in range(200):
        V = Wi + theta[0] * D[0] + theta[1] * D[1] + theta[2] * D[2]
        _, P = reml_parts(X, np.linalg.inv(V))
        Pz = P @ z
        score = np.array([-0.5 * (np.trace(P @ d) - Pz @ d @ Pz) for d in D])
        info = np.array([[0.5 * np.trace(P @ a @ P @ b) for b in D] for a in D])
        step = np.linalg.solve(info, score)
        theta = theta + step
        if np.max(np.abs(step)) < 1e-13:
            break
    S = np.array([[theta[0], theta[1]], [theta[1], theta[2]]])
    V = Wi + theta[0] * D[0] + theta[1] * D[1] + theta[2] * D[2]
    return S, V


def poisson_twotraits():
    rng = np.random.default_rng(4041)
    groups, per = 10, 6
    g = np.repeat(np.arange(1, groups + 1), per)
    x = np.round(rng.uniform(0, 2, size=groups * per), 2)
    L = np.linalg.cholesky(np.array([[0.30, 0.15], [0.15, 0.40]]))
    u = rng.normal(size=(groups, 2)) @ L.T
    y1 = rng.poisson(np.exp(0.5 + 0.4 * x + u[g - 1, 0])).astype(float)
    y2 = rng.poisson(np.exp(0.2 - 0.3 * x + u[g - 1, 1])).astype(float)
    y1[[17]] = np.nan
    y2[[4, 29, 51]] = np.nan
    folder = os.path.join(ROOT, "examples/poisson_twotraits")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "poisson_twotraits.csv"), "w") as f:
        f.write("group,x,y1,y2\n")
        for row in zip(g, x, y1, y2):
            f.write("%d,%.2f,%s,%s\n" % (row[0], row[1], "NA" if np.isnan(row[2]) else "%d" % row[2],
                                         "NA" if np.isnan(row[3]) else "%d" % row[3]))

    # Rows: record-major, trait within record, missing traits left out.
    rows = [(r, t) for r in range(len(g)) for t in range(2) if not np.isnan((y1, y2)[t][r])]
    y = np.array([(y1, y2)[t][r] for r, t in rows])
    X = np.zeros((len(rows), 4))  # Trait 1, Trait 2, Trait.x 1, Trait.x 2
    Zt = [np.zeros((len(rows), groups)), np.zeros((len(rows), groups))]
    for i, (r, t) in enumerate(rows):
        X[i, t] = 1
        X[i, 2 + t] = x[r]
        Zt[t][i, g[r] - 1] = 1
    eta = np.log(np.maximum(y, 0.5))
    S = np.array([[0.1, 0.0], [0.0, 0.1]])
    for it in range(1000):
        mu = np.exp(eta)
        z, W = eta + (y - mu) / mu, mu
        S, V = us_reml(X, Zt, z, W, S)
        Vi = np.linalg.inv(V)
        b = np.linalg.solve(X.T @ Vi @ X, X.T @ Vi @ z)
        Z = np.hstack(Zt)
        G = np.kron(S, np.eye(groups))
        u_hat = G @ Z.T @ Vi @ (z - X @ b)
        new = X @ b + Z @ u_hat
        change = np.max(np.abs(new - eta))
        eta = new
        if change < 1e-11:
            break
    mu = np.exp(eta)
    z, W = eta + (y - mu) / mu, mu
    V = np.diag(1 / W) + Z @ np.kron(S, np.eye(groups)) @ Z.T
    dev = 2 * np.sum(np.where(y > 0, y * np.log(np.where(y > 0, y, 1) / mu), 0) - (y - mu))
    print("poisson_twotraits iterations", it, "change %.1e" % change)
    print("  Trait 1, Trait 2, Trait.x 1, Trait.x 2:", np.array2string(b, precision=12))
    print("  S11 S21 S22: %.12f %.12f %.12f" % (S[0, 0], S[1, 0], S[1, 1]))
    print("  group effects trait 1:", np.array2string(u_hat[:groups], precision=10))
    print("  group effects trait 2:", np.array2string(u_hat[groups:], precision=10))
    print("  deviance %.10f" % dev, "REML logL %.6f" % reml_logl(X, V, z))


def binomial_twotraits():
    rng = np.random.default_rng(4042)
    n_rec = 40
    x = np.round(rng.uniform(-1, 1, size=n_rec), 2)
    total = rng.integers(5, 16, size=n_rec)
    p1 = 1 / (1 + np.exp(-(0.3 + 0.9 * x)))
    p2 = 1 / (1 + np.exp(-(-0.5 - 0.6 * x)))
    y1 = rng.binomial(total, p1)
    y2 = rng.binomial(total, p2)
    folder = os.path.join(ROOT, "examples/binomial_twotraits")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "binomial_twotraits.csv"), "w") as f:
        f.write("x,total,y1,y2\n")
        for row in zip(x, total, y1, y2):
            f.write("%.2f,%d,%d,%d\n" % row)
    out = []
    for y in (y1, y2):
        X = np.column_stack([np.ones(n_rec), x])
        p = y / total
        eta = np.log((p * 0.6 + 0.2) / (1 - (p * 0.6 + 0.2)))
        for _ in range(200):
            mu = 1 / (1 + np.exp(-eta))
            d = mu * (1 - mu)
            z, W = eta + (p - mu) / d, total * d
            b = np.linalg.solve(X.T @ (W[:, None] * X), X.T @ (W * z))
            new = X @ b
            if np.max(np.abs(new - eta)) < 1e-14:
                break
            eta = new
        mu = 1 / (1 + np.exp(-X @ b))
        dev = 2 * np.sum(total * (np.where(p > 0, p * np.log(np.where(p > 0, p, 1) / mu), 0) +
                                  np.where(p < 1, (1 - p) * np.log(np.where(p < 1, 1 - p, 1) / (1 - mu)), 0)))
        out.append((b, dev))
    print("binomial_twotraits intercept, slope by trait:", [np.array2string(b, precision=12) for b, _ in out])
    print("  deviances %.10f %.10f total %.10f" % (out[0][1], out[1][1], out[0][1] + out[1][1]))


def ordinal_counts():
    rng = np.random.default_rng(4043)
    n_rec = 30
    x = np.round(rng.normal(size=n_rec), 2)
    cuts = np.array([-1.0, 0.2, 1.3])
    counts = np.zeros((n_rec, 4), dtype=int)
    for r in range(n_rec):
        lat = 0.8 * x[r] + rng.logistic(size=rng.integers(4, 12))
        counts[r] = np.bincount(np.digitize(lat, cuts), minlength=4)
    folder = os.path.join(ROOT, "examples/ordinal_counts")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "ordinal_counts.csv"), "w") as f:
        f.write("x,c1,c2,c3,c4\n")
        for r in range(n_rec):
            f.write("%.2f,%d,%d,%d,%d\n" % ((x[r],) + tuple(counts[r])))
    # One weighted record per observed category.
    xs, ys, ns = [], [], []
    for r in range(n_rec):
        for c in range(4):
            if counts[r, c] > 0:
                xs.append(x[r])
                ys.append(c + 1)
                ns.append(counts[r, c])
    b, dev, logl = ordinal_pql.glm(np.array(xs)[:, None], np.array(ys), np.array(ns, dtype=float), 3, "logit")
    # The deviance against the saturated model of each record's proportions
    # (the program's): minus 2 sum n_c ln(p_c) less.
    props = counts / counts.sum(axis=1, keepdims=True)
    saturated = dev + 2 * np.sum(np.where(counts > 0, counts * np.log(np.where(props > 0, props, 1)), 0))
    print("ordinal_counts thresholds, x:", np.array2string(b, precision=12), "deviance %.10f" % dev,
          "deviance against the records' proportions %.10f" % saturated)
    # The program's rows are one block per data record, with the record's
    # total as its weight: the same fit; its LogL is that of those blocks.
    X = ordinal_pql.design(x[:, None], 3)
    eta = X @ b
    F, dF = ordinal_pql.link("logit")
    R = n_rec * 3
    z, W = np.zeros(R), np.zeros((R, R))
    for r in range(n_rec):
        e = eta[3 * r:3 * r + 3]
        P, d = F(e), dF(e)
        total = counts[r].sum()
        c = np.cumsum(counts[r])[:3] / total
        z[3 * r:3 * r + 3] = e + (c - P) / d
        q = np.diff(np.concatenate([[0.0], P, [1.0]]))
        Si = np.diag(1 / q[:3] + 1 / q[1:]) - np.diag(1 / q[1:3], 1) - np.diag(1 / q[1:3], -1)
        W[3 * r:3 * r + 3, 3 * r:3 * r + 3] = total * np.diag(d) @ Si @ np.diag(d)
    print("  REML logL of the record blocks %.6f" % reml_logl(X, np.linalg.inv(W), z))


if __name__ == "__main__":
    poisson_twotraits()
    binomial_twotraits()
    ordinal_counts()
