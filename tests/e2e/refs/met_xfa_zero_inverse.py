#!/usr/bin/python3
"""Hat values and inverse-coefficient elements of the XFA1 fit with
psi(E10) = 0 (examples/met_xfa/metxfa_xfa1z_near.os), from the marginal
model at the reduced model's REML optimum that met_xfa_reml.py finds (block
"XFA1, psi(E10) = 0"; the figures of tests/e2e/xfa_fits_e2e_test.cpp):
  G* = [l l' + Psi, l; l', 1] over (environments E01..E10, the factor),
  G = s2 G* (x) I over varieties (effects env-major, then the 80 factor
  effects), V = s2 (Z (l l' + Psi (x) I) Z' + I),
  P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1.
Hat value of record r: 1 - s2 P(r, r) (the fitted values are y - R P y).
Inverse-coefficient elements of the term: the prediction error
covariance of its effects (the trait effects and the factor effects),
G - G W' P W G with W = [Z, 0] the records' design of the 880 effects.
"!OUT" statistics of the term: the G-inverse effect H u and its variance
H - H pev H for the trait and factor effects, H the XFA g-inverse over s2
(its E10 rows are 0); for the E10 effects, whose specific variance is 0,
the values as that variance tends to 0: (W'P y)_k and (W'P W)_kk.  Each
line gives the effect, the G-inverse effect and AOMstat.
No mixed-model equations are formed.  Records and effects are numbered
from 1 as in the program's files: the program numbers the varieties in
the order they first appear in the data (met_xfa_reml.py sorts them), so
the effects are permuted to the program's numbering before printing.
Run: /usr/bin/python3 tests/e2e/refs/met_xfa_zero_inverse.py
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from met_xfa_reml import X, Z, ne, nv, rows, vars_, y  # noqa: E402

psi = np.array([1.381941124787677, 3.328019619781331, 1.666665375828863, 3.783777552409754, 2.250025218171404,
                3.164872527017895, 2.595775292576923, 1.826680627545906, 3.678317994488037, 0.0])
lam = np.array([1.57117486967777, 0.960589556469442, 2.4670426261373, 0.911328386727195, 1.452152770893515,
                1.198563791173433, 2.010050110859119, 1.619324770482487, 0.779505091577043, 2.786557980268267])
s2 = 1.06613868098
gstar = np.zeros((ne + 1, ne + 1))
gstar[:ne, :ne] = np.outer(lam, lam) + np.diag(psi)
gstar[:ne, ne] = gstar[ne, :ne] = lam
gstar[ne, ne] = 1.0
G = s2 * np.kron(gstar, np.eye(nv))
W = np.column_stack([Z, np.zeros((len(y), nv))])
V = W @ G @ W.T + s2 * np.eye(len(y))
Vi = np.linalg.inv(V)
P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
pev = G - G @ W.T @ P @ W @ G
first_seen = list(dict.fromkeys(r["variety"] for r in rows))
by_program = [e * nv + vars_.index(v) for e in range(ne + 1) for v in first_seen]
pev = pev[np.ix_(by_program, by_program)]
for r in (1, 700, 770, 771, 859):
    print("hat", r, repr(1.0 - s2 * P[r - 1, r - 1]))
for i, j in ((1, 1), (721, 1), (721, 81), (721, 721), (722, 721), (801, 1), (801, 721), (880, 800), (801, 801)):
    print("cii", i, j, repr(pev[i - 1, j - 1]))
u = G @ W.T @ P @ y
w = np.array([1.0 / p if p != 0 else 0.0 for p in psi])
hstar = np.zeros((ne + 1, ne + 1))
hstar[:ne, :ne] = np.diag(w)
hstar[ne, :ne] = hstar[:ne, ne] = -lam * w
hstar[ne, ne] = 1.0 + np.sum(lam * lam * w)
H = np.kron(hstar, np.eye(nv)) / s2
gi = (H @ u)[by_program]
gi_var = np.diag(H - H @ pev[np.ix_(np.argsort(by_program), np.argsort(by_program))] @ H)[by_program]
wpy = (W.T @ P @ y)[by_program]
wpw = np.diag(W.T @ P @ W)[by_program]
zero = slice((ne - 1) * nv, ne * nv)
gi[zero] = wpy[zero]
gi_var[zero] = wpw[zero]
for k in (1, 641, 721, 722, 782, 800, 801, 880):
    print("aom", k, repr(u[by_program][k - 1]), repr(gi[k - 1]), repr(gi[k - 1] / np.sqrt(gi_var[k - 1])))

