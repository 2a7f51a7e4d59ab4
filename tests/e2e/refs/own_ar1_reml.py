# Dense REML fit of examples/own_ar1: y = b0 + b1 t + e, var(e) = s2 C(rho),
# C(rho)_ij = rho^|i - j|, with s2 profiled out.  Prints rho, s2 and the
# REML log-likelihood without the constant -(n - p)/2 ln(2 pi):
#   L(rho) = -1/2 [(n - p) ln s2 + ln|C| + ln|X'C^-1 X| + (n - p)],
#   s2 = y'P y / (n - p),  P = C^-1 - C^-1 X (X'C^-1 X)^-1 X'C^-1.
# rho maximises L by Newton steps on central differences until the step is
# below 1e-12.  Run: /usr/bin/python3 tests/e2e/refs/own_ar1_reml.py
import numpy as np

d = np.loadtxt("examples/own_ar1/series.csv", delimiter=",", skiprows=1)
t, y = d[:, 0], d[:, 1]
n = len(y)
X = np.column_stack([np.ones(n), t])
p = X.shape[1]


def parts(rho):
    C = rho ** np.abs(np.subtract.outer(np.arange(n), np.arange(n)))
    Ci = np.linalg.inv(C)
    A = X.T @ Ci @ X
    P = Ci - Ci @ X @ np.linalg.solve(A, X.T @ Ci)
    s2 = y @ P @ y / (n - p)
    L = -0.5 * ((n - p) * np.log(s2) + np.linalg.slogdet(C)[1] + np.linalg.slogdet(A)[1] + (n - p))
    return L, s2


rho = 0.5
for _ in range(100):
    h = 1e-5
    l0, _ = parts(rho)
    lp, _ = parts(rho + h)
    lm, _ = parts(rho - h)
    g = (lp - lm) / (2 * h)
    H = (lp - 2 * l0 + lm) / (h * h)
    step = -g / H
    rho += step
    if abs(step) < 1e-12:
        break
L, s2 = parts(rho)
print("rho %.10f s2 %.10f logL %.10f" % (rho, s2, L))
