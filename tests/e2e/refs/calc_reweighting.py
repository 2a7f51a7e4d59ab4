# The "!CALC" reweighting scheme of the leverages end-to-end test:
# weights w_i = 1 / (1 + r_i^2 / 20000) from the residuals r = y - Xb - Zu
# of the previous fit, iterated to its fixed point; each fit a dense REML
# maximisation of the profiled likelihood with V = s2 (W^-1 + g Z Z').
# Run with /usr/bin/python3.
import numpy as np, pandas as pd
from scipy.optimize import minimize_scalar
d = pd.read_csv("/work/shared/data/dyestuff.csv")
y = d.Yield.values.astype(float); b = pd.Categorical(d.Batch).codes
n = len(y); a = b.max() + 1
X = np.ones((n, 1)); Z = np.zeros((n, a)); Z[np.arange(n), b] = 1


def fit(w):
    def parts(g):
        V = np.diag(1 / w) + g * Z @ Z.T; Vi = np.linalg.inv(V)
        XtViX = X.T @ Vi @ X; P = Vi - Vi @ X @ np.linalg.solve(XtViX, X.T @ Vi)
        return V, Vi, XtViX, y @ P @ y / (n - 1)

    def negll(g):
        V, Vi, XtViX, s2 = parts(g)
        return 0.5 * ((n - 1) * np.log(s2) + np.linalg.slogdet(V)[1] + np.linalg.slogdet(XtViX)[1])

    g = minimize_scalar(negll, bounds=(1e-6, 10), method='bounded', options={'xatol': 1e-13}).x
    V, Vi, XtViX, s2 = parts(g)
    beta = np.linalg.solve(XtViX, X.T @ Vi @ y)
    u = g * Z.T @ Vi @ (y - X @ beta)
    return g, s2, y - X @ beta - Z @ u


w = np.ones(n)
for it in range(60):
    g, s2, r = fit(w)
    w = 1 / (1 + r * r / 20000)
print("gamma", repr(g), "s2", repr(s2))
