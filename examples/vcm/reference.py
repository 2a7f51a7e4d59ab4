# Dense REML fit of the constrained models of the vcm_*.os jobs, written
# independently of the program: V = s2 I + sum_j phi_j V_j with
# V_j = sum_k M(k, j) Z_k Z_k' (k over the factors a, b, c) and phi the
# VCM parameters in the variance scale; Fisher scoring on the REML
# log-likelihood until the largest relative change is below 1e-13.
# Prints, for each job, the component ratios g = M phi / s2 of a, b and c,
# s2 and the REML log-likelihood without the constant -(n - p)/2 log(2 pi).
#   /usr/bin/python3 reference.py
import numpy as np

rows = [line.strip().split(",") for line in open("vcm.csv").read().split("\n")[1:] if line.strip()]
y = np.array([float(r[3]) for r in rows])
n = len(y)
X = np.ones((n, 1))
Z = []
for f in range(3):
    names = sorted({r[f] for r in rows})
    z = np.zeros((n, len(names)))
    for i, r in enumerate(rows):
        z[i, names.index(r[f])] = 1.0
    Z.append(z @ z.T)


def fit(M):
    M = np.array(M, dtype=float)
    Vs = [sum(M[k, j] * Z[k] for k in range(3)) for j in range(M.shape[1])] + [np.eye(n)]
    theta = np.ones(len(Vs))
    for _ in range(200):
        V = sum(t * v for t, v in zip(theta, Vs))
        Vi = np.linalg.inv(V)
        XtViX = X.T @ Vi @ X
        P = Vi - Vi @ X @ np.linalg.solve(XtViX, X.T @ Vi)
        Py = P @ y
        PV = [P @ v for v in Vs]
        score = np.array([-0.5 * np.trace(pv) + 0.5 * Py @ v @ Py for pv, v in zip(PV, Vs)])
        info = np.array([[0.5 * np.sum(a * b.T) for b in PV] for a in PV])
        step = np.linalg.solve(info, score)
        theta = theta + step
        if np.max(np.abs(step / theta)) < 1e-13:
            break
    V = sum(t * v for t, v in zip(theta, Vs))
    Vi = np.linalg.inv(V)
    XtViX = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(XtViX, X.T @ Vi)
    logl = -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XtViX)[1] + y @ P @ y)
    s2 = theta[-1]
    return M @ theta[:-1] / s2, s2, logl


for job, M in (("vcm_sum", [[1, 0], [0, 1], [1, 1]]), ("vcm_ratio", [[1, 0], [2, 0], [1, 1]])):
    g, s2, logl = fit(M)
    print(job, " ".join("%.10g" % v for v in g), "s2 %.10g" % s2, "logl %.10f" % logl)
