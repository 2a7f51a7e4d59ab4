# Reference fits of the correlation-structure jobs (examples/orthodont
# orthodont_coru.os and orthodont_corgh.os, examples/met met_coruh.os,
# met_corgh.os and met_us.os): a dense REML log-likelihood (without the
# constant -(nu/2) log(2 pi)) maximised by Newton steps on central
# differences until the largest gradient element is below 1e-9 (or below
# 1e-7 where a step gains no more than 1e-12).
# Run from the repository root: /usr/bin/python3 tests/e2e/refs/correlation_fits.py
import csv
import numpy as np


def reml_logl(y, X, V):
    try:
        np.linalg.cholesky(V)
    except np.linalg.LinAlgError:
        return -np.inf  # outside the positive definite matrices
    Vi = np.linalg.inv(V)
    XtViX = X.T @ Vi @ X
    b = np.linalg.solve(XtViX, X.T @ Vi @ y)
    r = y - X @ b
    return -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XtViX)[1] + r @ Vi @ r)


def maximise(f, x0, tol=1e-9, h=1e-4):
    x = np.array(x0, float)
    for _ in range(100):
        k = len(x); g = np.zeros(k); H = np.zeros((k, k)); f0 = f(x)
        for i in range(k):
            e = np.zeros(k); e[i] = h
            g[i] = (f(x + e) - f(x - e)) / (2 * h)
            H[i, i] = (f(x + e) - 2 * f0 + f(x - e)) / h ** 2
            for j in range(i):
                d = np.zeros(k); d[j] = h
                H[i, j] = H[j, i] = (f(x + e + d) - f(x + e - d) - f(x - e + d) + f(x - e - d)) / (4 * h * h)
        step = np.linalg.solve(H, -g); t = 1.0
        while f(x + t * step) < f0 - 1e-12 and t > 1e-6: t /= 2
        x = x + t * step
        # Converged: a gradient below tol, or no further gain where the
        # central differences have reached their noise.
        if np.max(np.abs(g)) < tol or (f(x) - f0 < 1e-12 and np.max(np.abs(g)) < 1e-7): break
    return x, f(x)


def correlation(rhos, n):
    K = np.eye(n); k = 0
    for i in range(1, n):
        for j in range(i):
            K[i, j] = K[j, i] = rhos[k]; k += 1
    return K


# Orthodont: distance ~ 1 + age + Sex, residual I(27) x R(4) over the ages.
rows = list(csv.DictReader(open('examples/orthodont/orthodont.csv')))
y = np.array([float(r['distance']) for r in rows])
X = np.column_stack([np.ones(len(y)), [float(r['age']) for r in rows], [r['Sex'] == 'Male' for r in rows]])
block = lambda V4: np.kron(np.eye(len(y) // 4), V4)
x, ll = maximise(lambda p: reml_logl(y, X, block(np.exp(p[0]) * correlation([np.tanh(p[1])] * 6, 4))),
                 [np.log(5.3), np.arctanh(0.6)])
print('orthodont CORU: S2 %.10f rho %.10f logL %.10f' % (np.exp(x[0]), np.tanh(x[1]), ll))
def corgh(p):
    D = np.diag(np.exp(p[:4] / 2)); return D @ correlation(np.tanh(p[4:]), 4) @ D
x, ll = maximise(lambda p: reml_logl(y, X, block(corgh(p))), [np.log(5.4)] * 4 + [np.arctanh(0.6)] * 6)
print('orthodont CORGH: correlations', ' '.join('%.10f' % c for c in np.tanh(x[4:])),
      'variances', ' '.join('%.10f' % v for v in np.exp(x[:4])), 'logL %.10f' % ll)

# Variety trial: yield ~ env + variety effects G(4) x I(24) by environment, residual s2 I.
rows = list(csv.DictReader(open('examples/met/met.csv')))
y = np.array([float(r['yield']) for r in rows]); n = len(y)
env = np.array([int(r['env'][1:]) - 1 for r in rows]); var = np.array([int(r['variety'][1:]) - 1 for r in rows])
X = np.zeros((n, 4)); X[np.arange(n), env] = 1.0
Z = np.zeros((n, 96)); Z[np.arange(n), env * 24 + var] = 1.0
V_of = lambda G4, s2: Z @ np.kron(G4, np.eye(24)) @ Z.T + s2 * np.eye(n)
def coruh(p):
    D = np.diag(np.exp(p[1:5] / 2)); return D @ correlation([np.tanh(p[5])] * 6, 4) @ D, np.exp(p[0])
x, ll = maximise(lambda p: reml_logl(y, X, V_of(*coruh(p))), [0.0] + list(np.log([2, 4, 1.5, 3])) + [0.7])
s2 = np.exp(x[0]); G0 = coruh(x)[0]
print('met CORUH: S2 %.10f rho %.10f variance ratios %s logL %.10f' %
      (s2, np.tanh(x[5]), ' '.join('%.10f' % (v / s2) for v in np.exp(x[1:5])), ll))
def us(p):
    L = np.zeros((4, 4)); k = 1
    for i in range(4):
        for j in range(i + 1):
            L[i, j] = np.exp(p[k]) if i == j else p[k]; k += 1
    return L @ L.T, np.exp(p[0])
L0 = np.linalg.cholesky(G0)  # the US fit starts from the CORUH fit
start = [np.log(s2)] + [np.log(L0[i, j]) if i == j else L0[i, j] for i in range(4) for j in range(i + 1)]
x, ll = maximise(lambda p: reml_logl(y, X, V_of(*us(p))), start)
G, s2 = us(x); sd = np.sqrt(np.diag(G))
print('met US: S2 %.10f ratios %s logL %.10f' % (s2, ' '.join('%.10f' % (G[i, j] / s2) for i in range(4) for j in range(i + 1)), ll))
print('met as CORGH: correlations', ' '.join('%.10f' % (G[i, j] / sd[i] / sd[j]) for i in range(1, 4) for j in range(i)))
