# Reference figures of the hat-value and inverse-coefficient tests.
# Equations 1..6: 1 the data column, 2 the mean (dense with 1), 3..5 the
# levels of a random factor (gamma 0.5), 6 a covariate.  C is the
# coefficient matrix of the records below (rows: level, covariate, y).
import numpy as np
level = [3, 3, 4, 4, 5, 5, 5]
cov = [0.5, 1.5, -1.0, 2.0, 0.0, 1.0, 3.0]
n, q = len(level), 6
X = np.zeros((n, q + 1))
for r in range(n):
    X[r, 2] = 1.0
    X[r, level[r]] = 1.0
    X[r, 6] = cov[r]
C = X.T @ X
for k in (3, 4, 5):
    C[k, k] += 1.0 / 0.5
Ci = np.zeros_like(C)
Ci[2:, 2:] = np.linalg.inv(C[2:, 2:])
np.set_printoptions(precision=17)
for i in range(2, q + 1):
    print(i, [repr(Ci[i, j]) for j in range(2, i + 1)])
print("hats", [repr(X[r] @ Ci @ X[r]) for r in range(n)])
# record 7 without its covariate element (equation 6 flagged out)
x = X[6].copy(); x[6] = 0.0
print("hat7 without 6", repr(x @ Ci @ x))
