#!/usr/bin/python3
"""Kenward-Roger DenDF and lambda of the incremental Wald tests of three
examples whose residual or random terms are not plain scaled identities,
for the algebraic route in tests/e2e/kenward_roger_structured_e2e_test.cpp.

Each model is built densely from its data file at the variance parameters
that the program's report prints (given below), V = sum_i theta_i V_i:
  dyestuff_weighted: Batch + residual sigma^2 diag(1/w);
  sleepstudy_us:     (intercept, Days) by Subject with a 2 x 2 US matrix;
  met_coruh:         ev = env x variety, var(u_ev) = CORUH over env
                     (common correlation, one variance per env) x I.
Each term k is tested in its incremental model X_k (the terms up to k),
    Phi = (X_k' V^-1 X_k)^-1,  P_i = X_k' V^-1 V_i V^-1 X_k,
    D_i = Phi P_i Phi,  Theta = (L Phi L')^-1,
    A1 = sum_ij W_ij tr(Theta L D_i L') tr(Theta L D_j L'),
    A2 = sum_ij W_ij tr(Theta L D_i L' Theta L D_j L'),
with W the inverse of the expected information tr(Pr V_i Pr V_j) / 2 of
the full model (Pr its REML projection), as pbkrtest's vcovAdj takes it,
and the closing formulas of Kenward and Roger (1997) as pbkrtest's
.KR_adjust writes them.  The parametrisation does not change A1 or A2.

Run from the repository root:  /usr/bin/python3 tests/e2e/refs/structured_kr.py
"""
import numpy as np
import pandas as pd


def projection(V, X):
    Vi = np.linalg.inv(V)
    return Vi, Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)


def kr_tests(X, blocks, names, V, Vd, y=None, average=False, weights_at=None):
    """With the response y also the incremental Wald F of each term,
    b_k' (L Phi L')^-1 b_k / l, b = Phi X_k' V^-1 y.  With average=True
    (y needed) W is the inverse of the average information
    y' Pr V_i Pr V_j Pr y / 2 instead of the expected information, formed
    at V, or at weights_at (with derivatives Vd) when that is given."""
    Vi, Pr = projection(V, X)
    r = len(Vd)
    if average:
        Pw = Pr if weights_at is None else projection(weights_at, X)[1]
        Py = Pw @ y
        EI = np.array([[0.5 * Py @ Vd[i] @ Pw @ Vd[j] @ Py for j in range(r)] for i in range(r)])
    else:
        # tr(Pr V_i Pr V_j) as the sum of (Pr V_i) * (Pr V_j)' element by element.
        PV = [Pr @ v for v in Vd]
        EI = np.array([[0.5 * np.sum(PV[i] * PV[j].T) for j in range(r)] for i in range(r)])
    W = np.linalg.inv(EI)
    start = 0
    for name, size in zip(names, blocks):
        cols = list(range(start, start + size))
        start += size
        Xk = X[:, :start]
        Phi = np.linalg.inv(Xk.T @ Vi @ Xk)
        L = np.eye(start)[cols]
        l = size
        Theta = np.linalg.inv(L @ Phi @ L.T)
        M = [Theta @ L @ Phi @ (Xk.T @ Vi @ Vd[i] @ Vi @ Xk) @ Phi @ L.T for i in range(r)]
        A1 = sum(W[i, j] * np.trace(M[i]) * np.trace(M[j]) for i in range(r) for j in range(r))
        A2 = sum(W[i, j] * np.trace(M[i] @ M[j]) for i in range(r) for j in range(r))
        B = (A1 + 6 * A2) / (2 * l)
        g = ((l + 1) * A1 - (l + 4) * A2) / ((l + 2) * A2)
        den = 3 * l + 2 * (1 - g)
        c1, c2, c3 = g / den, (l - g) / den, (l + 2 - g) / den
        E = 1 / (1 - A2 / l)
        Vs = 2 / l * (1 + c1 * B) / ((1 - c2 * B) ** 2 * (1 - c3 * B))
        rho = Vs / (2 * E ** 2)
        m = 4 + (l + 2) / (l * rho - 1)
        line = "  %-8s DenDF %.10g lambda %.10g" % (name, m, m / (E * (m - 2)))
        if y is not None:
            b = L @ Phi @ Xk.T @ Vi @ y
            line += " F %.10g" % (b @ Theta @ b / l)
        print(line)


def dummies(values):
    levels = sorted(set(values))
    return np.column_stack([(values == v).astype(float) for v in levels]), levels


def read(path, drop):
    """The data file without the data rows `drop` (1-based)."""
    d = pd.read_csv(path)
    return d.drop(index=[k - 1 for k in drop]).reset_index(drop=True)


def dyestuff_weighted(sb, se, drop=()):
    d = read("examples/dyestuff_weighted/dyestuff_weighted.csv", drop)
    Z, _ = dummies(d.Batch.values)
    X = np.ones((len(d), 1))
    R0 = np.diag(1.0 / d.w.values)
    Vd = [Z @ Z.T, R0]
    print("dyestuff_weighted")
    kr_tests(X, [1], ["mu"], sb * Vd[0] + se * Vd[1], Vd)


def sleepstudy_us(g11, g21, g22, se, drop=()):
    d = read("examples/sleepstudy/sleepstudy.csv", drop)
    S, _ = dummies(d.Subject.values)
    Z = np.hstack([S, S * d.Days.values[:, None]])
    q = S.shape[1]
    X = np.column_stack([np.ones(len(d)), d.Days.values])
    Vd = []
    for a, b in ((0, 0), (1, 0), (1, 1)):
        e = np.zeros((2, 2)); e[a, b] = e[b, a] = 1.0
        Vd.append(Z @ np.kron(e, np.eye(q)) @ Z.T)
    Vd.append(np.eye(len(d)))
    V = g11 * Vd[0] + g21 * Vd[1] + g22 * Vd[2] + se * Vd[3]
    print("sleepstudy_us")
    kr_tests(X, [1, 1], ["mu", "Days"], V, Vd)


def met_coruh(rho, variances, se):
    d = pd.read_csv("examples/met/met.csv")
    E, _ = dummies(d.env.values)
    Vv, _ = dummies(d.variety.values)
    s = np.sqrt(np.asarray(variances))
    C = np.full((4, 4), rho); np.fill_diagonal(C, 1.0)
    G = np.outer(s, s) * C
    same = Vv @ Vv.T
    V = same * (E @ G @ E.T) + se * np.eye(len(d))
    dC = np.ones((4, 4)); np.fill_diagonal(dC, 0.0)
    Vd = [same * (E @ (np.outer(s, s) * dC) @ E.T)]
    for k in range(4):
        # d G / d variance_k: rows and column k of G over 2 variance_k, the
        # diagonal element 1.
        dG = np.zeros((4, 4)); dG[k, :] = G[k, :] / (2 * variances[k]); dG[:, k] += G[:, k] / (2 * variances[k])
        Vd.append(same * (E @ dG @ E.T))
    Vd.append(np.eye(len(d)))
    X = np.column_stack([np.ones(len(d)), E[:, 1:]])
    print("met_coruh")
    kr_tests(X, [1, 3], ["mu", "env"], V, Vd)


if __name__ == "__main__":
    # The components as the program's reports print them (Sigma column).
    dyestuff_weighted(2585.87, 2617.13, drop=(1, 2, 7))
    sleepstudy_us(612.090, 9.60433, 35.0717, 654.941)
    sleepstudy_us(655.458, 5.81818, 35.9224, 645.558, drop=(3, 50, 77, 120, 161))
    met_coruh(0.764090, [1.82774, 4.85839, 1.17755, 2.60483], 1.23796)
