# Reference figures of the residual outlier statistics under a residual
# that is not diagonal, from the marginal model:
#   y = X b + Z u + e,  u ~ N(0, s g I),  e ~ N(0, s R0),
#   R0 = AR1(0.4) (x) AR1(0.3) over a 3 x 3 field (rows slowest),
#   V = s (g Z Z' + R0),  P = V^-1 - V^-1 X (X' V^-1 X)^-1 X' V^-1,
#   e = s R0 P y,  R^-1 e = P y,  var(R^-1 e) = P.
# X: mean and a covariate; Z: the field's columns (3 levels); s = 1.7,
# g = 0.8.  No mixed-model equations are formed.  Run with /usr/bin/python3.
import numpy as np


def ar1(n, r):
    return np.array([[r ** abs(i - j) for j in range(n)] for i in range(n)])


s, g = 1.7, 0.8
cov = [0.3, -1.2, 0.8, 2.0, 0.1, -0.5, 1.4, -0.9, 0.6]
y = np.array([10.2, 11.5, 9.1, 12.8, 10.0, 8.7, 13.3, 9.9, 11.1])
n = 9
X = np.column_stack([np.ones(n), cov])
Z = np.zeros((n, 3))
for v in range(n):
    Z[v, v % 3] = 1.0
R0 = np.kron(ar1(3, 0.4), ar1(3, 0.3))
V = s * (g * Z @ Z.T + R0)
Vi = np.linalg.inv(V)
P = Vi - Vi @ X @ np.linalg.inv(X.T @ Vi @ X) @ X.T @ Vi
np.set_printoptions(precision=17)
print("residuals", repr(list(s * R0 @ P @ y)))
print("R-inverse residuals", repr(list(P @ y)))
print("variances", repr(list(np.diag(P))))
