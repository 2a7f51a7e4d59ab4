# "!OUT" statistics of the animal term of examples/animal/animal.os, from a
# dense REML fit of the same model and the marginal model:
#   y = mu + sex + Z a + e,  a ~ N(0, s2a A),  e ~ N(0, s2e I),
# A by the tabular method from animal_ped.txt, REML profiled over s2e and
# maximised by Newton steps in log gamma (as examples/animal/make_animal.py
# does); then G^-1 a = Z'Py and var(G^-1 a) = Z'PZ, so AOMstat =
# (Z'Py)_i / sqrt((Z'PZ)_ii).  No G^-1 and no mixed-model equations are
# formed.  Run with /usr/bin/python3 from the repository root.
import numpy as np
import pandas as pd

from pedigree_relationship import relationship

A, index = relationship('examples/animal/animal_ped.txt')
n = len(index)
d = pd.read_csv('examples/animal/animal.csv')
y = d.y.values
N = len(d)
Z = np.zeros((N, n))
for r, a in enumerate(d.animal):
    Z[r, index[a]] = 1
X = np.column_stack([np.ones(N), (d.sex == 'M').astype(float)])
ZAZ = Z @ A @ Z.T
p = 2


def parts(lg):
    H = np.exp(lg) * ZAZ + np.eye(N)
    Hi = np.linalg.inv(H)
    XHX = X.T @ Hi @ X
    P = Hi - Hi @ X @ np.linalg.solve(XHX, X.T @ Hi)
    s2 = y @ P @ y / (N - p)
    return -0.5 * ((N - p) * np.log(s2) + np.linalg.slogdet(H)[1] + np.linalg.slogdet(XHX)[1]), s2, P


lg, h = 0.0, 1e-4
for _ in range(100):
    f0, f1, f2 = parts(lg - h)[0], parts(lg)[0], parts(lg + h)[0]
    step = -((f2 - f0) / (2 * h)) / ((f2 - 2 * f1 + f0) / (h * h))
    lg += step
    if abs(step) < 1e-12:
        break
_, s2, P = parts(lg)
print('gamma', repr(np.exp(lg)), 's2e', repr(s2))
P = P / s2  # P of V = s2e H
gi, var = Z.T @ P @ y, np.diag(Z.T @ P @ Z)
for name in ('F04', 'F13', 'G1A00', 'G2A17', 'G3A41', 'G3A79'):
    k = index[name]
    print(name, repr(gi[k]), repr(gi[k] / np.sqrt(var[k])) if var[k] > 1e-12 else 'no records below')
