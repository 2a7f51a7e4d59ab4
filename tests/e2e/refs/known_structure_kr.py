#!/usr/bin/python3
"""Kenward-Roger DenDF, lambda and incremental Wald F of models whose
variance carries known parts, for the algebraic route in
tests/e2e/kenward_roger_known_e2e_test.cpp.

Each model is built densely from its data at the parameters that the
program's ".msv" file lists and tested by kr_tests of structured_kr.py (W
the inverse of the expected information, as pbkrtest's vcovAdj takes it):
  field_ar_weighted: yield ~ mu trt, R = s2 W^-1/2 (ar1(row) x ar1(col))
                     W^-1/2, with the known weights w = 1 + ((row + col)
                     mod 3) / 2 that the test writes into the data; also
                     the REML log-likelihood there, its gradient in the
                     correlations and the optimum (Nelder-Mead);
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

With --average the tied, pedigree and OWN models are tested with W the
inverse of the average information instead, as the numerical route
("!DDF 1") weights, at the parameters of the "!DDF 1" runs (below).

Run from the repository root:  /usr/bin/python3 tests/e2e/refs/known_structure_kr.py [--average]
"""
import os
import sys

import numpy as np
import pandas as pd
from scipy.optimize import minimize

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from structured_kr import dummies, kr_tests  # noqa: E402
from structured_residual_kr import ar1, profiled  # noqa: E402
from pedigree_relationship import relationship  # noqa: E402


def reml_logl(H, X, y):
    """The REML log-likelihood profiled over the scale at V = s2 H, without
    the constant -(nu/2) ln(2 pi) (nu = n - rank X), as the program prints it."""
    nu = len(y) - np.linalg.matrix_rank(X)
    Hi = np.linalg.inv(H)
    return -0.5 * (nu * np.log(profiled(H, X, y)) + nu + np.linalg.slogdet(H)[1] +
                   np.linalg.slogdet(X.T @ Hi @ X)[1])


def field_ar_weighted(pr, pc):
    d = pd.read_csv("examples/field_ar/field_ar.csv")
    d = d.sort_values(["row", "col"]).reset_index(drop=True)
    y = d["yield"].values.astype(float)
    Dm = np.diag(1.0 / np.sqrt(1.0 + ((d.row.values + d.col.values) % 3) / 2.0))
    T, levels = dummies(d.trt.values)
    X = np.column_stack([np.ones(len(y)), T[:, 1:]])
    nr, nc = d.row.max(), d.col.max()

    def h(a, b):
        return Dm @ np.kron(ar1(nr, a), ar1(nc, b)) @ Dm

    H = h(pr, pc)
    s2 = profiled(H, X, y)
    e = 1e-5
    print("field_ar_weighted s2 %.8g LogL %.6f gradient %.1e %.1e" % (
        s2, reml_logl(H, X, y), (reml_logl(h(pr + e, pc), X, y) - reml_logl(h(pr - e, pc), X, y)) / (2 * e),
        (reml_logl(h(pr, pc + e), X, y) - reml_logl(h(pr, pc - e), X, y)) / (2 * e)))
    best = minimize(lambda t: -reml_logl(h(t[0], t[1]), X, y), [0.3, 0.3], method="Nelder-Mead",
                    options={"xatol": 1e-10, "fatol": 1e-12})
    print("  REML optimum %.8f %.8f LogL %.6f" % (best.x[0], best.x[1], -best.fun))
    Vd = [H, s2 * Dm @ np.kron(ar1(nr, pr, True), ar1(nc, pc)) @ Dm,
          s2 * Dm @ np.kron(ar1(nr, pr), ar1(nc, pc, True)) @ Dm]
    kr_tests(X, [1, len(levels) - 1], ["mu", "trt"], s2 * H, Vd, y)


def penicillin_tied(g, average=False, g_weights=None):
    d = pd.read_csv("examples/penicillin/penicillin.csv")
    y = d["diameter"].values.astype(float)
    P, _ = dummies(d.plate.values)
    S, _ = dummies(d["sample"].values)
    X = np.ones((len(y), 1))
    G = P @ P.T + S @ S.T
    H = g * G + np.eye(len(y))
    s2 = profiled(H, X, y)
    print("penicillin_tied s2 %.8g" % s2)
    at = None
    if g_weights is not None:
        Hw = g_weights * G + np.eye(len(y))
        at = profiled(Hw, X, y) * Hw
    kr_tests(X, [1], ["mu"], s2 * H, [G, np.eye(len(y))], y, average, at)


def animal(g, average=False):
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
    kr_tests(X, [1, 1], ["mu", "sex"], s2 * H, [ZAZ, np.eye(len(y))], y, average)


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


def own_ar1(rho, g, average=False):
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
    kr_tests(X, [1, 1], ["mu", "Days"], s2 * H, [s2 * g * Z @ dC @ Z.T, Z @ C @ Z.T, np.eye(len(y))], y,
             average)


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


def met_xfa(path, psi, loadings, fixed=(), label="met_xfa", average=False):
    """An XFA model of the environment-variety effects: V = s2 (G (x) I +
    I), G = L L' + Psi over the environments (ratios to s2; the factor
    levels of the XFA form have no data and drop out of V).  The
    derivatives in the free loadings are e_i l_f' + l_f e_i', in the
    specific variances e_i e_i'; `fixed` lists the loadings (i, f),
    0-based, that the run holds (no derivative)."""
    d = pd.read_csv(path)
    y = d["yield"].values.astype(float)
    E, _ = dummies(d.env.values)
    Vv, _ = dummies(d.variety.values)
    same = Vv @ Vv.T
    L = np.asarray(loadings, dtype=float).reshape(-1, len(psi)).T  # p x k, factor by factor
    G = L @ L.T + np.diag(psi)
    H = same * (E @ G @ E.T) + np.eye(len(y))
    X = np.column_stack([np.ones(len(y)), E[:, 1:]])
    s2 = profiled(H, X, y)
    p, k = L.shape
    Vd = []
    for f in range(k):
        for i in range(p):
            if (i, f) in fixed:
                continue
            e = np.zeros(p); e[i] = 1.0
            Vd.append(s2 * same * (E @ (np.outer(e, L[:, f]) + np.outer(L[:, f], e)) @ E.T))
    for i in range(p):
        e = np.zeros(p); e[i] = 1.0
        Vd.append(s2 * same * (E @ np.outer(e, e) @ E.T))
    Vd.append(H)
    print("%s s2 %.8g" % (label, s2))
    kr_tests(X, [1, p - 1], ["mu", "env"], s2 * H, Vd, y, average)


def vcm(label, M, ratios, average=False):
    """examples/vcm: y ~ mu with crossed random factors a, b and c whose
    variances are M phi, phi the two VCM parameters (M's rows a, b, c):
    V = sum_j phi_j V_j + s2 I, V_j = sum_k M(k, j) Z_k Z_k', in the
    variance scale, so the derivatives are V_1, V_2 and I.  `ratios` are
    the program's ratios of a, b and c to s2 (its ".msv" lists c, b, a)."""
    d = pd.read_csv("examples/vcm/vcm.csv")
    y = d["y"].values.astype(float)
    ZZ = [dummies(d[f].values)[0] for f in ("a", "b", "c")]
    ZZ = [z @ z.T for z in ZZ]
    X = np.ones((len(y), 1))
    H = np.eye(len(y)) + sum(g * z for g, z in zip(ratios, ZZ))
    s2 = profiled(H, X, y)
    M = np.asarray(M, dtype=float)
    Vd = [sum(M[k, j] * ZZ[k] for k in range(3)) for j in range(M.shape[1])] + [np.eye(len(y))]
    print("%s s2 %.8g" % (label, s2))
    kr_tests(X, [1], ["mu"], s2 * H, Vd, y, average)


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


def numerical_route():
    """The numerical route ("!DDF 1") weights by the inverse of the average
    information y' Pr V_i Pr V_j Pr y / 2, not the expected information:
    the same models at the parameters of the "!DDF 1" runs' ".msv" files."""
    print("W = inverse of the average information")
    # The tied fit's last iteration ran at the ratio 4.241 that the
    # iteration line before it prints (its weights and its F come from
    # there) and ended at 4.2464710 (".msv"), where the derivatives are
    # taken: DenDF with W at 4.241, then F at 4.241.
    penicillin_tied(4.2464710, True, 4.241)
    penicillin_tied(4.241, True)
    # The pedigree and OWN fits end with the parameters settled (their
    # last iteration lines repeat the ".msv" values).
    animal(0.57327590, True)
    own_ar1(-0.12361898, 1.4172298, average=True)
    met_xfa("examples/met_fa/metfa.csv", [1.7177058, 0.42024644, 2.0782819, 0.83708678],
            [2.3785929, 1.3518149, 2.4368658, 1.3685631], label="met_xfa1", average=True)
    vcm("vcm_sum", [[1, 0], [0, 1], [1, 1]], [1.0230094, 0.42342250, 1.4464319], True)
    vcm("vcm_ratio", [[1, 0], [2, 0], [1, 1]], [0.57957430, 1.1591486, 1.8217845], True)


if __name__ == "__main__" and "--average" in sys.argv:
    numerical_route()
elif __name__ == "__main__":
    # The parameters as the program's ".msv" files list them (8 digits).
    field_ar_weighted(0.31438830, 0.29394173)
    penicillin_tied(4.2464105)
    animal(0.57327590)
    gblup(1.7554008)
    own_ar1(-0.12361898, 1.4172298)
    met_facv([2.3785065, 1.3518942, 2.4369929, 1.3684949], [1.7181484, 0.42014748, 2.0779055, 0.83727018])
    met_fa([0.87581176, 0.90170989, 0.86070086, 0.83129510], [7.3754409, 2.2477623, 8.0168337, 2.7100486])
    # XFA1 over the same environments (the FACV1 family) and XFA2 over
    # examples/met_xfa, whose rotation holds the first loading.
    met_xfa("examples/met_fa/metfa.csv", [1.7177058, 0.42024644, 2.0782819, 0.83708678],
            [2.3785929, 1.3518149, 2.4368658, 1.3685631], label="met_xfa1")
    met_xfa("examples/met_xfa/metxfa.csv",
            [1.1656400, 1.5139092, 1.5550116, 1.7372750, 1.3255831, 2.8684292, 0.94397163, 1.8498459, 1.7449854,
             0.67676131],
            [-0.22488392, 1.0528360, -0.68267962, 1.0847518, 0.39678946, -1.0733395, 0.60711836, -0.22743918,
             1.3070079, -1.3093667, 1.8111962, 1.3893711, 2.4920593, 1.4422475, 1.7900821, 0.95500414, 2.2839908,
             1.7106423, 1.2140113, 2.4344982], fixed={(0, 0)}, label="met_xfa2")
    # Variances modelled by a VCM line: a + b = c, and b = 2a.
    vcm("vcm_sum", [[1, 0], [0, 1], [1, 1]], [1.0230094, 0.42342250, 1.4464319])
    vcm("vcm_ratio", [[1, 0], [2, 0], [1, 1]], [0.57957430, 1.1591486, 1.8217845])
    met_us([7.162401252492, 3.052294661716, 2.22396262455, 5.379026255424, 3.693660545817,
            7.880990335348, 3.609526531185, 1.556530274787, 3.061765079622, 2.587051230462])
