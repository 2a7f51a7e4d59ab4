#!/usr/bin/python3
"""Dense REML fits of examples/met_fa/metfa.csv (the reference figures of the
multi-environment e2e test).

Model: yield ~ env (treatment contrasts) + env.variety random with
covariance G (x) I over varieties, residual sigma^2 I.  With H = Z (G* (x) I)
Z' + I, G = sigma^2 G*, the residual variance profiled out, the REML
log-likelihood without the constant -(nu/2) ln(2 pi) (nu = n - rank X) is
  -0.5 [nu log s2 + log|H| + log|X'H^-1 X| + nu],  s2 = y'P_H y / nu.
G* is a one-factor covariance Lambda Lambda' + Psi (8 ratios) or
unstructured (10 ratios, packed lower triangle).  The maximum is found from
the exact gradient (-0.5 [tr(P dH) - y'P dH P y / s2]) by average-information
steps while its largest element is above 1e-3, then Newton steps with its
central-difference Jacobian (step 1e-6) as Hessian, with step halving,
until the largest gradient element is below 1e-9.
Run: /usr/bin/python3 tests/e2e/refs/met_reml.py
"""
import csv
import os

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(here, "../../../examples/met_fa/metfa.csv"))))
y = np.array([float(r["yield"]) for r in rows])
envs = sorted({r["env"] for r in rows})
vars_ = sorted({r["variety"] for r in rows})
n, ne, nv = len(y), len(envs), len(vars_)
X = np.zeros((n, ne))
X[:, 0] = 1.0
Z = np.zeros((n, ne * nv))
for k, r in enumerate(rows):
    e = envs.index(r["env"])
    if e > 0:
        X[k, e] = 1.0
    Z[k, e * nv + vars_.index(r["variety"])] = 1.0
nu = n - ne


def loglik(gstar):
    if np.min(np.linalg.eigvalsh(gstar)) <= 0.0:
        return -np.inf, np.nan  # outside the parameter space: step halving steps back
    h = Z @ np.kron(gstar, np.eye(nv)) @ Z.T + np.eye(n)
    hi = np.linalg.inv(h)
    xhx = X.T @ hi @ X
    p = hi - hi @ X @ np.linalg.solve(xhx, X.T @ hi)
    s2 = y @ p @ y / nu
    return -0.5 * (nu * np.log(s2) + np.linalg.slogdet(h)[1] + np.linalg.slogdet(xhx)[1] + nu), s2


def facv(t):
    lam, psi = t[:ne], t[ne:]
    return np.outer(lam, lam) + np.diag(psi)


def facv_derivatives(t):
    lam = t[:ne]
    out = []
    for i in range(ne):
        d = np.zeros((ne, ne))
        d[i, :] += lam
        d[:, i] += lam
        out.append(d)
    for i in range(ne):
        d = np.zeros((ne, ne))
        d[i, i] = 1.0
        out.append(d)
    return out


def us(t):
    g = np.zeros((ne, ne))
    k = 0
    for i in range(ne):
        for j in range(i + 1):
            g[i, j] = g[j, i] = t[k]
            k += 1
    return g


def us_derivatives(t):
    out = []
    for i in range(ne):
        for j in range(i + 1):
            d = np.zeros((ne, ne))
            d[i, j] = d[j, i] = 1.0
            out.append(d)
    return out


def gradient(model, derivatives, t, with_ai=False):
    """Exact gradient -0.5 [tr(P dH) - y'P dH P y / s2] and, on request,
    the average information 0.5 y'P dH_i P dH_j P y / s2."""
    h = Z @ np.kron(model(t), np.eye(nv)) @ Z.T + np.eye(n)
    hi = np.linalg.inv(h)
    p = hi - hi @ X @ np.linalg.solve(X.T @ hi @ X, X.T @ hi)
    py = p @ y
    s2 = y @ py / nu
    g, w = [], []
    for d in derivatives(t):
        dh = Z @ np.kron(d, np.eye(nv)) @ Z.T
        g.append(-0.5 * (np.sum(p * dh) - py @ dh @ py / s2))
        w.append(dh @ py)
    if not with_ai:
        return np.array(g)
    w = np.array(w)
    return np.array(g), 0.5 * (w @ p @ w.T) / s2


def newton(model, derivatives, t):
    """Average-information steps while the gradient is large, then Newton
    steps on the central-difference Jacobian of the exact gradient."""
    f = lambda v: loglik(model(v))[0]
    m = len(t)
    for _ in range(200):
        g, ai = gradient(model, derivatives, t, True)
        if np.max(np.abs(g)) < 1e-9:
            break
        if np.max(np.abs(g)) > 1e-3:
            step = np.linalg.solve(ai, g)
        else:
            hs = 1e-6
            hess = np.array([(gradient(model, derivatives, t + hs * e) - gradient(model, derivatives, t - hs * e)) /
                             (2 * hs) for e in np.eye(m)])
            step = -np.linalg.solve(0.5 * (hess + hess.T), g)
        base = f(t)
        for _ in range(30):
            if f(t + step) >= base - 1e-10:
                break
            step /= 2
        t = t + step
    return t, f(t), np.max(np.abs(g))


def report(name, model, derivatives, t):
    t, ll, grad = newton(model, derivatives, t)
    s2 = loglik(model(t))[1]
    np.set_printoptions(precision=12, linewidth=200)
    print(name, "max|gradient|", grad)
    print("  ratios", repr(t))
    print("  G* packed", repr(np.array([model(t)[i, j] for i in range(ne) for j in range(i + 1)])))
    print("  S2 %.12g  logL %.12g" % (s2, ll))
    return t


tf = report("FACV1", facv, facv_derivatives, np.array([2.0, 1.5, 2.5, 1.0, 1.0, 1.0, 1.0, 1.0]))
report("US", us, us_derivatives, np.array([v for i in range(ne) for v in facv(tf)[i, : i + 1]]))
