#!/usr/bin/python3
"""Dense REML optimum of the XFA1 model with psi(E10) = 0 under an AR1
residual over the records in file order (the model of met_xfa_zero_ar1.py,
whose docstring gives the profiled log-likelihood), over theta = (AR1
correlation, psi(E01..E09), loadings(E01..E10)).  Newton steps with the
gradient by central differences (step 1e-5) and the Hessian by central
differences of that gradient (step 1e-4), from the start given on the
command line (any nearby point; the program's final values serve), until
the largest gradient element is below 1e-6.  The loading signs are fixed
by taking loading(E01) positive.  Prints theta, s2 and logL.
Run: /usr/bin/python3 tests/e2e/refs/met_xfa_zero_ar1_reml.py rho psi1..psi9 l1..l10
"""
import os
import sys

import numpy as np
from scipy.linalg import cho_factor, cho_solve

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from met_xfa_reml import X, Z, n, nu, nv, y  # noqa: E402

i = np.arange(n)
lag = np.abs(i[:, None] - i[None, :])
ZZ = [[Z[:, a * nv:(a + 1) * nv] @ Z[:, b * nv:(b + 1) * nv].T for b in range(10)] for a in range(10)]


def profiled(theta):
    rho, psi, lam = theta[0], np.append(theta[1:10], 0.0), theta[10:20]
    g = np.outer(lam, lam) + np.diag(psi)
    H = rho ** lag
    for a in range(10):
        for b in range(10):
            if g[a, b] != 0.0:
                H = H + g[a, b] * ZZ[a][b]
    c = cho_factor(H)
    HiX = cho_solve(c, X)
    XHX = X.T @ HiX
    Hiy = cho_solve(c, y)
    Py = Hiy - HiX @ np.linalg.solve(XHX, X.T @ Hiy)
    s2 = y @ Py / nu
    logdet = 2.0 * np.sum(np.log(np.diag(c[0])))
    return -0.5 * (nu * np.log(s2) + logdet + np.linalg.slogdet(XHX)[1] + nu), s2


def gradient(theta, h=1e-5):
    g = np.zeros(len(theta))
    for k in range(len(theta)):
        up, dn = theta.copy(), theta.copy()
        up[k] += h
        dn[k] -= h
        g[k] = (profiled(up)[0] - profiled(dn)[0]) / (2 * h)
    return g


theta = np.array([float(a) for a in sys.argv[1:21]])
for it in range(20):
    g = gradient(theta)
    print("iteration", it, "max|grad|", np.max(np.abs(g)), flush=True)
    if np.max(np.abs(g)) < 1e-6:
        break
    hess = np.zeros((20, 20))
    for k in range(20):
        up, dn = theta.copy(), theta.copy()
        up[k] += 1e-4
        dn[k] -= 1e-4
        hess[:, k] = (gradient(up) - gradient(dn)) / 2e-4
    theta = theta - np.linalg.solve(0.5 * (hess + hess.T), g)
if theta[10] < 0:
    theta[10:20] = -theta[10:20]
logl, s2 = profiled(theta)
print("theta", " ".join(repr(t) for t in theta))
print("s2", repr(s2), "logL", repr(logl))
