#!/usr/bin/python3
"""Kenward-Roger DenDF, lambda and incremental Wald F of models whose
variance carries known parts, for the algebraic route in
tests/e2e/kenward_roger_known_e2e_test.cpp.

Each model is built densely from its data at the parameters that the
program's ".msv" file lists and tested by kr_tests of structured_kr.py (W
the inverse of the expected information, as pbkrtest's vcovAdj takes it):
  penicillin_tied:   diameter ~ mu with plate and sample variances tied
                     equal: V = s2 I + t (Zp Zp' + Zs Zs'), one parameter t;
  animal:            y ~ mu sex with a pedigree term, V = s_a Z A Z' + s2 I,
                     A by the tabular method from the pedigree file;
  gblup:             y ~ mu with giv(id,1) read from tests/data/gblup/
                     gblup.giv (the inverse as triples), V = s_g Z G Z' +
                     s2 I, G the inverse of the file's matrix;
  own_ar1:           examples/own_ar1, Reaction ~ mu Days with subject
                     effects of variance s2 g C(rho), C(rho)_ij = rho^|i-j|
                     over the subjects in the order the data meet them,
                     from the user's program: V = s2 (g Z C Z' + I);
  met_facv:          examples/met_fa, yield ~ mu env with the environment-
                     variety effects of variance s2 G (x) I, G = L L' + Psi
                     (FACV1 over the 4 environments, ratios to s2); the
                     derivatives in the loadings are e_i L' + L e_i', in
                     the specific variances e_i e_i';
  met_fa:            the same with FA1, the correlation form G = S (l l' +
                     I - diag(l^2)) S, S = diag(variances)^1/2: the same G
                     as FACV1 with loadings S l and specific variances
                     v (1 - l^2), and the DenDF do not change with the
                     parametrisation;
  met_us:            the same with an unstructured G at the dense REML
                     optimum of tests/e2e/refs/met_reml.py (met_reml.txt),
                     which the CHOL and ANTE forms of the same G share.
Where the program holds ratios (gamma), s2 is the REML scale at those
ratios, y'Pr y / (n - p) with V = H(ratios), so that the Wald F is the
program's.

Run from the repository root:  /usr/bin/python3 tests/e2e/refs/known_structure_kr.py
"""
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from structured_kr import dummies, kr_tests  # noqa: E402
from structured_residual_kr import profiled  # noqa: E402


def penicillin_tied(g):
    d = pd.read_csv("examples/penicillin/penicillin.csv")
    y = d["diameter"].values.astype(float)
    P, _ = dummies(d.plate.values)
    S, _ = dummies(d["sample"].values)
    X = np.ones((len(y), 1))
    G = P @ P.T + S @ S.T
    H = g * G + np.eye(len(y))
    s2 = profiled(H, X, y)
    print("penicillin_tied s2 %.8g" % s2)
    kr_tests(X, [1], ["mu"], s2 * H, [G, np.eye(len(y))], y)


def relationship(path):
    """A by the tabular method, animals ordered parents first."""
    ped = [line.split() for line in open(path) if line.strip()]
    parents = {a: (s, m) for a, s, m in ped}
    order, seen = [], set()

    def place(a):
        if a == "0" or a in seen:
            return
        for p in parents.get(a, ("0", "0")):
            place(p)
        seen.add(a)
        order.append(a)

    for a, _, _ in ped:
        place(a)
    index = {a: k for k, a in enumerate(order)}
    A = np.zeros((len(order), len(order)))
    for k, a in enumerate(order):
        s, m = parents.get(a, ("0", "0"))
        si, mi = index.get(s), index.get(m)
        for j in range(k):
            A[k, j] = A[j, k] = 0.5 * ((A[j, si] if si is not None else 0) + (A[j, mi] if mi is not None else 0))
        A[k, k] = 1 + (0.5 * A[si, mi] if si is not None and mi is not None else 0)
    return A, index


def animal(g):
    A, index = relationship("examples/animal/animal_ped.txt")
    d = pd.read_csv("examples/animal/animal.csv")
    y = d.y.values.astype(float)
    Z = np.zeros((len(y), A.shape[0]))
    for r, a in enumerate(d.animal):
        Z[r, index[a]] = 1.0
    S, _ = dummies(d.sex.values)
    X = np.column_stack([np.ones(len(y)), S[:, 1:]])
    ZAZ = Z @ A @ Z.T
    H = g * ZAZ + np.eye(len(y))
    s2 = profiled(H, X, y)
    print("animal s2 %.8g" % s2)
    kr_tests(X, [1, 1], ["mu", "sex"], s2 * H, [ZAZ, np.eye(len(y))], y)


def gblup(g):
    folder = "tests/data/gblup/"
    trip = np.loadtxt(folder + "gblup.giv")
    n = int(trip[:, 0].max())
    Gi = np.zeros((n, n))
    for i, j, v in trip:
        Gi[int(i) - 1, int(j) - 1] = Gi[int(j) - 1, int(i) - 1] = v
    d = pd.read_csv(folder + "data.txt", sep=r"\s+")
    y = d.y.values.astype(float)
    Z = np.zeros((len(y), n))
    Z[np.arange(len(y)), d.id.values - 1] = 1.0
    ZGZ = Z @ np.linalg.inv(Gi) @ Z.T
    X = np.ones((len(y), 1))
    H = g * ZGZ + np.eye(len(y))
    s2 = profiled(H, X, y)
    print("gblup s2 %.8g" % s2)
    kr_tests(X, [1], ["mu"], s2 * H, [ZGZ, np.eye(len(y))], y)


def own_ar1(rho, g):
    d = pd.read_csv("examples/own_ar1/sleepstudy.csv")
    y = d.Reaction.values.astype(float)
    subjects = list(dict.fromkeys(d.Subject.values))
    Z = np.array([[1.0 if s == t else 0.0 for t in subjects] for s in d.Subject.values])
    lag = np.abs(np.subtract.outer(np.arange(len(subjects)), np.arange(len(subjects))))
    C = rho ** lag
    dC = np.where(lag > 0, lag * rho ** np.maximum(lag - 1, 0), 0.0)
    X = np.column_stack([np.ones(len(y)), d.Days.values])
    H = g * Z @ C @ Z.T + np.eye(len(y))
    s2 = profiled(H, X, y)
    print("own_ar1 s2 %.8g" % s2)
    kr_tests(X, [1, 1], ["mu", "Days"], s2 * H, [s2 * g * Z @ dC @ Z.T, Z @ C @ Z.T, np.eye(len(y))], y)


def met_facv(loadings, specific):
    d = pd.read_csv("examples/met_fa/metfa.csv")
    y = d["yield"].values.astype(float)
    E, _ = dummies(d.env.values)
    Vv, _ = dummies(d.variety.values)
    same = Vv @ Vv.T
    lam = np.asarray(loadings)
    G = np.outer(lam, lam) + np.diag(specific)
    H = same * (E @ G @ E.T) + np.eye(len(y))
    X = np.column_stack([np.ones(len(y)), E[:, 1:]])
    s2 = profiled(H, X, y)
    Vd = []
    for i in range(len(lam)):
        e = np.zeros(len(lam)); e[i] = 1.0
        Vd.append(s2 * same * (E @ (np.outer(e, lam) + np.outer(lam, e)) @ E.T))
    for i in range(len(lam)):
        e = np.zeros(len(lam)); e[i] = 1.0
        Vd.append(s2 * same * (E @ np.outer(e, e) @ E.T))
    Vd.append(H)
    print("met_facv s2 %.8g" % s2)
    kr_tests(X, [1, 3], ["mu", "env"], s2 * H, Vd, y)


def met_fa(loadings, variances):
    lam, v = np.asarray(loadings), np.asarray(variances)
    met_facv(np.sqrt(v) * lam, v * (1 - lam ** 2))


def met_us(packed):
    d = pd.read_csv("examples/met_fa/metfa.csv")
    y = d["yield"].values.astype(float)
    E, _ = dummies(d.env.values)
    Vv, _ = dummies(d.variety.values)
    same = Vv @ Vv.T
    G = np.zeros((4, 4))
    units = []
    k = 0
    for i in range(4):
        for j in range(i + 1):
            G[i, j] = G[j, i] = packed[k]
            u = np.zeros((4, 4)); u[i, j] = u[j, i] = 1.0
            units.append(u)
            k += 1
    H = same * (E @ G @ E.T) + np.eye(len(y))
    X = np.column_stack([np.ones(len(y)), E[:, 1:]])
    s2 = profiled(H, X, y)
    print("met_us s2 %.10g" % s2)
    kr_tests(X, [1, 3], ["mu", "env"], s2 * H, [same * (E @ u @ E.T) for u in units] + [H], y)


if __name__ == "__main__":
    # The parameters as the program's ".msv" files list them (8 digits).
    penicillin_tied(4.2464105)
    animal(0.57327590)
    gblup(1.7554008)
    own_ar1(-0.12361898, 1.4172298)
    met_facv([2.3785065, 1.3518942, 2.4369929, 1.3684949], [1.7181484, 0.42014748, 2.0779055, 0.83727018])
    met_fa([0.87581176, 0.90170989, 0.86070086, 0.83129510], [7.3754409, 2.2477623, 8.0168337, 2.7100486])
    met_us([7.162401252492, 3.052294661716, 2.22396262455, 5.379026255424, 3.693660545817,
            7.880990335348, 3.609526531185, 1.556530274787, 3.061765079622, 2.587051230462])
