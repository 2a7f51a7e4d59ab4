#!/usr/bin/python3
"""Kenward-Roger DenDF, lambda and incremental Wald F of models whose
residual has parameters of its own, for the algebraic route in
tests/e2e/kenward_roger_e2e_test.cpp (KenwardRogerE2EStructuredResidual).

Each model is built densely from its data file at the parameters that the
program's ".msv" file lists, and tested by kr_tests of structured_kr.py (W
the inverse of the expected information, as pbkrtest's vcovAdj takes it):
  field_ar:        yield ~ mu trt, R = s2 ar1(row) x ar1(col);
  field_ar_units:  the same with a random units term (variance gamma s2);
  oats_sections:   the oats split plot (random block and block.variety)
                   with one residual variance per nitrogen rate;
  twotraits:       y1 y2 ~ Trait with US(Trait) x group and a US(Trait)
                   residual over the records, missing values left out.
For the field models also the Wald F of trt on the adjusted variance
matrix ("!KAD").  The DenDF and lambda do not change with the overall scale; where the
report prints ratios (gamma and correlations), s2 is the REML estimate
at those ratios, y'Pr y / (n - p) with V = H(ratios), so that the Wald F
is the program's.  Parameters of V_i: the scale first, then the others.

Run from the repository root:  /usr/bin/python3 tests/e2e/refs/structured_residual_kr.py
"""
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from structured_kr import dummies, kr_tests  # noqa: E402


def ar1(m, phi, derivative=False):
    k = np.abs(np.arange(m)[:, None] - np.arange(m)[None, :])
    if derivative:
        return np.where(k > 0, k * phi ** np.maximum(k - 1, 0), 0.0)
    return phi ** k


def profiled(H, X, y):
    """The REML residual scale at V = s2 H."""
    Hi = np.linalg.inv(H)
    Pr = Hi - Hi @ X @ np.linalg.solve(X.T @ Hi @ X, X.T @ Hi)
    return y @ Pr @ y / (len(y) - np.linalg.matrix_rank(X))


def adjusted_last_term(X, V, Vd, y, l):
    """The Wald F of the last l fixed effects on the adjusted variance
    matrix ("!KAD"), as pbkrtest's vcovAdj forms it without second
    derivatives: Phi + 2 Phi (sum_ij W_ij (Q_ij - P_i Phi P_j)) Phi."""
    Vi = np.linalg.inv(V)
    Phi = np.linalg.inv(X.T @ Vi @ X)
    Pr = Vi - Vi @ X @ Phi @ X.T @ Vi
    r = len(Vd)
    W = np.linalg.inv(np.array([[0.5 * np.trace(Pr @ Vd[i] @ Pr @ Vd[j]) for j in range(r)] for i in range(r)]))
    P = [X.T @ Vi @ Vd[i] @ Vi @ X for i in range(r)]
    U = sum(W[i, j] * (X.T @ Vi @ Vd[i] @ Vi @ Vd[j] @ Vi @ X - P[i] @ Phi @ P[j]) for i in range(r) for j in range(r))
    PhiA = Phi + 2 * Phi @ U @ Phi
    b = (Phi @ X.T @ Vi @ y)[-l:]
    print("  last term on the adjusted matrix: F %.10g" % (b @ np.linalg.solve(PhiA[-l:, -l:], b) / l))


def field_ar(pr, pc, units=None):
    d = pd.read_csv("examples/field_ar/field_ar.csv")
    # The plots in field order: rows slowest, as the residual's product.
    d = d.sort_values(["row", "col"]).reset_index(drop=True)
    y = d["yield"].values.astype(float)
    T, levels = dummies(d.trt.values)
    X = np.column_stack([np.ones(len(y)), T[:, 1:]])
    nr, nc = d.row.max(), d.col.max()
    R0 = np.kron(ar1(nr, pr), ar1(nc, pc))
    H = R0 + (units * np.eye(len(y)) if units else 0.0)
    s2 = profiled(H, X, y)
    Vd = [H, s2 * np.kron(ar1(nr, pr, True), ar1(nc, pc)), s2 * np.kron(ar1(nr, pr), ar1(nc, pc, True))]
    if units:
        Vd.append(np.eye(len(y)))
    print("field_ar" + ("_units" if units else ""), "s2 %.8g" % s2)
    kr_tests(X, [1, len(levels) - 1], ["mu", "trt"], s2 * H, Vd, y)
    adjusted_last_term(X, s2 * H, Vd, y, len(levels) - 1)


def oats_sections(block, block_variety, residuals):
    d = pd.read_csv("examples/oats/oats.csv")
    y = d["yield"].values.astype(float)
    B, _ = dummies(d.block.values)
    BV, _ = dummies((d.block + ":" + d.variety).values)
    Va, _ = dummies(d.variety.values)
    N, rates = dummies(d.nitrogen.values)
    VN, _ = dummies((d.variety + ":" + d.nitrogen.astype(str)).values)
    # Full-rank codings in the order the terms enter: the first level of
    # each factor and of the interaction's factors dropped.
    inter = np.column_stack([Va[:, a] * N[:, b] for a in range(1, Va.shape[1]) for b in range(1, N.shape[1])])
    X = np.column_stack([np.ones(len(y)), Va[:, 1:], N[:, 1:], inter])
    Vd = [B @ B.T, BV @ BV.T] + [np.diag(N[:, k]) for k in range(N.shape[1])]
    theta = [block, block_variety] + list(residuals)
    V = sum(t * v for t, v in zip(theta, Vd))
    print("oats_sections, residual sections by nitrogen", rates)
    kr_tests(X, [1, Va.shape[1] - 1, N.shape[1] - 1, inter.shape[1]],
             ["mu", "variety", "nitrogen", "variety.nitrogen"], V, Vd, y)


def twotraits(g, r):
    """g, r: the US elements (11, 21, 22) of the group and residual terms."""
    recs = []
    for line in open("examples/twotraits/twotraits.txt"):
        f = line.split()
        recs.append(([None if x == "NA" else float(x) for x in f[:2]], int(f[2])))
    rows = [(i, t, v[t], grp) for i, (v, grp) in enumerate(recs) for t in range(2) if v[t] is not None]
    y = np.array([row[2] for row in rows])
    X = np.array([[1.0 if row[1] == t else 0.0 for t in range(2)] for row in rows])
    Vd = []
    for part in ("G", "R"):
        for i, j in [(0, 0), (1, 0), (1, 1)]:
            e = np.zeros((2, 2)); e[i, j] = e[j, i] = 1.0
            same = [(row[3] if part == "G" else row[0]) for row in rows]
            Vd.append(np.array([[e[ta[1], tb[1]] if sa == sb else 0.0 for tb, sb in zip(rows, same)]
                                for ta, sa in zip(rows, same)]))
    V = sum(t * d for t, d in zip(list(g) + list(r), Vd))
    print("twotraits")
    kr_tests(X, [2], ["Trait"], V, Vd, y)


if __name__ == "__main__":
    # The parameters as the program's ".msv" files list them (8 digits).
    field_ar(0.34577015, 0.32407734)
    field_ar(0.40925743, 0.39418274, units=0.13866128)
    # oats_sections as its second run ("!CONTINUE") lists them.
    oats_sections(216.33488, 103.91352, (137.83279, 137.13292, 269.29461, 165.14198))
    # STRUCTURE_3_* (Trait.group) and STRUCTURE_2_* (the residual).
    twotraits((1.8659450, 0.59944257, 1.8843147), (1.2156085, 0.42110655, 0.68534989))
