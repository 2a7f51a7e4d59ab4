# Reference of the quadrature example fits (examples/poisson_quad,
# examples/binomial_quad): the maximum of the random-intercept GLMM
# likelihood integrated over the same 20 fixed Gauss-Hermite nodes as the
# program (the stored rules are not adapted to each group), read from the
# examples' own data files.  The likelihood and the optimiser are those of
# tests/model/quad_reference.py.
# Run: /usr/bin/python3 tests/e2e/refs/quad_fit_reference.py
import os, sys
import numpy as np
from scipy import optimize

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "model"))
import quad_reference as q

root = os.path.join(here, "..", "..", "..", "examples")

def rows(folder, columns):
    import csv
    with open(os.path.join(root, folder, folder + ".csv")) as f:
        r = list(csv.DictReader(f))
    groups = {g: k + 1 for k, g in enumerate(dict.fromkeys(x[columns[3]] for x in r))}
    return np.array([[float(x[columns[0]]), float(x[columns[1]]),
                      float(x[columns[2]]) if columns[2] else 1.0, groups[x[columns[3]]]] for x in r])

for name, folder, cols in (("poisson", "poisson_quad", ("count", "x", None, "farm")),
                           ("binomial", "binomial_quad", ("sick", "x", "total", "pen"))):
    d = rows(folder, cols)
    f = lambda p: -q.loglik(p, d, name, 20)
    r = optimize.minimize(f, [0.0, 0.0, 0.5], method="Nelder-Mead",
                          options=dict(xatol=1e-10, fatol=1e-13, maxiter=20000, maxfev=40000))
    r = optimize.minimize(f, r.x, method="BFGS", options=dict(gtol=1e-9))
    x, g = q.polish(f, r.x)
    print(folder, "b0 b1 theta = %.10f %.10f %.10f  logL = %.10f  grad %s" % (*x, -f(x), g))
