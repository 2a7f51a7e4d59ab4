# Reference figures of tests/params/vc_functions_test.cpp: every function of
# the components and its delta-method variance (and its covariance with the
# first components), from the same estimates E and matrix V, with the
# Jacobian taken by central differences on the function written out as a
# whole expression of the original components (not by the program's
# step-by-step order).  Run: python3 vc_functions_reference.py
import numpy as np

def vmatrix(k):
    # V(i,j) = 0.001 (1 + min(i,j)) + 0.004 i [i == j], 1-based: positive definite.
    v = np.zeros((k, k))
    for i in range(1, k + 1):
        for j in range(1, k + 1):
            v[i - 1, j - 1] = 0.001 * (1 + min(i, j)) + (0.004 * i if i == j else 0.0)
    return v

def jac(f, e, h=1e-6):
    y0 = np.atleast_1d(f(e))
    J = np.zeros((y0.size, e.size))
    for c in range(e.size):
        step = h * max(1.0, abs(e[c]))
        ep, em = e.copy(), e.copy()
        ep[c] += step; em[c] -= step
        J[:, c] = (np.atleast_1d(f(ep)) - np.atleast_1d(f(em))) / (2 * step)
    return y0, J

def show(title, f, e, v):
    y, J = jac(f, e)
    C = J @ v @ J.T
    print(title)
    for i in range(y.size):
        print("  value %.12g  var %.12g  se %.12g  cov-with-originals %s" %
              (y[i], C[i, i], np.sqrt(abs(C[i, i])), " ".join("%.12g" % x for x in (J @ v)[i])))
    if y.size > 1:
        print("  cov among results", " ".join("%.12g" % x for x in C[np.tril_indices(y.size)]))

# Table A: six components, the last three of which with 1..3 form the
# packed 3x3 block [1; 2 3; 4 5 6].
eA = np.array([1.2, 0.4, 0.9, 0.3, -0.2, 1.5])
vA = vmatrix(6)
show("P total 1 2 3", lambda e: e[0] + e[1] + e[2], eA, vA)
show("P d 3 -4", lambda e: e[2] - e[3], eA, vA)
show("P h 2*0.5 5*0.5", lambda e: 0.5 * (e[1] + e[4]), eA, vA)
show("P s 1:3 4", lambda e: np.array([e[0] + e[3], e[1] + e[3], e[2] + e[3]]), eA, vA)
show("P c 1 7 (7 > k: constant)", lambda e: e[0] + 1.0, eA, vA)
show("H h2 1 6", lambda e: e[0] / e[5], eA, vA)
show("R r 1 2 3", lambda e: e[1] / np.sqrt(e[0] * e[2]), eA, vA)
show("R c 1:6", lambda e: np.array([e[1] / np.sqrt(e[0] * e[2]), e[3] / np.sqrt(e[0] * e[5]),
                                    e[4] / np.sqrt(e[2] * e[5])]), eA, vA)
show("S sd 3", lambda e: np.sqrt(e[2]), eA, vA)
show("X pr 1*3", lambda e: e[0] * e[2], eA, vA)

# Table B: CORUH: r, then variances 1..3.
eB = np.array([0.6, 2.0, 0.5, 1.3])
vB = vmatrix(4)
def coruh(e):
    r, v = e[0], e[1:]
    s = np.sqrt(v)
    out = []
    for i in range(3):
        for j in range(i + 1):
            out.append(v[i] if i == j else r * s[i] * s[j])
    return np.array(out)
show("V cov 1:4 (CORUH)", coruh, eB, vB)

# Table C: XFA with 2 factors and 5 levels: psi 1..5, loadings of factor 1
# (6..10) and factor 2 (11..15).
eC = np.array([0.5, 0.4, 0.3, 0.6, 0.2, 1.0, 0.8, 0.6, 0.9, 0.7, 0.0, 0.3, -0.2, 0.4, 0.1])
vC = vmatrix(15)
def xfa(e):
    psi = e[0:5]; L = np.stack([e[5:10], e[10:15]], axis=1)
    S = L @ L.T + np.diag(psi)
    return S[np.tril_indices(5)]
show("X g 1:15 (XFA)", xfa, eC, vC)
