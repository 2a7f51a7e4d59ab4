#!/usr/bin/python3
"""Dense REML of the field_spatial jobs in numpy, on the program's
parameters: V = S2 (C(theta) + g I), with C the exponential (exp,
theta^d), Gaussian (gau, theta^(d^2)) or spherical (sph, range theta)
correlation of the plot distances d, and g the units ratio of the jobs
with a nugget (absent without one).  The log-likelihood omits the
constant -(nu/2) ln(2 pi), as the program's does.

    /usr/bin/python3 field_spatial_check.py point MODEL NUGGET S2 [g] theta
        the log-likelihood, the score, the average-information matrix
        (1/2 y'P Vi P Vj P y) and the observed information (central
        differences of the analytic score) at the given values;
    /usr/bin/python3 field_spatial_check.py optimum MODEL NUGGET
        the REML maximum by Newton steps on the observed information
        (from nlme's figures), and the linear rate of the plain
        average-information iteration there: the eigenvalues of
        I - AI^-1 H, H the observed information.  An eigenvalue near 1
        makes the iteration creep, one near -1 makes it cycle;
    /usr/bin/python3 field_spatial_check.py iterate MODEL NUGGET STEPS S2 [g] theta
        plain AI iterations (full steps) from the given values;
    /usr/bin/python3 field_spatial_check.py program MODEL 1 g theta
        the score and AI matrix on the program's own parameters of a job
        with a nugget, (units ratio g, residual scale s = 1, theta) with
        V = S2 (s C(theta) + g I) and S2 profiled (y'Py / (n - 6) at
        S2 = 1), for comparison with its ".sco" and ".aim" files.
MODEL is exp, gau or sph; NUGGET 0 or 1.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
d = np.genfromtxt(os.path.join(HERE, '../../../examples/field_spatial/field_spatial.csv'), delimiter=',',
                  names=True, dtype=None, encoding=None)
x, y, trt, yv = d['x'], d['y'], d['trt'], d['yield']
n = len(yv)
levels = sorted(set(trt))
X = np.column_stack([np.ones(n)] + [(trt == l).astype(float) for l in levels[1:]])
D = np.hypot(x[:, None] - x[None, :], y[:, None] - y[None, :])
model, nugget = sys.argv[2], sys.argv[3] == '1'

# nlme gls REML figures on the program's scale (field_spatial_nlme.R).
NLME = {
    ('exp', False): [4.23965828354, 0.561021716933],
    ('exp', True): [3.09082539078, 0.414573559767, 0.720152072409],
    ('gau', False): [4.1235717777, 0.588721636471],
    ('gau', True): [1.88672555064, 1.22761266577, 0.930236415936],
    ('sph', False): [4.51903673608, 3.56947332291],
    ('sph', True): [2.81347413131, 0.673847602638, 9.65733827362],
}


def corr(t):
    """C and dC/dtheta."""
    if model == 'sph':
        r = D / t
        C = np.where(D < t, 1 - 1.5 * r + 0.5 * r**3, 0.0)
        dC = np.where(D < t, 1.5 * D * (1 - r**2) / t**2, 0.0)
    else:
        e = D if model == 'exp' else D**2
        C = t**e
        dC = e * t**(e - 1)
    np.fill_diagonal(C, 1.0)
    np.fill_diagonal(dC, 0.0)
    return C, dC


def parts(p):
    s2, t = p[0], p[-1]
    g = p[1] if nugget else 0.0
    C, dC = corr(t)
    V = s2 * (C + g * np.eye(n))
    Vi = np.linalg.inv(V)
    XtVi = X.T @ Vi
    P = Vi - XtVi.T @ np.linalg.solve(XtVi @ X, XtVi)
    dV = [C + g * np.eye(n)] + ([s2 * np.eye(n)] if nugget else []) + [s2 * dC]
    ld = np.linalg.slogdet(V)[1] + np.linalg.slogdet(XtVi @ X)[1]
    Py = P @ yv
    ll = -0.5 * (ld + yv @ Py)
    sc = np.array([-0.5 * (np.sum(P * v) - Py @ v @ Py) for v in dV])
    ai = np.array([[0.5 * Py @ a @ P @ b @ Py for b in dV] for a in dV])
    return ll, sc, ai


def observed(p):
    """Observed information: minus central differences of the score."""
    k = len(p)
    H = np.zeros((k, k))
    for j in range(k):
        h = 1e-5 * abs(p[j])
        up, dn = p.copy(), p.copy()
        up[j] += h
        dn[j] -= h
        H[:, j] = -(parts(up)[1] - parts(dn)[1]) / (2 * h)
    return 0.5 * (H + H.T)


np.set_printoptions(precision=10, linewidth=150)
if sys.argv[1] == 'point':
    p = np.array([float(v) for v in sys.argv[4:]])
    ll, sc, ai = parts(p)
    print('LogL', repr(ll))
    print('score', sc)
    print('AI\n', ai)
    print('observed\n', observed(p))
elif sys.argv[1] == 'optimum':
    p = np.array(NLME[(model, nugget)])
    for _ in range(8):
        p = p + np.linalg.solve(observed(p), parts(p)[1])
    ll, sc, ai = parts(p)
    H = observed(p)
    print('optimum', repr(list(p)), 'LogL', repr(ll), 'score', sc)
    print('relative to nlme', (p - NLME[(model, nugget)]) / p)
    print('SE (inverse AI)', np.sqrt(np.diag(np.linalg.inv(ai))))
    print('eigenvalues of I - AI^-1 H', np.sort(np.linalg.eigvals(np.eye(len(p)) - np.linalg.solve(ai, H)).real))
elif sys.argv[1] == 'program':
    g, t = float(sys.argv[4]), float(sys.argv[5])
    C, dC = corr(t)
    V = C + g * np.eye(n)
    Vi = np.linalg.inv(V)
    XtVi = X.T @ Vi
    P = Vi - XtVi.T @ np.linalg.solve(XtVi @ X, XtVi)
    s2 = yv @ P @ yv / (n - X.shape[1])
    P = P / s2
    Py = P @ yv
    dV = [s2 * np.eye(n), s2 * C, s2 * dC]
    print('S2', s2)
    print('score (g, s, theta)', [-0.5 * (np.sum(P * v) - Py @ v @ Py) for v in dV])
    print('AI\n', np.array([[0.5 * Py @ a @ P @ b @ Py for b in dV] for a in dV]))
else:
    p = np.array([float(v) for v in sys.argv[5:]])
    for it in range(int(sys.argv[4])):
        ll, sc, ai = parts(p)
        step = np.linalg.solve(ai, sc)
        print(it, repr(ll), p, step)
        p = p + step
