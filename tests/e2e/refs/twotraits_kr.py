#!/usr/bin/python3
"""Kenward-Roger DenDF and lambda of the Wald test of Trait (the two trait
means, 2 df) in examples/twotraits, at the REML optimum that
examples/twotraits/reference.py prints, for the numerical route of
tests/e2e/kenward_roger_e2e_test.cpp.

V = sum_k theta_k V_k over the stacked present values (theta = G11 G21
G22 R11 R21 R22, the V_k of reference.py), Phi = (X'V^-1X)^-1, D_k =
Phi X'V^-1 V_k V^-1 X Phi, Theta = Phi^-1 (the term holds every fixed
effect), A1 = sum W_kl tr(Theta D_k) tr(Theta D_l), A2 = sum W_kl
tr(Theta D_k Theta D_l), and the closing formulas of pbkrtest's
.KR_adjust.  W is the inverse of the average information
y'P V_k P V_l P y / 2 (the numerical route's weights).

Run in examples/twotraits:  /usr/bin/python3 ../../tests/e2e/refs/twotraits_kr.py
"""
import numpy as np

recs = []
for line in open("twotraits.txt"):
    f = line.split()
    recs.append(([None if x == "NA" else float(x) for x in f[:2]], int(f[2])))
rows = [(i, t, v[t], g) for i, (v, g) in enumerate(recs) for t in range(2) if v[t] is not None]
y = np.array([r[2] for r in rows])
X = np.array([[1.0 if r[1] == t else 0.0 for t in range(2)] for r in rows])
n = len(rows)
D = []
for part in ("G", "R"):
    for i, j in [(0, 0), (1, 0), (1, 1)]:
        e = np.zeros((2, 2)); e[i, j] = e[j, i] = 1.0
        d = np.zeros((n, n))
        for a, (ra, ta, _, ga) in enumerate(rows):
            for b, (rb, tb, _, gb) in enumerate(rows):
                if (part == "G" and ga == gb) or (part == "R" and ra == rb):
                    d[a, b] = e[ta, tb]
        D.append(d)
theta = np.array([1.865945019, 0.5994425669, 1.884314688, 1.215608526, 0.421106546, 0.6853498906])
V = sum(t * d for t, d in zip(theta, D))
Vi = np.linalg.inv(V)
Phi = np.linalg.inv(X.T @ Vi @ X)
P = Vi - Vi @ X @ Phi @ X.T @ Vi
Py = P @ y
r = len(D)
AI = np.array([[0.5 * Py @ a @ P @ b @ Py for b in D] for a in D])
W = np.linalg.inv(AI)
Theta = np.linalg.inv(Phi)
M = [Theta @ Phi @ X.T @ Vi @ d @ Vi @ X @ Phi for d in D]
A1 = sum(W[i, j] * np.trace(M[i]) * np.trace(M[j]) for i in range(r) for j in range(r))
A2 = sum(W[i, j] * np.trace(M[i] @ M[j]) for i in range(r) for j in range(r))
l = 2
B = (A1 + 6 * A2) / (2 * l)
g = ((l + 1) * A1 - (l + 4) * A2) / ((l + 2) * A2)
den = 3 * l + 2 * (1 - g)
c1, c2, c3 = g / den, (l - g) / den, (l + 2 - g) / den
e = 1 - A2 / l
rho = (e / (1 - c2 * B)) ** 2 * (1 + c1 * B) / (l * (1 - c3 * B))
m = 4 + (l + 2) / (l * rho - 1)
print("Trait DenDF %.10g lambda %.10g" % (m, e * m / (m - 2)))
