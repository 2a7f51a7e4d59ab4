# Dense REML of the two-trait model of twotraits.os over the present trait
# values stacked record by record: V = Z G Z' + R with G = US(group
# covariance) x I(groups) and R the residual trait covariance on each
# record's present traits; fixed effects the two trait means.
#   logL = -1/2 (ln|V| + ln|X'V^-1 X| + y'Py)   (without -(nu/2) ln 2 pi)
# Parameters in packed lower order: G11 G21 G22 R11 R21 R22.
# Usage (in this folder): /usr/bin/python3 reference.py [point g11 g21 g22 r11 r21 r22] [complete]
#   no arguments: the REML optimum (AI-REML iterations to a gradient below 1e-10)
#   "point ...":  logL, scores (central differences, step 1e-6) and AI at the point
#   "complete":   only the records with both traits present
import sys
import numpy as np

def read(complete):
    recs = []
    for line in open("twotraits.txt"):
        f = line.split()
        v = [None if x == "NA" else float(x) for x in f[:2]]
        if complete and None in v:
            continue
        recs.append((v, int(f[2])))
    return recs

def design(recs):
    rows = [(i, t, v[t], g) for i, (v, g) in enumerate(recs) for t in range(2) if v[t] is not None]
    y = np.array([r[2] for r in rows])
    X = np.array([[1.0 if r[1] == t else 0.0 for t in range(2)] for r in rows])
    return rows, y, X

def unit(k):
    m = np.zeros((2, 2)); i, j = [(0, 0), (1, 0), (1, 1)][k]
    m[i, j] = m[j, i] = 1.0
    return m

def dvs(rows):
    n = len(rows); out = []
    for part in ("G", "R"):
        for k in range(3):
            d = np.zeros((n, n)); e = unit(k)
            for a, (i, t, _, g) in enumerate(rows):
                for b, (j, s, _, h) in enumerate(rows):
                    if (part == "G" and g == h) or (part == "R" and i == j):
                        d[a, b] = e[t, s]
            out.append(d)
    return out

def logl(theta, y, X, D):
    V = sum(t * d for t, d in zip(theta, D))
    Vi = np.linalg.inv(V)
    XVX = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(XVX, X.T @ Vi)
    return -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XVX)[1] + y @ P @ y), P

def derivatives(theta, y, X, D):
    L, P = logl(theta, y, X, D)
    Py = P @ y
    U = np.array([-0.5 * np.trace(P @ d) + 0.5 * Py @ d @ Py for d in D])
    AI = np.array([[0.5 * Py @ a @ P @ b @ Py for b in D] for a in D])
    return L, U, AI

args = sys.argv[1:]
complete = "complete" in args
rows, y, X = design(read(complete))
D = dvs(rows)
np.set_printoptions(precision=12)
if args and args[0] == "point":
    theta = np.array([float(x) for x in args[1:7]])
    L, U, AI = derivatives(theta, y, X, D)
    h = 1e-6
    Ud = []
    for k in range(6):
        up = theta.copy(); up[k] += h; dn = theta.copy(); dn[k] -= h
        Ud.append((logl(up, y, X, D)[0] - logl(dn, y, X, D)[0]) / (2 * h))
    print("n", len(y), "logL %.10f" % L)
    print("scores(central)", " ".join("%.10g" % u for u in Ud))
    print("scores(analytic)", " ".join("%.10g" % u for u in U))
    print("AI")
    for r in AI:
        print(" ".join("%.10g" % a for a in r))
else:
    theta = np.array([1.0, 0.5, 1.0, 1.0, 0.5, 1.0])
    for it in range(100):
        L, U, AI = derivatives(theta, y, X, D)
        step = np.linalg.solve(AI, U)
        theta = theta + step
        if np.max(np.abs(U)) < 1e-10:
            break
    L, U, AI = derivatives(theta, y, X, D)
    print("n", len(y), "iterations", it, "max|U| %.3g" % np.max(np.abs(U)))
    print("logL %.10f" % L)
    print("theta", " ".join("%.10g" % t for t in theta))
