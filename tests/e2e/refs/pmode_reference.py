# Reference figures of tests/e2e/pmode_e2e_test.cpp: functions of the
# variance components of three example fits, by the delta method in numpy
# from the same estimates (the Sigma column of the report) and the same
# matrix (the ".vvp" file) that the "-P" mode reads.  Run:
#   python3 pmode_reference.py
import numpy as np

def delta(f, e, v, h=1e-7):
    e = np.asarray(e, float)
    y = f(e)
    g = np.zeros(e.size)
    for c in range(e.size):
        d = h * max(1.0, abs(e[c]))
        ep, em = e.copy(), e.copy(); ep[c] += d; em[c] -= d
        g[c] = (f(ep) - f(em)) / (2 * d)
    var = g @ v @ g
    return y, var, np.sqrt(var)

# examples/animal: nrm(animal), Residual.
e = [2.86841, 5.00353]
v = np.array([[1.04905, -0.518607], [-0.518607, 0.627351]])
print("animal phen", delta(lambda x: x[0] + x[1], e, v))
print("animal h2  ", delta(lambda x: x[0] / (x[0] + x[1]), e, v))

# examples/twotraits: Residual US (1..3), Trait.group US (4..6).
e = [1.21561, 0.421107, 0.685350, 1.86595, 0.599443, 1.88431]
rows = [[0.116121], [0.388702e-01, 0.455395e-01], [0.113721e-01, 0.231099e-01, 0.377555e-01],
        [-0.259670e-01, -0.578384e-02, -0.284060e-02, 1.07658],
        [-0.763487e-02, -0.648658e-02, -0.370537e-02, 0.344459, 0.570809],
        [-0.294696e-02, -0.294370e-02, -0.800896e-02, 0.111329, 0.327578, 0.955586]]
v = np.zeros((6, 6))
for i, r in enumerate(rows):
    for j, x in enumerate(r):
        v[i, j] = v[j, i] = x
print("twotraits rg", delta(lambda x: x[4] / np.sqrt(x[3] * x[5]), e, v))
print("twotraits re", delta(lambda x: x[1] / np.sqrt(x[0] * x[2]), e, v))

# examples/dyestuff: Batch, Residual.  The balanced one-way closed forms
# (a = 6 batches of n = 5): Var(s2e) = 2 s2e^2/(N-a), Cov = -Var(s2e)/n,
# Var(s2b) = 2/n^2 [(s2e + n s2b)^2/(a-1) + s2e^2/(N-a)].
sb, se2, a, n = 1764.05, 2451.25, 6, 5
N = a * n
print("dyestuff closed forms Var(s2b) %.6g Cov %.6g Var(s2e) %.6g" % (
    2 / n**2 * ((se2 + n * sb)**2 / (a - 1) + se2**2 / (N - a)), -2 * se2**2 / (n * (N - a)), 2 * se2**2 / (N - a)))
v = np.array([[0.205278e+07, -100144.], [-100144., 500719.]])
print("dyestuff icc", delta(lambda x: x[0] / (x[0] + x[1]), [sb, se2], v))

# examples/met (met_coruh.os): Residual, then ev CORUH: r, v1..v4.  The
# covariance matrix of ev, element by element in packed rows.
e = np.array([1.23796, 0.764090, 1.82774, 4.85839, 1.17755, 2.60483])
rows = [[0.321008E-01], [0.560307E-02, 0.101290E-01], [-0.169651E-01, 0.182199E-01, 0.529369],
        [-0.161773E-01, 0.552409E-01, 0.451249, 2.59686],
        [-0.153315E-01, 0.106598E-01, 0.141597, 0.303693, 0.277689],
        [-0.178744E-01, 0.268711E-01, 0.254564, 0.582369, 0.188862, 0.920195]]
v = np.zeros((6, 6))
for i, r in enumerate(rows):
    for j, x in enumerate(r):
        v[i, j] = v[j, i] = x
for i in range(4):
    for j in range(i + 1):
        def element(x, i=i, j=j):
            return x[2 + i] if i == j else x[1] * np.sqrt(x[2 + i] * x[2 + j])
        print("met_coruh cov(%d,%d)" % (i + 1, j + 1), delta(element, e, v))
