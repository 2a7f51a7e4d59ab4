# Random intercept and slope (dimension 2): the Poisson data of
# aiquad_test.cpp's two-dimensional case and the maximum of the likelihood
# on the 10 x 10 grid of fixed nodes.  Run: /usr/bin/python3 slope_reference.py
import numpy as np
from scipy import optimize, special
from quad_reference import rule, polish

# Seed 2: six BFGS runs from random starts all reach the same maximum (on
# other seeds the fixed-node likelihood often has a second one).
rng = np.random.default_rng(2)
rows = []
for g in range(1, 16):
    a, s = rng.normal(0, 0.4), rng.normal(0, 0.4)
    for _ in range(6):
        x = round(rng.uniform(-1.5, 1.5), 2)
        rows.append((int(rng.poisson(np.exp(0.5 + 0.3 * x + a + s * x))), x, 1, g))
d = np.array(rows, float)

def loglik2(par, u=10):
    z, w = rule(u)
    Z1, Z2 = np.meshgrid(z, z, indexing="ij"); W = np.outer(w, w)
    Z1, Z2, W = Z1.ravel(), Z2.ravel(), W.ravel()
    b0, b1, l11, l21, l22 = par
    tot = 0
    for g in np.unique(d[:, 3]):
        r = d[d[:, 3] == g]; y, x = r[:, 0], r[:, 1]
        eta = b0 + b1 * x[:, None] + (l11 + l21 * x[:, None]) * Z1[None, :] + l22 * x[:, None] * Z2[None, :]
        mu = np.exp(np.clip(eta, -15, 15))
        lf = y[:, None] * np.log(mu) - mu - special.gammaln(y + 1)[:, None]
        tot += special.logsumexp(np.log(W) + lf.sum(axis=0))
    return tot

if __name__ == "__main__":
    print("{" + ", ".join("{%g, %g, %g, %g}" % tuple(r) for r in d) + "}")
    f = lambda p: -loglik2(p)
    r = optimize.minimize(f, [1.0, 0.3, 0.5, 0.1, 0.3], method="Nelder-Mead",
                          options=dict(xatol=1e-10, fatol=1e-13, maxiter=40000, maxfev=80000))
    r = optimize.minimize(f, r.x, method="BFGS", options=dict(gtol=1e-9))
    x, g = polish(f, r.x)
    print("b0 b1 L11 L21 L22 = %.10f %.10f %.10f %.10f %.10f logL %.10f grad %s" % (*x, -f(x), g))
    l11, l21, l22 = x[2:]
    print("LL' = %.10f %.10f %.10f" % (l11 * l11, l11 * l21, l21 * l21 + l22 * l22))
