#!/usr/bin/python3
"""Kenward-Roger DenDF and lambda of the Wald tests of examples/field_ar
(yield = mu + trt + e, var(e) = s2 ar1(row) x ar1(col)) at the REML
estimates of tests/e2e/refs/field_ar_reml.py, for the reference of the
numerical route in tests/e2e/kenward_roger_e2e_test.cpp.

Parameters theta = (s2, pr, pc), V = s2 kron(ar1(pr), ar1(pc)), V_i =
dV/dtheta_i.  Each term is tested in its incremental model X_k (mu: the
intercept alone; trt: mu and trt), with
    Phi = (X_k' V^-1 X_k)^-1,  P_i = X_k' V^-1 V_i V^-1 X_k,
    D_i = Phi P_i Phi,  Theta = (L Phi L')^-1,
    A1 = sum_ij W_ij tr(Theta L D_i L') tr(Theta L D_j L'),
    A2 = sum_ij W_ij tr(Theta L D_i L' Theta L D_j L'),
and the closing formulas of Kenward and Roger (1997) as pbkrtest's
.KR_adjust writes them.  W is the inverse of the average information
AI_ij = y'P V_i P V_j P y / 2 (P the REML projection of the full model),
the weights of the numerical route; with W from the expected information
tr(P V_i P V_j) / 2 the figures are printed too.

Run from the repository root:  /usr/bin/python3 tests/e2e/refs/field_ar_kr.py
"""
import numpy as np

data = np.genfromtxt("examples/field_ar/field_ar.csv", delimiter=",", skip_header=1, dtype=str)
rows = data[:, 0].astype(int)
cols = data[:, 1].astype(int)
trt = data[:, 2]
y = data[:, 3].astype(float)
R, Cn = rows.max(), cols.max()
levels = sorted(set(trt))
X = np.column_stack([np.ones(len(y))] + [(trt == t).astype(float) for t in levels[1:]])
n, p = X.shape
pr, pc, s2 = 0.345770146, 0.3240773344, 4.920586806


def ar1(m, phi):
    i = np.arange(m)
    return phi ** np.abs(i[:, None] - i[None, :])


def dar1(m, phi):
    i = np.arange(m)
    k = np.abs(i[:, None] - i[None, :])
    return np.where(k > 0, k * phi ** np.maximum(k - 1, 0), 0.0)


Ar, Ac = ar1(R, pr), ar1(Cn, pc)
V = s2 * np.kron(Ar, Ac)
Vd = [np.kron(Ar, Ac), s2 * np.kron(dar1(R, pr), Ac), s2 * np.kron(Ar, dar1(Cn, pc))]
Vi = np.linalg.inv(V)
P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
r = len(Vd)
AI = np.array([[0.5 * y @ P @ Vd[i] @ P @ Vd[j] @ P @ y for j in range(r)] for i in range(r)])
EI = np.array([[0.5 * np.trace(P @ Vd[i] @ P @ Vd[j]) for j in range(r)] for i in range(r)])


def kr(Xk, cols, W):
    Phi = np.linalg.inv(Xk.T @ Vi @ Xk)
    L = np.eye(Xk.shape[1])[cols]
    l = len(cols)
    Theta = np.linalg.inv(L @ Phi @ L.T)
    M = [Theta @ L @ Phi @ (Xk.T @ Vi @ Vd[i] @ Vi @ Xk) @ Phi @ L.T for i in range(r)]
    A1 = sum(W[i, j] * np.trace(M[i]) * np.trace(M[j]) for i in range(r) for j in range(r))
    A2 = sum(W[i, j] * np.trace(M[i] @ M[j]) for i in range(r) for j in range(r))
    B = (A1 + 6 * A2) / (2 * l)
    g = ((l + 1) * A1 - (l + 4) * A2) / ((l + 2) * A2)
    c1, c2, c3 = g / (3 * l + 2 * (1 - g)), (l - g) / (3 * l + 2 * (1 - g)), (l + 2 - g) / (3 * l + 2 * (1 - g))
    E = 1 / (1 - A2 / l)
    Vs = 2 / l * (1 + c1 * B) / ((1 - c2 * B) ** 2 * (1 - c3 * B))
    rho = Vs / (2 * E ** 2)
    m = 4 + (l + 2) / (l * rho - 1)
    return m, m / (E * (m - 2))


for label, W in (("average information", np.linalg.inv(AI)), ("expected information", np.linalg.inv(EI))):
    print(label)
    print("  mu  DenDF %.10g lambda %.10g" % kr(X[:, :1], [0], W))
    print("  trt DenDF %.10g lambda %.10g" % kr(X, list(range(1, p)), W))
