# Reference figures of the margin tests (/usr/bin/python3 margins_reference.py).
# Table of r = 3 inner by s = 4 outer levels, local row k = 1..12 (inner
# level changes fastest), PV(k) = 10 + 3 sin(k), and
# V(i, j) = (1 + 0.05 i)(1 + 0.05 j) 0.4^|i - j| + 0.2 [i = j].
# Complete table: margins are plain means, variances l'Vl.
# Incomplete table (cells 5 and 12 missing): ordinary least squares of the
# additive model (mean, deviation-coded inner and outer effects) on the
# estimable cells, margins l'b, variances l'(X'X)^-1 X'VX (X'X)^-1 l.
import numpy as np

r, s = 3, 4
n = r * s
k = np.arange(1, n + 1)
pv = 10 + 3 * np.sin(k)
d = 1 + 0.05 * k
V = np.outer(d, d) * 0.4 ** np.abs(np.subtract.outer(k, k)) + 0.2 * np.eye(n)
inner = (k - 1) % r + 1
outer = (k - 1) // r + 1

def show(name, m, v):
    print(name)
    print("  margins:  ", ", ".join(f"{x:.17g}" for x in m))
    print("  variances:", ", ".join(f"{x:.17g}" for x in v))

L = np.zeros((r + s, n))
for a in range(1, r + 1): L[a - 1, inner == a] = 1 / s
for b in range(1, s + 1): L[r + b - 1, outer == b] = 1 / r
show("complete", L @ pv, np.diag(L @ V @ L.T))

def design(ks):
    X = np.zeros((len(ks), r + s - 1))
    for row, kk in enumerate(ks):
        a, b = (kk - 1) % r + 1, (kk - 1) // r + 1
        X[row, 0] = 1
        X[row, 1:r] = [(1 if c == a else 0) if a < r else -1 for c in range(1, r)]
        X[row, r:] = [(1 if c == b else 0) if b < s else -1 for c in range(1, s)]
    return X

keep = np.array([kk for kk in k if kk not in (5, 12)])
X = design(keep)
M = np.linalg.inv(X.T @ X)
beta = M @ X.T @ pv[keep - 1]
Ve = V[np.ix_(keep - 1, keep - 1)]
Lm = []
for a in range(1, r + 1):
    l = np.zeros(r + s - 1); l[0] = 1; l[1:r] = [(1 if c == a else 0) if a < r else -1 for c in range(1, r)]; Lm.append(l)
for b in range(1, s + 1):
    l = np.zeros(r + s - 1); l[0] = 1; l[r:] = [(1 if c == b else 0) if b < s else -1 for c in range(1, s)]; Lm.append(l)
Lm = np.array(Lm)
show("cells 5 and 12 not estimable", Lm @ beta, np.diag(Lm @ M @ X.T @ Ve @ X @ M @ Lm.T))
