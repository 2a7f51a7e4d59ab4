# "!OUT" statistics of the CORUH variety-by-environment term of
# examples/met/met_coruh.os, from a dense REML fit of the same model:
#   yield = mu + env + ev + e,  ev ~ N(0, kron(CORUH, I_24)),  e ~ N(0, s2 I),
# fitted by scipy (BFGS on the REML log-likelihood), then
# the marginal-model statistics: G^-1 u = Z'Py and var(G^-1 u) = Z'PZ, so
# AOMstat = (Z'Py)_i / sqrt((Z'PZ)_ii) (no G^-1 is formed), and for the
# residuals R^-1 e = Py, var = P.  Run with /usr/bin/python3 from the
# repository root.
import numpy as np, pandas as pd
from scipy.optimize import minimize
d = pd.read_csv('examples/met/met.csv')
n = len(d)
envs = list(dict.fromkeys(d.env)); evs = list(dict.fromkeys(d.ev))
assert evs == [e + v for e in envs for v in dict.fromkeys(d.variety)]
X = np.column_stack([np.ones(n)] + [(d.env == e).astype(float) for e in envs[1:]])
Z = np.column_stack([(d.ev == e).astype(float) for e in evs])
y = d['yield'].values

def parts(t):
    s2, r, v = np.exp(t[0]), np.tanh(t[1]), np.exp(t[2:])
    C = r * np.sqrt(np.outer(v, v)); np.fill_diagonal(C, v)
    V = Z @ np.kron(C, np.eye(24)) @ Z.T + s2 * np.eye(n)
    Vi = np.linalg.inv(V)
    XVX = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(XVX, X.T @ Vi)
    return V, P, XVX

def nll(t):
    V, P, XVX = parts(t)
    return 0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XVX)[1] + y @ P @ y)

# BFGS from a rough start (s2 1, correlation 0.7, variances 2), restarted
# once, then a check that the gradient vanishes.
t = minimize(nll, np.r_[0.0, np.arctanh(0.7), np.log([2.0, 2.0, 2.0, 2.0])], method='BFGS',
             options=dict(gtol=1e-8)).x
t = minimize(nll, t, method='BFGS', options=dict(gtol=1e-9)).x  # a restart resets the Hessian estimate
h = 1e-6
print('max|gradient|', max(abs(nll(t + h * e) - nll(t - h * e)) / (2 * h) for e in np.eye(6)))
V, P, XVX = parts(t)
print('s2', np.exp(t[0]), 'r', np.tanh(t[1]), 'v', np.exp(t[2:]))
gi, var = Z.T @ P @ y, np.diag(Z.T @ P @ Z)
np.set_printoptions(precision=12)
for name in ('E1V01', 'E1V03', 'E2V10', 'E3V05', 'E4V24'):
    k = evs.index(name)
    print(name, repr(gi[k]), repr(gi[k] / np.sqrt(var[k])))
rinv = P @ y
print('RinvRes', repr(rinv[:4]), 'AOM', repr(rinv[:4] / np.sqrt(np.diag(P)[:4])))
