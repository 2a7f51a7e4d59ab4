#!/usr/bin/python3
"""REML log-likelihood of the XFA1 model with psi(E10) = 0 under an AR1
residual over the records in file order (examples/met_xfa/metxfa.csv,
sorted by environment, then variety): neighbouring records of different
varieties, and across an environment boundary of different environments,
have correlated residuals, so the data link the E10 effects of different
varieties.  At the start values of metxfa_xfa1z_near.os (psi and
loadings as written there, AR1 0.3):
  H = Z (G* (x) I) Z' + AR1(0.3),  G* = l l' + Psi  (E10's psi 0),
  s2 = y'P_H y / nu,
  logL = -0.5 [nu log s2 + log|H| + log|X'H^-1 X| + nu]
(without the constant -(nu/2) ln(2 pi)), the residual variance profiled
out as in met_xfa_reml.py.  No mixed-model equations are formed.
Run: /usr/bin/python3 tests/e2e/refs/met_xfa_zero_ar1.py
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from met_xfa_reml import X, Z, n, nu, nv, y  # noqa: E402

psi = np.array([1.38, 3.33, 1.67, 3.78, 2.25, 3.16, 2.60, 1.83, 3.68, 0.0])
lam = np.array([1.57, 0.961, 2.47, 0.911, 1.45, 1.20, 2.01, 1.62, 0.780, 2.79])
i = np.arange(n)
R = 0.3 ** np.abs(i[:, None] - i[None, :])
H = Z @ np.kron(np.outer(lam, lam) + np.diag(psi), np.eye(nv)) @ Z.T + R
Hi = np.linalg.inv(H)
XHX = X.T @ Hi @ X
P = Hi - Hi @ X @ np.linalg.solve(XHX, X.T @ Hi)
s2 = y @ P @ y / nu
logl = -0.5 * (nu * np.log(s2) + np.linalg.slogdet(H)[1] + np.linalg.slogdet(XHX)[1] + nu)
print("s2", repr(s2), "logL", repr(logl))
