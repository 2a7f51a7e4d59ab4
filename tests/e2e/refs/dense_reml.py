# Dense REML of one variance ratio for the reference scripts: V = s2 H with
# H = gamma K + I and fixed effects X, profiled over s2:
# logL(gamma) = -(1/2)[nu log s2 + log|H| + log|X'H^-1X| + nu],
# nu = N - rank(X) (X of full column rank), s2 = y'Py/nu, maximised by
# Newton steps on central differences in log gamma to a gradient below
# 1e-9.  The constant -(nu/2) log 2 pi is left out, as the program does.
import numpy as np


def logl(lg, K, y, X):
    N = len(y)
    H = np.exp(lg) * K + np.eye(N)
    Hi = np.linalg.inv(H)
    XtHiX = X.T @ Hi @ X
    P = Hi - Hi @ X @ np.linalg.inv(XtHiX) @ X.T @ Hi
    nu = N - X.shape[1]
    s2 = y @ P @ y / nu
    return -0.5 * (nu * np.log(s2) + np.linalg.slogdet(H)[1] + np.linalg.slogdet(XtHiX)[1] + nu), s2


def fit(K, y, X, start=1.0):
    """Returns (gamma, s2, logL) at the maximum; Newton starts at `start`."""
    lg = np.log(start)
    for _ in range(100):
        h = 1e-4
        f0, _ = logl(lg, K, y, X)
        fp, _ = logl(lg + h, K, y, X)
        fm, _ = logl(lg - h, K, y, X)
        d1 = (fp - fm) / (2 * h)
        d2 = (fp - 2 * f0 + fm) / h**2
        lg -= d1 / d2
        if abs(d1) < 1e-9:
            break
    ll, s2 = logl(lg, K, y, X)
    return np.exp(lg), s2, ll
