# Dense REML fit of the sleep-study model Reaction ~ 1 + Days with a random
# subject effect u ~ N(0, s2 g C(rho)), C(rho)_ij = rho^|i - j| over the 18
# subjects in the order the data meet them, and residual N(0, s2 I); s2 is
# profiled out: V = Z g C Z' + I,
#   L(rho, g) = -1/2 [(n - p) ln s2 + ln|V| + ln|X'V^-1 X| + (n - p)],
#   s2 = y'P y / (n - p).
# This is the likelihood without the constant -(n - p)/2 ln(2 pi).  Newton
# steps on central differences (gradient and Hessian) until the step is
# below 1e-11.  Run: /usr/bin/python3 tests/e2e/refs/own_ar1_subjects_reml.py
import numpy as np

rows = [l.strip().split(",") for l in open("examples/sleepstudy/sleepstudy.csv")][1:]
y = np.array([float(r[0]) for r in rows])
days = np.array([float(r[1]) for r in rows])
subjects = []
for r in rows:
    if r[2] not in subjects:
        subjects.append(r[2])
Z = np.array([[1.0 if r[2] == s else 0.0 for s in subjects] for r in rows])
n, q = len(y), len(subjects)
X = np.column_stack([np.ones(n), days])
p = X.shape[1]
lag = np.abs(np.subtract.outer(np.arange(q), np.arange(q)))


def loglik(theta):
    rho, g = theta
    V = Z @ (g * rho ** lag) @ Z.T + np.eye(n)
    Vi = np.linalg.inv(V)
    A = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(A, X.T @ Vi)
    s2 = y @ P @ y / (n - p)
    return -0.5 * ((n - p) * np.log(s2) + np.linalg.slogdet(V)[1] + np.linalg.slogdet(A)[1] + (n - p)), s2


theta = np.array([-0.1, 1.4])
for _ in range(100):
    h = 1e-5
    f = lambda t: loglik(t)[0]
    g = np.zeros(2)
    H = np.zeros((2, 2))
    for i in range(2):
        e = np.zeros(2); e[i] = h
        g[i] = (f(theta + e) - f(theta - e)) / (2 * h)
        for j in range(2):
            d = np.zeros(2); d[j] = h
            H[i, j] = (f(theta + e + d) - f(theta + e - d) - f(theta - e + d) + f(theta - e - d)) / (4 * h * h)
    step = -np.linalg.solve(H, g)
    theta = theta + step
    if np.max(np.abs(step)) < 1e-11:
        break
L, s2 = loglik(theta)
print("rho %.10f g %.10f s2 %.10f logL %.10f" % (theta[0], theta[1], s2, L))
