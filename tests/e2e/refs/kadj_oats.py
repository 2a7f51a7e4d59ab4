# Wald F statistics of the oats split plot on the dense block of the
# inverse of the mixed-model equations augmented by the working variates
# (the "!KADJ" block of the numerical route), computed densely at given
# variance ratios (block, block.variety; the job's gammas, as its ".msv"
# file lists them to eight digits) with the residual variance profiled,
# s_e = y'P_H y / (n - rank X) for H = g_b Zb Zb' + g_bv Zbv Zbv' + I:
#   V = s_b Zb Zb' + s_bv Zbv Zbv' + s_e I (s_b = g_b s_e, ...),
#   Phi = (X'V^-1 X)^-1,
#   q_i = dV/ds_i P y for the two random terms and q_3 = V P y / s_e
#     (the scale variate H P y = y - X b, whose cross-products with X
#     vanish; the residual component's own variate P y spans the same
#     parameter direction),
#   adjusted = Phi + Phi X'V^-1 Q (Q'PQ)^-1 Q'V^-1 X Phi
# (the Schur-complement form of the inverse of [C  W'R^-1 Q; Q'R^-1 W
# Q'R^-1 Q], restricted to the fixed effects).  Each term's statistic is
# its Wald F after the other equations of its test model are swept out of
# (b, matrix): incremental, the terms up to it; conditional, its maximal
# conditional model (the mean alone, variety and nitrogen in the
# main-effects model, the interaction in the full model).
# Also printed: the same on Phi, on the block whose scale variate is y
# itself, and on the Kenward-Roger adjusted Phi + 2 Lambda with the
# expected information (pbkrtest's vcovAdj, checked against it).
# Usage: /usr/bin/python3 kadj_oats.py OATS_CSV LEFT_OUT G_B G_BV
#   LEFT_OUT: data rows left out, 1-based after the heading, comma-separated, or "".
import sys
import numpy as np
import pandas as pd

d = pd.read_csv(sys.argv[1])
left = [int(r) - 1 for r in sys.argv[2].split(",") if r]
d = d.drop(index=left).reset_index(drop=True)
gb, gbv = (float(v) for v in sys.argv[3:5])
y = d["yield"].to_numpy(float)
n = len(y)


def dummies(f):
    return pd.get_dummies(f.astype(str)).to_numpy(float)


B = dummies(d["block"])
BV = dummies(d["block"].astype(str) + ":" + d["variety"].astype(str))
Vd, Nd = dummies(d["variety"]), dummies(d["nitrogen"])
VN = np.hstack([Vd[:, [i]] * Nd[:, [j]] for i in range(1, 3) for j in range(1, 4)])
X = np.hstack([np.ones((n, 1)), Vd[:, 1:], Nd[:, 1:], VN])
terms = {"mu": [0], "variety": [1, 2], "nitrogen": [3, 4, 5], "variety.nitrogen": list(range(6, 12))}
incremental = {name: list(terms)[:k + 1] for k, name in enumerate(terms)}
conditional = {"mu": ["mu"], "variety": ["mu", "variety", "nitrogen"], "nitrogen": ["mu", "variety", "nitrogen"],
               "variety.nitrogen": list(terms)}
Gs = [B @ B.T, BV @ BV.T, np.eye(n)]
Hi = np.linalg.inv(gb * Gs[0] + gbv * Gs[1] + Gs[2])
PH = Hi - Hi @ X @ np.linalg.solve(X.T @ Hi @ X, X.T @ Hi)
se = y @ PH @ y / (n - np.linalg.matrix_rank(X))
sb, sbv = gb * se, gbv * se
V = sb * Gs[0] + sbv * Gs[1] + se * Gs[2]
Vi = np.linalg.inv(V)
Phi = np.linalg.inv(X.T @ Vi @ X)
P = Vi - Vi @ X @ Phi @ X.T @ Vi
b = Phi @ X.T @ Vi @ y


def augmented(Q):
    G = X.T @ Vi @ Q
    return Phi + Phi @ G @ np.linalg.solve(Q.T @ P @ Q, G.T) @ Phi


Q = np.column_stack([Gs[0] @ P @ y, Gs[1] @ P @ y, V @ P @ y / se])
Qy = Q.copy()
Qy[:, 2] = y
info = np.array([[0.5 * np.trace(P @ Gi @ P @ Gj) for Gj in Gs] for Gi in Gs])
W = np.linalg.inv(info)
Pi = [X.T @ Vi @ Gi @ Vi @ X for Gi in Gs]
lam = sum(W[i, j] * (X.T @ Vi @ Gs[i] @ Vi @ Gs[j] @ Vi @ X - Pi[i] @ Phi @ Pi[j]) for i in range(3) for j in range(3))
kr = Phi + 2 * Phi @ lam @ Phi


def wald_f(M, name, models):
    keep = [c for t in models[name] for c in terms[t]]
    out = [c for c in range(X.shape[1]) if c not in keep]
    k = terms[name]
    bk = b[k] - M[np.ix_(k, out)] @ np.linalg.solve(M[np.ix_(out, out)], b[out]) if out else b[k]
    Mk = M[np.ix_(k, k)] - (M[np.ix_(k, out)] @ np.linalg.solve(M[np.ix_(out, out)], M[np.ix_(out, k)]) if out else 0)
    return bk @ np.linalg.solve(Mk, bk) / len(k)


print("components", sb, sbv, se)
for label, M in (("adjusted", augmented(Q)), ("unadjusted", Phi), ("scale-variate-y", augmented(Qy)),
                 ("kenward-roger", kr)):
    for kind, models in (("incremental", incremental), ("conditional", conditional)):
        print(label, kind, " ".join(f"{name} {wald_f(M, name, models):.12g}" for name in terms))

# With a fifth argument "cells": the variance of each variety x nitrogen
# cell mean (a row of X of that cell, so the figure does not depend on how
# the equations are parametrised) on the adjusted block and on Phi, in
# the order variety by nitrogen (levels in the order the data meet them,
# as the program numbers them), then the variance of the
# difference of each cell from the first.
if len(sys.argv) > 5 and sys.argv[5] == "cells":
    A = augmented(Q)
    rows = []
    for v in dict.fromkeys(d["variety"]):
        for n_ in dict.fromkeys(d["nitrogen"]):
            rows.append(X[np.flatnonzero((d["variety"] == v).to_numpy() & (d["nitrogen"] == n_).to_numpy())[0]])
    for label, M in (("adjusted", A), ("unadjusted", Phi)):
        print(label, "cells", " ".join(f"{x @ M @ x:.10g}" for x in rows))
        print(label, "differences", " ".join(f"{(x - rows[0]) @ M @ (x - rows[0]):.10g}" for x in rows[1:]))
