#!/usr/bin/python3
"""Dense REML fit of the XFA1 model with psi(E10) = 0 and two residual
variances (environments E01-E05 and E06-E10): the reference figures of the
e2e test of that job (tests/e2e/xfa_fits_e2e_test.cpp).

Data, design and the reduced model as in met_xfa_reml.py (imported from
it): G = l l' + Psi over environments, Psi(E10) absent, G (x) I over
varieties, here on the variance scale, and R = diag(s1 I, s2 I) by the
two halves of the environments.  With V = Z (G x I) Z' + R the REML
log-likelihood without the constant -(nu/2) ln(2 pi) is
  -0.5 [log|V| + log|X'V^-1 X| + y'Py].
Exact gradient: dl/dG = -0.5 (M1 - M2) with M1, M2 as in met_xfa_reml.py
(y'P not divided by a scale), dl/dl = 2 (dl/dG) l, dl/dpsi = diag(dl/dG),
dl/ds_k = -0.5 (tr(P D_k) - (Py)' D_k (Py)), D_k the records of half k.
The variances are parametrised by their logarithms; the maximum is found
by met_xfa_reml.maximise (BFGS, then Newton steps to a gradient below
1e-9).
Run: /usr/bin/python3 tests/e2e/refs/met_xfa_sections_reml.py
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from met_xfa_reml import E, X, Z, maximise, ne, nv, same_variety, y  # noqa: E402

half = (E[:, 5:].sum(axis=1) > 0).astype(int)  # 0: E01-E05, 1: E06-E10
free_psi = list(range(ne - 1))


def unpack(t):
    lam = t[:ne]
    psi = np.zeros(ne)
    psi[free_psi] = np.exp(t[ne:2 * ne - 1])
    s = np.exp(t[2 * ne - 1:])
    return lam, psi, s


def parts(t):
    lam, psi, s = unpack(t)
    g = np.outer(lam, lam) + np.diag(psi)
    r = np.where(half == 0, s[0], s[1])
    v = (E @ g @ E.T) * same_variety + np.diag(r)
    vi = np.linalg.inv(v)
    xvx = X.T @ vi @ X
    p = vi - vi @ X @ np.linalg.solve(xvx, X.T @ vi)
    ll = -0.5 * (np.linalg.slogdet(v)[1] + np.linalg.slogdet(xvx)[1] + y @ p @ y)
    return lam, psi, s, p, ll


def loglik(t):
    return parts(t)[4]


def gradient(t):
    lam, psi, s, p, ll = parts(t)
    m1 = E.T @ (p * same_variety) @ E
    py = p @ y
    bb = (Z.T @ py).reshape(ne, nv)
    dg = -0.5 * (m1 - bb @ bb.T)
    dl = 2.0 * dg @ lam
    ds = [-0.5 * (np.trace(p[np.ix_(half == k, half == k)]) - py[half == k] @ py[half == k]) * s[k] for k in (0, 1)]
    return np.concatenate([dl, [dg[i, i] * psi[i] for i in free_psi], ds])


start = np.concatenate([np.full(ne, 1.5), np.zeros(ne - 1), np.zeros(2)])
t = maximise(loglik, gradient, start)
lam, psi, s, p, ll = parts(t)
np.set_printoptions(precision=15, linewidth=120)
print("max |gradient|", np.max(np.abs(gradient(t))))
print("loadings", repr(lam))
print("psi", repr(psi))
print("residual variances", repr(s))
print("logl %.12g" % ll)
