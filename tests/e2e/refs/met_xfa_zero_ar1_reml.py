#!/usr/bin/python3
"""Dense REML fit of the XFA1 model with psi(E10) = 0 under an AR1
residual over the records in file order (the model of
met_xfa_zero_ar1.py, fitted to its optimum): the reference figures of the
converged fit in tests/e2e/xfa_fits_e2e_test.cpp.

  H = Z (G* (x) I) Z' + AR1(rho),  G* = l l' + Psi  (E10's psi absent),
  s2 = y'P_H y / nu,
  logL = -0.5 [nu log s2 + log|H| + log|X'H^-1 X| + nu]
(without the constant -(nu/2) ln(2 pi)).  Exact gradient of the profiled
log-likelihood: dl/dtheta = -0.5 [tr(P dH) - (Py)' dH (Py) / s2] with
P = P_H; for G*, dl/dG* = -0.5 (M1 - M2 / s2) as in met_xfa_reml.py; for
rho, dH = dR with dR(i, j) = |i - j| rho^(|i - j| - 1).  The specific
variances are parametrised by their logarithms and rho by atanh(rho), so
every step stays inside the space; met_xfa_reml.maximise (BFGS, then
Newton steps to a gradient below 1e-9) finds the maximum from the job's
start values (metxfa_xfa1z_near.os, AR1 0.3).  Prints the largest
gradient element, the loadings, psi, rho, s2 and logL, and G* packed.
Run: /usr/bin/python3 tests/e2e/refs/met_xfa_zero_ar1_reml.py
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from met_xfa_reml import E, X, Z, maximise, n, ne, nu, nv, same_variety, y  # noqa: E402

free_psi = list(range(ne - 1))
lag = np.abs(np.arange(n)[:, None] - np.arange(n)[None, :]).astype(float)


def unpack(t):
    lam = t[:ne]
    psi = np.zeros(ne)
    psi[free_psi] = np.exp(t[ne:2 * ne - 1])
    rho = np.tanh(t[2 * ne - 1])
    return lam, psi, rho


def parts(t):
    lam, psi, rho = unpack(t)
    g = np.outer(lam, lam) + np.diag(psi)
    h = (E @ g @ E.T) * same_variety + rho ** lag
    hi = np.linalg.inv(h)
    xhx = X.T @ hi @ X
    p = hi - hi @ X @ np.linalg.solve(xhx, X.T @ hi)
    s2 = y @ p @ y / nu
    ll = -0.5 * (nu * np.log(s2) + np.linalg.slogdet(h)[1] + np.linalg.slogdet(xhx)[1] + nu)
    return lam, psi, rho, g, p, s2, ll


def loglik(t):
    return parts(t)[6]


def gradient(t):
    lam, psi, rho, g, p, s2, ll = parts(t)
    m1 = E.T @ (p * same_variety) @ E
    py = p @ y
    bb = (Z.T @ py).reshape(ne, nv)
    dg = -0.5 * (m1 - bb @ bb.T / s2)
    dl = 2.0 * dg @ lam
    dr = np.where(lag > 0, lag * rho ** np.maximum(lag - 1, 0), 0.0)
    drho = -0.5 * (np.sum(p * dr) - py @ dr @ py / s2)
    return np.concatenate([dl, [dg[i, i] * psi[i] for i in free_psi], [drho * (1.0 - rho * rho)]])


def start():
    psi = np.array([1.38, 3.33, 1.67, 3.78, 2.25, 3.16, 2.60, 1.83, 3.68])
    lam = np.array([1.57, 0.961, 2.47, 0.911, 1.45, 1.20, 2.01, 1.62, 0.780, 2.79])
    return np.concatenate([lam, np.log(psi), [np.arctanh(0.3)]])


if __name__ == "__main__":
    t = maximise(loglik, gradient, start())
    lam, psi, rho, g, p, s2, ll = parts(t)
    np.set_printoptions(precision=15, linewidth=120)
    print("max |gradient|", np.max(np.abs(gradient(t))))
    print("loadings", repr(lam))
    print("psi", repr(psi))
    print("rho", repr(rho))
    print("s2 %.12g  logl %.12g" % (s2, ll))
    print("G* packed", repr(g[np.tril_indices(ne)]))
