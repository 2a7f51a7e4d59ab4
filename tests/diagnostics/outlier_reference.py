# Reference figures of the outlier-statistic tests (alternative outlier
# method), from the marginal model rather than the mixed-model equations:
# V = s (Z K Z' + I), P = V^-1 - V^-1 X (X' V^-1 X)^-1 X' V^-1,
#   u = s K Z' P y,  e = s P y,
#   var(G^-1 u) = Z' P Z,  var(R^-1 e) = P   (G = s K, R = s I).
# The records and equations are those of held_inverse_reference.py:
# equations 1 data, 2 mean, 3..5 the random factor, 6 a covariate.
# Case "identity": K = 0.5 I.  Case "product": K a full 3 x 3 matrix.
# Case "ar1": K = 0.6 AR1(0.5), whose inverse is tridiagonal.
# The tests also need C^-1 of the equations C = W'W + K^-1 (W = [X Z]),
# whose true scale is s.  Run with /usr/bin/python3.
import numpy as np
level = [3, 3, 4, 4, 5, 5, 5]
cov = [0.5, 1.5, -1.0, 2.0, 0.0, 1.0, 3.0]
y = np.array([10.0 + r for r in range(7)])
s = 2.5
n = 7
X = np.column_stack([np.ones(n), cov])
Z = np.zeros((n, 3))
for r in range(n):
    Z[r, level[r] - 3] = 1.0
cases = {
    "identity": 0.5 * np.eye(3),
    "product": np.array([[0.5, 0.2, 0.1], [0.2, 0.8, 0.3], [0.1, 0.3, 0.6]]),
    # 0.6 x AR1(0.5): K^-1 is tridiagonal, so the rows of levels 3 and 5
    # share no element of K^-1 although row 4 pairs them.
    "ar1": 0.6 * np.array([[1.0, 0.5, 0.25], [0.5, 1.0, 0.5], [0.25, 0.5, 1.0]]),
}
np.set_printoptions(precision=17)
for name, K in cases.items():
    V = s * (Z @ K @ Z.T + np.eye(n))
    Vi = np.linalg.inv(V)
    P = Vi - Vi @ X @ np.linalg.inv(X.T @ Vi @ X) @ X.T @ Vi
    u = s * K @ Z.T @ P @ y
    e = s * P @ y
    b = np.linalg.solve(X.T @ Vi @ X, X.T @ Vi @ y)
    Ki = np.linalg.inv(K)
    # C^-1 in equation order 2..6: mean, levels 3..5, covariate
    W = np.column_stack([X[:, 0], Z, X[:, 1]])
    C = W.T @ W
    C[1:4, 1:4] += Ki
    Ci = np.linalg.inv(C)
    print(name)
    print(" solutions (eq 2..6)", repr(list(np.r_[b[0], u, b[1]])))
    print(" residuals", repr(list(e)))
    print(" Cinv lower rows (eq 2..6)", [repr(list(Ci[i, : i + 1])) for i in range(5)])
    print(" G-inverse effects", repr(list(Ki @ u / s)))
    print(" effect variances", repr(list(np.diag(Z.T @ P @ Z))))
    print(" R-inverse residuals", repr(list(e / s)))
    print(" residual variances", repr(list(np.diag(P))))
