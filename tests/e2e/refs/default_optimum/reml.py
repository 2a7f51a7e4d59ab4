#!/usr/bin/python3
"""Dense REML references for the default-start optimum tests.  Run from this
folder after make_data.py:
    /usr/bin/python3 reml.py          FA1/FACV1, ARMA(1,1), XFA2 (about 10 min)
    /usr/bin/python3 reml.py traits   the three traits

Each model is written as V(theta) over all records, with the REML
log-likelihood
    logL = -1/2 [ log|V| + log|X'V^-1 X| + y'P y ],
    P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,
which leaves out the constant -(nu/2) log(2 pi), as the program does.  The
gradient is exact (dlogL/dtheta = -1/2 [tr(P dV) - y'P dV P y]; for ARMA the dV of
phi and theta are central differences of step 1e-6); the maximum
is found by BFGS (Fisher scoring for the three traits, whose V is linear
in its parameters) and polished by Newton steps on a central-difference
Hessian of that gradient until the gradient is below 1e-9.  Printed: the
parameters on the program's scale, 10 significant digits.
"""
import numpy as np
from scipy.optimize import minimize


def read(name):
    rows = [line.strip().split(",") for line in open(name)][1:]
    return rows


def dummies(codes):
    levels = sorted(set(codes))
    m = np.zeros((len(codes), len(levels)))
    for r, c in enumerate(codes):
        m[r, levels.index(c)] = 1.0
    return m, levels


def reml(V, dV, X, y):
    """logL and its gradient for V and the list of dV/dtheta_k."""
    Vi = np.linalg.inv(V)
    XtViX = X.T @ Vi @ X
    ViX = Vi @ X
    P = Vi - ViX @ np.linalg.solve(XtViX, ViX.T)
    Py = P @ y
    ll = -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XtViX)[1] + y @ Py)
    g = np.array([-0.5 * (np.sum(P * d) - Py @ d @ Py) for d in dV])
    return ll, g


def maximise(f, theta0, polish_only=False):
    """f(theta) -> (logL, gradient).  BFGS, then Newton to |grad| < 1e-9."""
    t = theta0
    if not polish_only:
        r = minimize(lambda t: tuple(-v for v in f(t)), theta0, jac=True, method="BFGS",
                     options={"gtol": 1e-7, "maxiter": 5000})
        t = r.x
    for _ in range(30):
        ll, g = f(t)
        if np.max(np.abs(g)) < 1e-9:
            break
        h = 1e-5
        H = np.zeros((len(t), len(t)))
        for k in range(len(t)):
            e = np.zeros(len(t))
            e[k] = h
            H[:, k] = (f(t + e)[1] - f(t - e)[1]) / (2 * h)
        t = t - np.linalg.solve(0.5 * (H + H.T), g)
    ll, g = f(t)
    print(f"  logL {ll:.9f}  max|grad| {np.max(np.abs(g)):.1e}")
    return t


def show(name, values):
    print(f"  {name}: " + " ".join(f"{v:.10g}" for v in values))


def factor_model(csv, k):
    """Environment-by-variety effects with G = L L' + Psi (absolute scale),
    residual sigma2 I.  theta: sigma2, psi (n), loadings column by column
    with loading (1, 2..k) fixed at 0."""
    rows = read(csv)
    y = np.array([float(r[0]) for r in rows])
    X, envs = dummies([r[1] for r in rows])
    cells = sorted(set((r[1], r[2]) for r in rows))
    Z = np.zeros((len(rows), len(cells)))
    for i, r in enumerate(rows):
        Z[i, cells.index((r[1], r[2]))] = 1.0
    n = len(envs)
    env_of = [envs.index(c[0]) for c in cells]
    var_of = [c[1] for c in cells]
    # E[i] selects the cells of environment i; same-variety pairs link cells.
    same = np.array([[1.0 if var_of[a] == var_of[b] else 0.0 for b in range(len(cells))] for a in range(len(cells))])
    Ez = [Z[:, [c for c in range(len(cells)) if env_of[c] == i]] for i in range(n)]
    free = [(i, m) for m in range(k) for i in range(n) if not (i < m)]

    def unit(i, j):
        # Z (E_ij + E_ji) (x) I Z' restricted to same-variety cells
        A = Z @ (same * np.outer(np.array(env_of) == i, np.array(env_of) == j)) @ Z.T
        return A + A.T if i != j else A

    units = {(i, j): unit(i, j) for i in range(n) for j in range(i + 1)}

    def G_of(t):
        psi = t[1:1 + n]
        L = np.zeros((n, k))
        for v, (i, m) in zip(t[1 + n:], free):
            L[i, m] = v
        return L @ L.T + np.diag(psi), L, psi

    def f(t):
        G, L, psi = G_of(t)
        V = t[0] * np.eye(len(y))
        for (i, j), U in units.items():
            V = V + G[i, j] * U
        dV = [np.eye(len(y))] + [units[(i, i)] for i in range(n)]
        for (i, m) in free:
            d = np.zeros((n, n))
            d[i, :] += L[:, m]
            d[:, i] += L[:, m]
            dV.append(sum(d[a, b] * units[(a, b)] for a in range(n) for b in range(a + 1) if d[a, b] != 0))
        return reml(V, dV, X, y)

    return f, n, free, G_of


def fa_case(csv, k, name):
    f, n, free, G_of = factor_model(csv, k)
    t0 = np.concatenate([[1.0], np.ones(n), [1.0 if m == 0 else (0.5 if i % 2 == 0 else -0.5) for (i, m) in free]])
    print(name)
    t = maximise(f, t0)
    G, L, psi = G_of(t)
    s2 = t[0]
    show("s2", [s2])
    show("G/s2 packed", [G[i, j] / s2 for i in range(n) for j in range(i + 1)])
    show("psi/s2", psi / s2)


def arma_case():
    """sigma2 R(phi, theta) within each subject, the subjects independent:
    the dense V is block diagonal, so its inverse, determinant and traces
    are sums over the 60 blocks of 12."""
    rows = read("arma_series.csv")
    y = np.array([float(r[3]) for r in rows])
    X = np.column_stack([np.ones(len(y)), [1.0 if r[1] == "2" else 0.0 for r in rows]])
    T = 12
    S = len(y) // T
    lag = np.abs(np.subtract.outer(np.arange(T), np.arange(T)))

    def corr(phi, theta):
        # e(t) = phi e(t-1) + a(t) - theta a(t-1)
        r1 = (1 - phi * theta) * (phi - theta) / (1 + theta * theta - 2 * phi * theta)
        return np.where(lag == 0, 1.0, r1 * phi ** np.maximum(lag - 1, 0))

    def block(t):
        return t[0] * corr(t[1], t[2])

    def f(t):
        B = block(t)
        Bi = np.linalg.inv(B)
        h = 1e-6
        dB = [B / t[0]]
        for k in (1, 2):
            e = np.zeros(3)
            e[k] = h
            dB.append((block(t + e) - block(t - e)) / (2 * h))
        Vi = np.kron(np.eye(S), Bi)
        XtViX = X.T @ Vi @ X
        P = Vi - Vi @ X @ np.linalg.solve(XtViX, X.T @ Vi)
        Py = P @ y
        ll = -0.5 * (S * np.linalg.slogdet(B)[1] + np.linalg.slogdet(XtViX)[1] + y @ Py)
        g = []
        for d in dB:
            D = np.kron(np.eye(S), d)
            g.append(-0.5 * (np.sum(P * D) - Py @ D @ Py))
        return ll, np.array(g)

    print("ARMA(1,1) within subjects")
    t = maximise(f, np.array([10.0, 0.7, -0.2]))
    show("s2 phi theta", t)


def traits_case():
    rows = read("traits3.csv")
    obs = [(i, t, float(r[1 + t]), int(r[0])) for i, r in enumerate(rows) for t in range(3) if r[1 + t] != "NA"]
    y = np.array([o[2] for o in obs])
    X = np.array([[1.0 if o[1] == t else 0.0 for t in range(3)] for o in obs])
    rec = np.array([o[0] for o in obs])
    fam = np.array([o[3] for o in obs])
    tr = np.array([o[1] for o in obs])
    pairs = [(i, j) for i in range(3) for j in range(i + 1)]

    def unit(same, i, j):
        A = same * np.outer(tr == i, tr == j)
        return A + A.T if i != j else A

    same_fam = np.equal.outer(fam, fam).astype(float)
    same_rec = np.equal.outer(rec, rec).astype(float)
    dV = [unit(same_fam, i, j) for i, j in pairs] + [unit(same_rec, i, j) for i, j in pairs]

    def f(t):
        return reml(sum(v * d for v, d in zip(t, dV)), dV, X, y)

    print("three traits, US G and US R")
    # Fisher scoring (V is linear in the 12 parameters, so the expected
    # information is 1/2 tr(P dV_k P dV_l)) from G = R = half the raw
    # variances of the traits, then the Newton polish.
    raw = [np.var(y[tr == t]) for t in range(3)]
    t = np.array([0.5 * raw[0], 0, 0.5 * raw[1], 0, 0, 0.5 * raw[2]] * 2)
    for _ in range(50):
        V = sum(v * d for v, d in zip(t, dV))
        Vi = np.linalg.inv(V)
        P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
        PD = [P @ d for d in dV]
        info = np.array([[0.5 * np.sum(a * b.T) for b in PD] for a in PD])
        _, g = f(t)
        step = np.linalg.solve(info, g)
        t = t + step
        if np.max(np.abs(step)) < 1e-10:
            break
    t = maximise(f, t, polish_only=True)
    show("G packed", t[:6])
    show("R packed", t[6:])


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["traits"]:
        traits_case()
        sys.exit()
    fa_case("fa_met.csv", 1, "FA1 / FACV1, 8 environments x 40 varieties")
    arma_case()
    traits_case()
    fa_case("xfa_met.csv", 2, "FA2 (XFA2), 10 environments x 50 varieties")
