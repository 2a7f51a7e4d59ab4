# "!OUT" statistics of the residuals of examples/field_ar/field_ar.os
# (residual s2 ar1(row) x ar1(col)), from the marginal model at the dense
# REML optimum that tests/e2e/refs/field_ar_reml.py finds ("plain": pr
# 0.345770146, pc 0.3240773344, s2 4.920586806):
#   V = s2 kron(AR1(pr), AR1(pc)),  P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,
#   R^-1 e = P y,  var(R^-1 e) = P,  AOMstat = (P y)_i / sqrt(P_ii).
# No mixed-model equations are formed.  Run with /usr/bin/python3 from the
# repository root.
import numpy as np

data = np.genfromtxt("examples/field_ar/field_ar.csv", delimiter=",", skip_header=1, dtype=str)
trt = data[:, 2]
y = data[:, 3].astype(float)
levels = sorted(set(trt))
X = np.column_stack([np.ones(len(y))] + [(trt == t).astype(float) for t in levels[1:]])


def ar1(m, phi):
    i = np.arange(m)
    return phi ** np.abs(i[:, None] - i[None, :])


pr, pc, s2 = 0.345770146, 0.3240773344, 4.920586806
V = s2 * np.kron(ar1(10, pr), ar1(12, pc))
Vi = np.linalg.inv(V)
P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
py = P @ y
for r in (0, 1, 13, 60, 119):
    print(r + 1, repr(py[r]), repr(py[r] / np.sqrt(P[r, r])))
