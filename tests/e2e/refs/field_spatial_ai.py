#!/usr/bin/python3
"""Average-information REML iterations, written densely in numpy, for the
field_spatial jobs with a nugget: V = S2 (C(theta) + g I) with C the
spherical (sph) or Gaussian (gau, theta^(d^2)) correlation of the plot
distances.  Prints, per iteration, the REML log-likelihood (without the
constant), the parameters (S2, g, theta) and the AI step.  From the
program's last values,
    /usr/bin/python3 field_spatial_ai.py sph 2.8103 0.6731 9.679 6
cycles between two points (steps of -0.0395 and +0.0392 in the range), and
    /usr/bin/python3 field_spatial_ai.py gau 1.8955 1.214 0.9279 6
creeps with steps that shrink by about 7% per iteration, as the program's
iterations do: the AI step itself stops short of nlme's maximum there.
"""
import os, sys
import numpy as np
here = os.path.dirname(os.path.abspath(__file__))
d = np.genfromtxt(os.path.join(here, '../../../examples/field_spatial/field_spatial.csv'), delimiter=',', names=True,
                  dtype=None, encoding=None)
x, y, trt, yv = d['x'], d['y'], d['trt'], d['yield']
n = len(yv)
levels = sorted(set(trt))
X = np.column_stack([np.ones(n)] + [(trt == l).astype(float) for l in levels[1:]])
D = np.hypot(x[:, None] - x[None, :], y[:, None] - y[None, :])
model = sys.argv[1]
def corr(r):
    if model == 'sph':
        t = D / r
        C = np.where(D < r, 1 - 1.5 * t + 0.5 * t**3, 0.0)
        dC = np.where(D < r, 1.5 * D * (1 - t**2) / r**2, 0.0)
    else:  # gau: theta^(d^2)
        C = r ** (D**2); dC = D**2 * r ** (D**2 - 1)
    np.fill_diagonal(C, 1.0); np.fill_diagonal(dC, 0.0)
    return C, dC
def parts(p):
    s2, g, r = p
    C, dC = corr(r)
    V = s2 * (C + g * np.eye(n))
    Vi = np.linalg.inv(V)
    XtVi = X.T @ Vi
    P = Vi - XtVi.T @ np.linalg.solve(XtVi @ X, XtVi)
    dV = [C + g * np.eye(n), s2 * np.eye(n), s2 * dC]
    sign, ld = np.linalg.slogdet(V); s2x, ldx = np.linalg.slogdet(XtVi @ X)
    ll = -0.5 * (ld + ldx + yv @ P @ yv)
    Py = P @ yv
    sc = np.array([-0.5 * (np.trace(P @ v) - Py @ v @ Py) for v in dV])
    ai = np.array([[0.5 * Py @ a @ P @ b @ Py for b in dV] for a in dV])
    return ll, sc, ai
p = np.array([float(v) for v in sys.argv[2:5]])
for it in range(int(sys.argv[5])):
    ll, sc, ai = parts(p)
    step = np.linalg.solve(ai, sc)
    print(it, round(ll, 6), p, step)
    p = p + step
