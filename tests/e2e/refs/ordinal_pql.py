"""Reference fits of cumulative-link models of ordered categories by the
working variables of the threshold model, in dense numpy.

Each record of category y in 1..K+1 gives K rows, one per threshold j, with
predictor eta_j = theta_j + x'b (+ u_g); P_j = F(eta_j) is P(y <= j).  The
working variate of row j is eta_j + (c_j - P_j) / P'_j with c_j the
cumulative indicator [y <= j]; the record's weight block is
N D S^-1 D, D = diag(P'_j), S the covariance of the cumulative indicators,
whose inverse is tri-diagonal.

  glm:  Fisher scoring to convergence (checks MASS::polr of
        examples/ordinal_glm/ordinal_glm.R independently);
  glmm: penalized quasi-likelihood: the REML estimate of the group
        variance for the normal model z ~ X b + Z u, var(u) = s2 I,
        var(e) = W^-1 (dispersion fixed at 1), then the BLUP predictor,
        repeated until the predictor stops changing.

Run: /usr/bin/python3 tests/e2e/refs/ordinal_pql.py  (from the repository)
It also writes examples/ordinal_glmm/ordinal_glmm.csv (fixed seed).
"""
import os
import numpy as np
from scipy.optimize import brentq
from scipy.stats import norm

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")


def link(name):
    if name == "logit":
        f = lambda e: 1 / (1 + np.exp(-e))
        return f, lambda e: f(e) * (1 - f(e))
    return norm.cdf, norm.pdf


def working(eta, y, n, K, name):
    """Working variates and the block-diagonal weight matrix; deviance."""
    F, dF = link(name)
    R = len(y)
    z = np.zeros(R * K)
    W = np.zeros((R * K, R * K))
    dev = 0.0
    for r in range(R):
        e = eta[r * K:(r + 1) * K]
        P, d = F(e), dF(e)
        c = (y[r] <= np.arange(1, K + 1)).astype(float)
        z[r * K:(r + 1) * K] = e + (c - P) / d
        q = np.diff(np.concatenate([[0.0], P, [1.0]]))
        Si = np.zeros((K, K))
        for k in range(K):
            Si[k, k] = 1 / q[k] + 1 / q[k + 1]
            if k + 1 < K:
                Si[k, k + 1] = Si[k + 1, k] = -1 / q[k + 1]
        W[r * K:(r + 1) * K, r * K:(r + 1) * K] = n[r] * np.diag(d) @ Si @ np.diag(d)
        dev += 2 * n[r] * np.log(1 / q[int(y[r]) - 1])
    return z, W, dev


def design(x, K):
    """Rows: record-major, K per record; columns Trait_1..K then x."""
    R = x.shape[0]
    X = np.zeros((R * K, K + x.shape[1]))
    for r in range(R):
        for j in range(K):
            X[r * K + j, j] = 1
            X[r * K + j, K:] = x[r]
    return X


def glm(x, y, n, K, name):
    X = design(x, K)
    eta = X @ np.concatenate([norm.ppf(np.arange(1, K + 1) / (K + 1)) * 0, np.zeros(x.shape[1])])
    eta += np.tile(np.linspace(-1, 1, K), len(y))
    for _ in range(200):
        z, W, dev = working(eta, y, n, K, name)
        b = np.linalg.solve(X.T @ W @ X, X.T @ W @ z)
        new = X @ b
        if np.max(np.abs(new - eta)) < 1e-13:
            break
        eta = new
    z, W, dev = working(X @ b, y, n, K, name)
    return b, dev, reml_logl(X, None, 0.0, z, W)


def reml_logl(X, Z, s2, z, W):
    """REML log-likelihood of z ~ X b (+ Z u), var = s2 ZZ' + W^-1, without
    the constant -(nu/2) ln(2 pi)."""
    V = np.linalg.inv(W) + (s2 * Z @ Z.T if Z is not None else 0.0)
    Vi = np.linalg.inv(V)
    XVX = X.T @ Vi @ X
    r = z - X @ np.linalg.solve(XVX, X.T @ Vi @ z)
    return -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XVX)[1] + r @ Vi @ r)


def pql(x, g, y, n, K, name):
    X = design(x, K)
    G = int(g.max())
    Z = np.zeros((len(y) * K, G))
    for r in range(len(y)):
        Z[r * K:(r + 1) * K, int(g[r]) - 1] = 1
    b, _, _ = glm(x, y, n, K, name)
    eta = X @ b

    def score(s2, z, W):
        # d REML / d s2 = -(tr(P ZZ') - r'P ZZ' P r) / 2, P the REML projection.
        V = s2 * Z @ Z.T + np.linalg.inv(W)
        Vi = np.linalg.inv(V)
        P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
        ZZ = Z @ Z.T
        return -0.5 * (np.trace(P @ ZZ) - z @ P @ ZZ @ P @ z)

    for it in range(1000):
        z, W, dev = working(eta, y, n, K, name)
        s2 = brentq(lambda s: score(s, z, W), 1e-4, 20, xtol=1e-15, rtol=1e-15)
        V = s2 * Z @ Z.T + np.linalg.inv(W)
        Vi = np.linalg.inv(V)
        b = np.linalg.solve(X.T @ Vi @ X, X.T @ Vi @ z)
        u = s2 * Z.T @ Vi @ (z - X @ b)
        new = X @ b + Z @ u
        change = np.max(np.abs(new - eta))
        eta = new
        if change < 1e-11:
            break
    z, W, dev = working(eta, y, n, K, name)
    return b, u, s2, dev, it, reml_logl(X, Z, s2, z, W)


def main():
    d = np.genfromtxt(os.path.join(ROOT, "examples/ordinal_glm/ordinal_glm.csv"), delimiter=",", names=True)
    x = np.column_stack([d["x1"], d["x2"]])
    for name in ("logit", "probit"):
        b, dev, logl = glm(x, d["y"], d["n"], 3, name)
        print("glm", name, "thresholds, x1, x2:", np.array2string(b, precision=12), "deviance %.10f" % dev,
              "REML logL %.6f" % logl)

    rng = np.random.default_rng(4040)
    groups, per = 10, 9
    g = np.repeat(np.arange(1, groups + 1), per)
    x1 = np.round(rng.normal(size=groups * per), 2)
    w = rng.integers(1, 4, size=groups * per)
    u = rng.normal(scale=0.9, size=groups)
    lat = 0.7 * x1 + u[g - 1] + rng.logistic(size=groups * per)
    y = np.digitize(lat, [-1.0, 0.4]) + 1  # three categories, two thresholds
    path = os.path.join(ROOT, "examples/ordinal_glmm/ordinal_glmm.csv")
    with open(path, "w") as f:
        f.write("g,x1,n,y\n")
        for row in zip(g, x1, w, y):
            f.write("%d,%.2f,%d,%d\n" % row)
    b, uu, s2, dev, it, logl = pql(x1[:, None], g, y, w, 2, "logit")
    print("glmm logit thresholds, x1:", np.array2string(b, precision=12), "group variance %.12f" % s2,
          "deviance %.10f" % dev, "REML logL %.6f" % logl, "iterations", it)
    print("glmm group effects:", np.array2string(uu, precision=10))


if __name__ == "__main__":
    main()
