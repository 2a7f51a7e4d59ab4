#!/usr/bin/python3
"""Dense REML fit of examples/field_ar/field_ar_missing.os (the reference
of its test in tests/e2e/readme_examples_e2e_test.cpp): the field trial of
field_ar.csv with the yields of two plots missing (row 4 column 3, row 9
column 11).

Model: yield = mu + trt + e over the 118 plots with a yield, var(e) = s2 C_oo,
where C = ar1(row) x ar1(col) over all 120 plots in row-column order with
correlations pr, pc and C_oo its rows and columns of the observed plots:
the likelihood of the data observed, the missing plots integrated out.
Fitting one fixed effect per missing plot (the "mv" term, the plot's
response taken as 0) gives the same REML log-likelihood: the missing
plots' equations absorb them exactly (|V| |E'V^-1 E| = |V_oo|, E picking
the missing plots), and n - p is 118 - 6 = 120 - 8 = 112 either way.
s2 is profiled out:
    P = V^-1 - V^-1 X (X' V^-1 X)^-1 X' V^-1 with V = C_oo,
    s2 = y' P y / (n - p),
    LogL = -0.5 ((n - p) log s2 + log|V| + log|X' V^-1 X| + (n - p)),
the REML log-likelihood without the constant -(n - p)/2 log(2 pi).  X is
the intercept and the treatment contrasts of T2..T6.  Maximised by
scipy's Nelder-Mead with tolerances of 1e-10 on the correlations; the
gradient printed is a forward difference.

Run from the repository root:
    OMP_NUM_THREADS=1 /usr/bin/python3 tests/e2e/refs/field_ar_missing_reml.py
which prints
    n 118 p 6 pr 0.3594715342 pc 0.3349422618 s2 4.974332924 LogL -141.9270018286 gradient 6.0e-05
    mv 21.11434259 21.46258713
"""
import numpy as np
from scipy.optimize import approx_fprime, minimize

data = np.genfromtxt("examples/field_ar/field_ar_missing.csv", delimiter=",", skip_header=1, dtype=str)
rows = data[:, 0].astype(int)
cols = data[:, 1].astype(int)
trt = data[:, 2]
R, Cn = rows.max(), cols.max()
assert np.all((rows - 1) * Cn + cols == np.arange(1, R * Cn + 1)), "row-column order"
seen = data[:, 3] != "NA"
assert np.count_nonzero(~seen) == 2
y = data[seen, 3].astype(float)
levels = sorted(set(trt))
X = np.column_stack([np.ones(R * Cn)] + [(trt == t).astype(float) for t in levels[1:]])[seen]
n, p = X.shape


def ar1(m, phi):
    i = np.arange(m)
    return phi ** np.abs(i[:, None] - i[None, :])


def loglik(theta):
    pr, pc = theta
    V = np.kron(ar1(R, pr), ar1(Cn, pc))[np.ix_(seen, seen)]
    Vi = np.linalg.inv(V)
    XtViX = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(XtViX, X.T @ Vi)
    s2 = y @ P @ y / (n - p)
    ll = -0.5 * ((n - p) * np.log(s2) + np.linalg.slogdet(V)[1] + np.linalg.slogdet(XtViX)[1] + (n - p))
    return ll, s2


start = minimize(lambda t: -loglik(t)[0] if max(abs(t)) < 1 else np.inf, [0.3, 0.2], method="Nelder-Mead",
                 options={"xatol": 1e-10, "fatol": 1e-12, "maxiter": 4000})
x = start.x
g = approx_fprime(x, lambda t: loglik(t)[0], 1e-6)
ll, s2 = loglik(x)
print("n %d p %d pr %.10g pc %.10g s2 %.10g LogL %.10f gradient %.1e" % (n, p, x[0], x[1], s2, ll, np.max(np.abs(g))))

# The missing yields as the fit estimates them (the "mv" effects): the
# expectation given the plots observed, x_m' b + V_mo V_oo^-1 (y - X b),
# with b the GLS estimate, at the maximum.
C = np.kron(ar1(R, x[0]), ar1(Cn, x[1]))
Xall = np.column_stack([np.ones(R * Cn)] + [(trt == t).astype(float) for t in levels[1:]])
Vi = np.linalg.inv(C[np.ix_(seen, seen)])
b = np.linalg.solve(X.T @ Vi @ X, X.T @ Vi @ y)
mv = Xall[~seen] @ b + C[np.ix_(~seen, seen)] @ Vi @ (y - X @ b)
print("mv", " ".join("%.10g" % v for v in mv))
