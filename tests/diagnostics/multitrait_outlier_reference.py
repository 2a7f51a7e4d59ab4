# Reference figures of the residual outlier statistics of two traits whose
# records are independent (a multivariate residual), from the marginal
# model over the present values:
#   y = X b + Z u + e,  u ~ N(0, s K),  K = SG (x) I(2 groups),
#   e of record r ~ N(0, s SR / f_r) over its present traits,
#   V = s (Z K Z' + R0),  P = V^-1 - V^-1 X (X' V^-1 X)^-1 X' V^-1,
#   e = s R0 P y,  R^-1 e = P y,  var(R^-1 e) = P.
# Four records (record-major, trait fastest), records 1 and 2 in group 1,
# 3 and 4 in group 2; trait 2 of record 2 and trait 1 of record 4 are
# missing; f = (1, 1, 0.5, 1).  X: the two trait means; Z: trait by group
# (equation of trait t, group g: 3 + 2 (t - 1) + g).  s = 1.7.  No
# mixed-model equations are formed.  Run with /usr/bin/python3.
import numpy as np

s = 1.7
SG = np.array([[0.6, 0.2], [0.2, 0.9]])
SR = np.array([[1.0, 0.4], [0.4, 1.5]])
f = [1.0, 1.0, 0.5, 1.0]
group = [1, 1, 2, 2]
y = {(1, 1): 10.2, (1, 2): 20.5, (2, 1): 11.9, (3, 1): 9.4, (3, 2): 18.8, (4, 2): 21.7}
present = [(r, t) for r in range(1, 5) for t in (1, 2) if (r, t) in y]
n = len(present)
X = np.zeros((n, 2))
Z = np.zeros((n, 4))
R0 = np.zeros((n, n))
for i, (r, t) in enumerate(present):
    X[i, t - 1] = 1.0
    Z[i, 2 * (t - 1) + group[r - 1] - 1] = 1.0
    for j, (r2, t2) in enumerate(present):
        if r2 == r:
            R0[i, j] = SR[t - 1, t2 - 1] / f[r - 1]
K = np.kron(SG, np.eye(2))
V = s * (Z @ K @ Z.T + R0)
Vi = np.linalg.inv(V)
P = Vi - Vi @ X @ np.linalg.inv(X.T @ Vi @ X) @ X.T @ Vi
yv = np.array([y[k] for k in present])
np.set_printoptions(precision=17)
print("values", present)
print("residuals", repr(list(s * R0 @ P @ yv)))
print("R-inverse residuals", repr(list(P @ yv)))
print("variances", repr(list(np.diag(P))))
