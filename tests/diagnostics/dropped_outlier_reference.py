# Reference figures of the effect outlier statistics of the equations that
# an XFA term with a zero specific variance drops, from the marginal model:
#   two environments (traits) by three varieties, one factor:
#   G* = [l l' + Psi, l; l', 1] over (env 1, env 2, factor), l = (0.9, 1.4),
#   Psi = diag(0.6, 0), G = s2 G* (x) I(3) (effects env-major: env 1
#   varieties 1..3, env 2 varieties 1..3, the factor's 3),
#   R = s2 diag(1 / w),  V = W G W' + R,
#   P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,  X: the two environment means.
# The statistics of a zero-variance effect k (env 2) as its specific
# variance tends to 0: (W'P y)_k and (W'P W)_kk.  The residuals R P y and
# the inverse of the reduced coefficient matrix the test forms itself.
# s2 = 1.3.  No mixed-model equations are formed.  Run with /usr/bin/python3.
import numpy as np

s2 = 1.3
lam = np.array([0.9, 1.4])
psi = np.array([0.6, 0.0])
env = [1, 1, 1, 1, 2, 2, 2, 2, 1]
var = [1, 2, 3, 1, 1, 2, 2, 3, 2]
w = np.array([1.0, 1.0, 2.0, 1.0, 1.0, 0.5, 1.0, 1.0, 1.0])
y = np.array([10.3, 12.1, 9.4, 11.0, 20.2, 23.5, 22.9, 19.1, 12.6])
n = len(y)
X = np.zeros((n, 2))
W = np.zeros((n, 9))
for r in range(n):
    X[r, env[r] - 1] = 1.0
    W[r, 3 * (env[r] - 1) + var[r] - 1] = 1.0
gstar = np.zeros((3, 3))
gstar[:2, :2] = np.outer(lam, lam) + np.diag(psi)
gstar[:2, 2] = gstar[2, :2] = lam
gstar[2, 2] = 1.0
G = s2 * np.kron(gstar, np.eye(3))
R = s2 * np.diag(1.0 / w)
V = W @ G @ W.T + R
Vi = np.linalg.inv(V)
P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
np.set_printoptions(precision=17)
print("residuals", repr(list(R @ P @ y)))
print("gi effects (env 2)", repr(list((W.T @ P @ y)[3:6])))
print("variances (env 2)", repr(list(np.diag(W.T @ P @ W)[3:6])))
