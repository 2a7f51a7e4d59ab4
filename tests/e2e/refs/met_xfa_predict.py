#!/usr/bin/python3
"""Predicted values and standard errors of the XFA1 model of
examples/met_xfa/metxfa.csv at given (held) variance parameters: the
reference figures of the XFA prediction e2e tests.

Model: yield ~ env + env.variety random with covariance s2 G* (x) I over
varieties, G* = l l' + Psi, residual s2 I.  With every ratio in G* held, s2
is the only parameter REML estimates: s2 = y'P y / (n - rank X) with
H = Z (G* (x) I) Z' + I and P = H^-1 - H^-1 X (X'H^-1 X)^-1 X'H^-1.
Dense marginal formulas (no mixed-model equations, so a specific variance
of 0 needs no special handling: that environment's effects are then
l_e times the factor's through G* itself):
  b = (X'H^-1 X)^-1 X'H^-1 y, u = G Z'P y  (G = G* (x) I),
  C11 = (X'H^-1 X)^-1, C21 = -G Z'H^-1 X C11, C22 = G - G Z'P Z G,
and a prediction l'(b, u) has the error variance s2 l' C l.  X holds one
column per environment, so env e plus its effect for variety v is
b_e + u_(e, v).  The table of the environments is b_e: variety is in no
term but the random one, so a prediction that does not name it ignores
it and leaves the random term out (as emmeans does).  The table of a
variety averaged over the environments is (1/10) sum_e (b_e + u_(e, v)):
env is a fixed factor, so it is averaged in the random term too.
Levels are named by their labels (the program numbers them in order of
appearance; the output is keyed by label).
Run: /usr/bin/python3 tests/e2e/refs/met_xfa_predict.py
It prints, for each parameter set, s2, then "cell <env> <variety> <value>
<se>" for the chosen varieties, "env <env> <value> <se>" and
"variety <variety> <value> <se>".
"""
import csv
import os

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
rows = list(csv.DictReader(open(os.path.join(here, "../../../examples/met_xfa/metxfa.csv"))))
y = np.array([float(r["yield"]) for r in rows])
envs = sorted({r["env"] for r in rows})
varieties = sorted({r["variety"] for r in rows})
n, ne, nv = len(y), len(envs), len(varieties)
X = np.zeros((n, ne))
Z = np.zeros((n, ne * nv))  # effect (e, v) at e * nv + v: environment slowest
for i, r in enumerate(rows):
    e, v = envs.index(r["env"]), varieties.index(r["variety"])
    X[i, e] = 1.0
    Z[i, e * nv + v] = 1.0

LOADINGS = np.array([1.57, 0.961, 2.47, 0.911, 1.45, 1.20, 2.01, 1.62, 0.780, 2.79])
PSI = np.array([1.38, 3.33, 1.67, 3.78, 2.25, 3.16, 2.60, 1.83, 3.68, 0.70])
CELLS = ["V01", "V03", "V17"]


def predict(psi, label):
    gstar = np.outer(LOADINGS, LOADINGS) + np.diag(psi)
    G = np.kron(gstar, np.eye(nv))
    H = Z @ G @ Z.T + np.eye(n)
    Hi = np.linalg.inv(H)
    C11 = np.linalg.inv(X.T @ Hi @ X)
    P = Hi - Hi @ X @ C11 @ X.T @ Hi
    b = C11 @ X.T @ Hi @ y
    u = G @ Z.T @ P @ y
    s2 = y @ P @ y / (n - ne)
    C21 = -G @ Z.T @ Hi @ X @ C11
    C22 = G - G @ Z.T @ P @ Z @ G

    def form(lb, lu):
        value = lb @ b + lu @ u
        var = lb @ C11 @ lb + 2.0 * lu @ C21 @ lb + lu @ C22 @ lu
        return value, np.sqrt(s2 * var)

    print(label)
    print("s2 %.10f" % s2)
    for v in CELLS:
        # Whether the variety was grown in each environment (a mark for
        # choosing cells with and without data).
        for e in range(ne):
            lb = np.zeros(ne)
            lb[e] = 1.0
            lu = np.zeros(ne * nv)
            lu[e * nv + varieties.index(v)] = 1.0
            value, se = form(lb, lu)
            grown = int(Z[:, e * nv + varieties.index(v)].sum())
            print("cell %s %s %.8f %.8f records %d" % (envs[e], v, value, se, grown))
    for e in range(ne):
        lb = np.zeros(ne)
        lb[e] = 1.0
        value, se = form(lb, np.zeros(ne * nv))
        print("env %s %.8f %.8f" % (envs[e], value, se))
    for v in CELLS:
        lu = np.zeros(ne * nv)
        for e in range(ne):
            lu[e * nv + varieties.index(v)] = 1.0 / ne
        value, se = form(np.full(ne, 1.0 / ne), lu)
        print("variety %s %.8f %.8f" % (v, value, se))


predict(PSI, "XFA1, every psi > 0")
zero = PSI.copy()
zero[-1] = 0.0
predict(zero, "XFA1, psi(E10) = 0")
