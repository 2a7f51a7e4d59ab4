#!/usr/bin/python3
"""Dense REML fits of examples/met_xfa/metxfa.csv (the reference figures of
the XFA e2e tests).

Model: yield ~ env (treatment contrasts) + env.variety random with
covariance G* (x) I over varieties (G = sigma^2 G*), residual sigma^2 I.
With H = Z (G* (x) I) Z' + I and the residual variance profiled out, the
REML log-likelihood without the constant -(nu/2) ln(2 pi) (nu = n - rank X)
is  -0.5 [nu log s2 + log|H| + log|X'H^-1 X| + nu],  s2 = y'P_H y / nu.

G* = L L' + Psi with L of 10 x k (k = 1, 2); loading (1, 2) is held at 0 to
take out the rotation (any L of the same L L' is the same model).  With
`zero` the specific variances of the listed environments are held at 0 (the
reduced-rank model fitted directly: those environments' effects are exact
combinations of the factors).  The gradient is exact:
dl/dG* = -0.5 (M1 - M2 / s2), M1(i, j) = sum over varieties of
(Z'PZ)[(i, v), (j, v)] (summed from P directly), M2(i, j) = sum over
varieties of (Z'Py)(i, v) (Z'Py)(j, v); dl/dL = 2 (dl/dG*) L, dl/dpsi = diag(dl/dG*); the specific variances are
parametrised by their logarithms, so every step stays inside the space.  BFGS from a
moderate start, then Newton steps with the central-difference Jacobian of
the exact gradient (step 1e-6) until the largest gradient element is below
1e-9.  Prints L L' + Psi (packed lower triangle), Psi, the eigenvalues of
L L' + Psi (numpy.linalg.eigh), s2 and the log-likelihood.
Run: /usr/bin/python3 tests/e2e/refs/met_xfa_reml.py
"""
import csv
import os

import numpy as np
from scipy.optimize import minimize

here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(here, "../../../examples/met_xfa/metxfa.csv"))))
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
E = np.zeros((n, ne))  # environment of each record
for k, r in enumerate(rows):
    E[k, envs.index(r["env"])] = 1.0
variety = np.array([vars_.index(r["variety"]) for r in rows])
same_variety = (variety[:, None] == variety[None, :]).astype(float)


class Model:
    def __init__(self, k, zero=()):
        self.k, self.zero = k, set(zero)
        # free parameters: the loadings except (1, j > 1) ... (j - 1, j), then the free psi
        self.free_l = [(i, j) for j in range(k) for i in range(ne) if i >= j]
        self.free_psi = [i for i in range(ne) if i not in self.zero]

    def unpack(self, t):
        L = np.zeros((ne, self.k))
        psi = np.zeros(ne)
        for v, (i, j) in zip(t, self.free_l):
            L[i, j] = v
        psi[self.free_psi] = np.exp(t[len(self.free_l):])
        return L, psi

    def fit_parts(self, t):
        L, psi = self.unpack(t)
        g = L @ L.T + np.diag(psi)
        if np.min(np.linalg.eigvalsh(g)) < -1e-12:
            return None
        # Z (G* x I) Z': G*(env r, env s) for records of the same variety.
        h = (E @ g @ E.T) * same_variety + np.eye(n)
        hi = np.linalg.inv(h)
        xhx = X.T @ hi @ X
        p = hi - hi @ X @ np.linalg.solve(xhx, X.T @ hi)
        s2 = y @ p @ y / nu
        ll = -0.5 * (nu * np.log(s2) + np.linalg.slogdet(h)[1] + np.linalg.slogdet(xhx)[1] + nu)
        return L, psi, g, p, s2, ll

    def loglik(self, t):
        parts = self.fit_parts(t)
        return -np.inf if parts is None else parts[5]

    def gradient(self, t):
        L, psi, g, p, s2, ll = self.fit_parts(t)
        # M1(i, j) = sum of P(r, s) over records r of environment i and s of
        # environment j with the same variety; M2 from the sums of Py by cell.
        m1 = E.T @ (p * same_variety) @ E
        py = p @ y
        bb = (Z.T @ py).reshape(ne, nv)
        m2 = bb @ bb.T
        dg = -0.5 * (m1 - m2 / s2)
        dl = 2.0 * dg @ L
        return np.array([dl[i, j] for (i, j) in self.free_l] + [dg[i, i] * psi[i] for i in self.free_psi])

    def fit(self, start):
        return maximise(self.loglik, self.gradient, start)


def maximise(loglik, gradient, start):
    """BFGS from start, then Newton steps with the central-difference
    Jacobian of the exact gradient (halved while the log-likelihood falls)
    until the largest gradient element is below 1e-9."""
    res = minimize(lambda t: -loglik(t), start, jac=lambda t: -gradient(t), method="BFGS",
                   options={"gtol": 1e-6, "maxiter": 3000})
    t = res.x
    for _ in range(30):
        gr = gradient(t)
        if np.max(np.abs(gr)) < 1e-9:
            break
        jac = np.zeros((len(t), len(t)))
        for c in range(len(t)):
            e = np.zeros(len(t))
            e[c] = 1e-6
            jac[:, c] = (gradient(t + e) - gradient(t - e)) / 2e-6
        step = np.linalg.solve(jac, -gr)
        f = 1.0
        while loglik(t + f * step) < loglik(t) - 1e-12 and f > 1e-4:
            f /= 2
        t = t + f * step
    return t


def report(name, model, t):
    L, psi, g, p, s2, ll = model.fit_parts(t)
    np.set_printoptions(precision=15, linewidth=120)
    print(name)
    print("  max |gradient|", np.max(np.abs(model.gradient(t))))
    print("  G* packed", repr(g[np.tril_indices(ne)]))
    print("  psi", repr(psi))
    print("  eigenvalues of s2 G* (descending)", repr(np.linalg.eigvalsh(s2 * g)[::-1]))
    print("  s2 %.12g  logl %.12g" % (s2, ll))
    return ll


if __name__ == "__main__":
    two = Model(2)
    start = np.concatenate([np.full(ne, 1.5), np.full(ne - 1, 0.3) * np.array([1, -1] * 5)[1:], np.log(np.full(ne, 0.8))])
    report("XFA2 / FA2", two, two.fit(start))
    one_zero = Model(1, zero=(9,))  # XFA1, E10 without a specific variance
    start = np.concatenate([np.full(ne, 1.5), np.log(np.full(ne - 1, 0.8))])
    t = one_zero.fit(start)
    report("XFA1, psi(E10) = 0", one_zero, t)
    print("  loadings", repr(one_zero.unpack(t)[0][:, 0]))
