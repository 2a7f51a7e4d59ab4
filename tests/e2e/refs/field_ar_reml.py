#!/usr/bin/python3
"""Dense REML fits of examples/field_ar (the reference of the field-trial
fits in tests/e2e/fits_ar_e2e_test.cpp).

Model: yield = mu + trt + e, var(e) = s2 (C + g I), C = ar1(row) x ar1(col)
with correlations pr, pc over the plots in row-column order; g = 0 for
the fit without the plot error ("units").  s2 is profiled out:
    P = V^-1 - V^-1 X (X' V^-1 X)^-1 X' V^-1 with V = C + g I,
    s2 = y' P y / (n - p),
    LogL = -0.5 ((n - p) log s2 + log|V| + log|X' V^-1 X| + (n - p)),
the REML log-likelihood without the constant -(n - p)/2 log(2 pi).  X is
the intercept and the treatment contrasts of T2..T6.  Maximised by
Nelder-Mead (written here: scipy is not assumed) and polished by Newton
steps on central differences until the gradient is below 1e-9.

Run from the repository root:  /usr/bin/python3 tests/e2e/refs/field_ar_reml.py
"""
import numpy as np

data = np.genfromtxt("examples/field_ar/field_ar.csv", delimiter=",", skip_header=1, dtype=str)
rows = data[:, 0].astype(int)
cols = data[:, 1].astype(int)
trt = data[:, 2]
y = data[:, 3].astype(float)
R, Cn = rows.max(), cols.max()
assert np.all((rows - 1) * Cn + cols == np.arange(1, len(y) + 1)), "row-column order"
levels = sorted(set(trt))
X = np.column_stack([np.ones(len(y))] + [(trt == t).astype(float) for t in levels[1:]])
n, p = X.shape


def ar1(m, phi):
    i = np.arange(m)
    return phi ** np.abs(i[:, None] - i[None, :])


def loglik(theta, nugget):
    pr, pc = theta[0], theta[1]
    g = theta[2] if nugget else 0.0
    if abs(pr) >= 1 or abs(pc) >= 1 or g < 0:
        return -np.inf
    V = np.kron(ar1(R, pr), ar1(Cn, pc)) + g * np.eye(n)
    Vi = np.linalg.inv(V)
    XtViX = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(XtViX, X.T @ Vi)
    s2 = y @ P @ y / (n - p)
    ll = -0.5 * ((n - p) * np.log(s2) + np.linalg.slogdet(V)[1] + np.linalg.slogdet(XtViX)[1] + (n - p))
    return ll, s2


def nelder_mead(f, x0, step=0.1, iters=4000):
    pts = [np.array(x0, float)] + [np.array(x0, float) + step * e for e in np.eye(len(x0))]
    vals = [f(q) for q in pts]
    for _ in range(iters):
        order = np.argsort(vals)
        pts = [pts[i] for i in order]
        vals = [vals[i] for i in order]
        centre = np.mean(pts[:-1], axis=0)
        refl = centre + (centre - pts[-1])
        fr = f(refl)
        if fr < vals[0]:
            exp = centre + 2 * (centre - pts[-1])
            fe = f(exp)
            pts[-1], vals[-1] = (exp, fe) if fe < fr else (refl, fr)
        elif fr < vals[-2]:
            pts[-1], vals[-1] = refl, fr
        else:
            con = centre + 0.5 * (pts[-1] - centre)
            fc = f(con)
            if fc < vals[-1]:
                pts[-1], vals[-1] = con, fc
            else:
                pts = [pts[0]] + [pts[0] + 0.5 * (q - pts[0]) for q in pts[1:]]
                vals = [f(q) for q in pts]
    return pts[int(np.argmin(vals))]


def newton(f, x, h=1e-4):
    for _ in range(50):
        k = len(x)
        g = np.zeros(k)
        H = np.zeros((k, k))
        for i in range(k):
            ei = np.eye(k)[i] * h
            g[i] = (f(x + ei) - f(x - ei)) / (2 * h)
            for j in range(k):
                ej = np.eye(k)[j] * h
                H[i, j] = (f(x + ei + ej) - f(x + ei - ej) - f(x - ei + ej) + f(x - ei - ej)) / (4 * h * h)
        x = x - np.linalg.solve(H, g)
        if np.max(np.abs(g)) < 1e-9:
            break
    return x, g


for nugget in (False, True):
    def neg(t):
        v = loglik(t, nugget)
        return np.inf if v == -np.inf else -v[0]
    x0 = [0.3, 0.2, 0.2] if nugget else [0.3, 0.2]
    x = nelder_mead(neg, x0)
    x, g = newton(lambda t: -neg(t), x)
    ll, s2 = loglik(x, nugget)
    print("nugget" if nugget else "plain", "pr %.10g pc %.10g" % (x[0], x[1]),
          ("g %.10g units %.10g" % (x[2], x[2] * s2)) if nugget else "", "s2 %.10g" % s2, "LogL %.10f" % ll,
          "gradient %.1e" % np.max(np.abs(g)))
