# Maximum of the non-adaptive Gauss-Hermite likelihood of a random-intercept
# GLMM (binomial logit with totals, Poisson log), by scipy: the reference of
# aiquad_test.cpp.  Run: /usr/bin/python3 quad_reference.py
#
# The likelihood uses the same nodes for every group (the stored rules are
# not adapted) and the same bounds on the predictor and mean as the pass.
# For comparison, lme4's glmer (adaptive nodes, nAGQ = 20) on the same data
# gives (intercept, x, theta):
#   binomial: 0.19354349 0.78705303 0.79404770 (20 fixed nodes: 0.18993 0.78662 0.80532)
#   Poisson:  0.07558600 0.35541547 0.33493073 (20 fixed nodes: 0.07559 0.35542 0.33493)
# The binomial groups (totals up to 12) have sharp posteriors that fixed
# nodes follow poorly: at glmer's estimates the exact integral (scipy quad)
# is -80.5038, the 20 fixed nodes give -80.4887.  glmer's logLik leaves
# out constant terms, so it is not compared.
import numpy as np
from scipy import optimize, special

def rule(u):
    x, w = np.polynomial.hermite.hermgauss(u)
    return np.sqrt(2.0) * x, w / np.sqrt(np.pi)

def make_data():
    rng = np.random.default_rng(20261215)
    bin_rows, poi_rows = [], []
    for g in range(1, 11):
        b = rng.normal(0, 0.8)
        for _ in range(rng.integers(3, 7)):
            x = round(rng.uniform(-1.5, 1.5), 2)
            n = int(rng.integers(3, 13))
            p = 1 / (1 + np.exp(-(-0.4 + 0.8 * x + b)))
            bin_rows.append((int(rng.binomial(n, p)), x, n, g))
    # The Poisson data have their own stream: with fixed nodes the
    # likelihood of many data sets has several local maxima in theta (a
    # group whose posterior falls between nodes); on these it has one, for
    # 10 and 20 nodes (profile in theta over 0.02 .. 2).
    rng = np.random.default_rng(2)
    for g in range(1, 13):
        b = rng.normal(0, 0.5)
        for _ in range(rng.integers(3, 7)):
            x = round(rng.uniform(-1.5, 1.5), 2)
            poi_rows.append((int(rng.poisson(np.exp(0.3 + 0.4 * x + b))), x, 1, g))
    return np.array(bin_rows, float), np.array(poi_rows, float)

def loglik(par, d, family, u):
    z, w = rule(u)
    b0, b1, th = par
    total = 0.0
    for g in np.unique(d[:, 3]):
        r = d[d[:, 3] == g]
        y, x, n = r[:, 0], r[:, 1], r[:, 2]
        eta = b0 + b1 * x[:, None] + th * z[None, :]
        if family == "binomial":
            eta = np.clip(eta, -10, 10)
            mu = np.clip(1 / (1 + np.exp(-eta)), 1e-4, 1 - 1e-4)
            lf = (special.gammaln(n + 1) - special.gammaln(y + 1) - special.gammaln(n - y + 1))[:, None] \
                + y[:, None] * np.log(mu) + (n - y)[:, None] * np.log(1 - mu)
        else:
            mu = np.exp(np.clip(eta, -15, 15))
            lf = y[:, None] * np.log(mu) - mu - special.gammaln(y + 1)[:, None]
        s = np.log(w) + lf.sum(axis=0)
        total += special.logsumexp(s)
    return total

def polish(f, x, h=1e-4, steps=6):
    # Newton steps with central-difference gradient and Hessian.
    x = np.array(x, float)
    k = len(x)
    for _ in range(steps):
        g = np.zeros(k); H = np.zeros((k, k))
        for i in range(k):
            e = np.zeros(k); e[i] = h
            g[i] = (f(x + e) - f(x - e)) / (2 * h)
            for j in range(k):
                e2 = np.zeros(k); e2[j] = h
                H[i, j] = (f(x + e + e2) - f(x + e - e2) - f(x - e + e2) + f(x - e - e2)) / (4 * h * h)
        x = x - np.linalg.solve(H, g)
    return x, g

if __name__ == "__main__":
    bd, pd = make_data()
    for name, d in (("binomial", bd), ("poisson", pd)):
        print(name, len(d), "rows")
        print("{" + ", ".join("{%g, %g, %g, %g}" % tuple(r) for r in d) + "}")
        for u in (10, 20):
            f = lambda p: -loglik(p, d, name, u)
            r = optimize.minimize(f, [0.0, 0.0, 0.5], method="Nelder-Mead",
                                  options=dict(xatol=1e-10, fatol=1e-13, maxiter=20000, maxfev=40000))
            r = optimize.minimize(f, r.x, method="BFGS", options=dict(gtol=1e-9))
            x, g = polish(f, r.x)
            r.x, r.fun = x, f(x)
            print(u, "points: b0 b1 theta = %.10f %.10f %.10f  logL = %.10f  grad %s" % (*r.x, -r.fun, g))
    np.savetxt("bin.csv", bd, fmt="%g", delimiter=",", header="y,x,n,g", comments="")
    np.savetxt("poi.csv", pd, fmt="%g", delimiter=",", header="y,x,n,g", comments="")
