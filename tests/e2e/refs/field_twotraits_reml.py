# Dense REML of examples/field_twotraits/field_twotraits.os: two traits on
# a 6 x 8 field, the data arranged one row per trait observation (plot
# outside trait), fixed Trait and Trait.trt, the residual
#   R = kron(AR1(6, pr), AR1(8, pc), U),  U the 2 x 2 trait covariance,
# over the present trait values only (fitting mv, one fixed effect per
# missing value, gives the same REML likelihood as leaving the value out):
#   logL = -1/2 (ln|V| + ln|X'V^-1 X| + y'Py)   (without -(nu/2) ln 2 pi)
# The optimum comes from average-information (AI) iterations with the
# analytic derivatives of V (a step that leaves the parameter space or
# lowers logL is halved), run until the largest score is below 1e-9.  Then the
# "!OUT" residual statistics of the marginal model (no random terms, so
# R^-1 e = P y and var(R^-1 e) = P):  RinvRes = (P y)_i,
# AOMstat = (P y)_i / sqrt(P_ii), listed by design row (2 (plot - 1) +
# trait).  Last the hat values x_r' C^-1 x_r (scale 1: the section scale is
# fixed at 1) of every design row, C = X_f' R^-1 X_f over all 96 rows with
# X_f = X and one indicator column per missing value (the mv equations).
# Run with /usr/bin/python3 from the repository root.
import numpy as np

ROWS, COLS = 6, 8
rows = []  # (design row, plot, trait, value, treatment)
for line in open("examples/field_twotraits/field_twotraits.txt"):
    f = line.split()
    plot = (int(f[0]) - 1) * COLS + int(f[1]) - 1
    for t in range(2):
        if f[3 + t] != "NA":
            rows.append((2 * plot + t + 1, plot, t, float(f[3 + t]), f[2]))
y = np.array([r[3] for r in rows])
trts = sorted({r[4] for r in rows})
X = np.array([[1.0 * (r[2] == t) for t in range(2)] + [1.0 * (r[2] == t and r[4] == k) for t in range(2) for k in trts[1:]]
              for r in rows])
keep = np.array([2 * r[1] + r[2] for r in rows])


def ar1(n, phi):
    d = np.abs(np.arange(n)[:, None] - np.arange(n)[None, :])
    return phi ** d, np.where(d > 0, d * phi ** np.maximum(d - 1, 0), 0.0)


def sub(m):
    return m[np.ix_(keep, keep)]


def unit(k):
    m = np.zeros((2, 2))
    i, j = [(0, 0), (1, 0), (1, 1)][k]
    m[i, j] = m[j, i] = 1.0
    return m


def model(theta):
    pr, pc, u11, u21, u22 = theta
    R, dR = ar1(ROWS, pr)
    C, dC = ar1(COLS, pc)
    U = np.array([[u11, u21], [u21, u22]])
    V = sub(np.kron(np.kron(R, C), U))
    D = [sub(np.kron(np.kron(dR, C), U)), sub(np.kron(np.kron(R, dC), U))]
    D += [sub(np.kron(np.kron(R, C), unit(k))) for k in range(3)]
    return V, D


def logl(theta):
    V, D = model(theta)
    Vi = np.linalg.inv(V)
    XVX = X.T @ Vi @ X
    P = Vi - Vi @ X @ np.linalg.solve(XVX, X.T @ Vi)
    L = -0.5 * (np.linalg.slogdet(V)[1] + np.linalg.slogdet(XVX)[1] + y @ P @ y)
    return L, P, D


def valid(t):
    return abs(t[0]) < 1 and abs(t[1]) < 1 and t[2] > 0 and t[2] * t[4] > t[3] ** 2


theta = np.array([0.3, 0.3, 1.0, 0.3, 1.0])
for it in range(200):
    L, P, D = logl(theta)
    Py = P @ y
    U = np.array([-0.5 * np.trace(P @ d) + 0.5 * Py @ d @ Py for d in D])
    AI = np.array([[0.5 * Py @ a @ P @ b @ Py for b in D] for a in D])
    if np.max(np.abs(U)) < 1e-9:
        break
    step = np.linalg.solve(AI, U)
    # Halve a step that leaves the parameter space or lowers logL.
    while not valid(theta + step) or logl(theta + step)[0] < L - 1e-12:
        step *= 0.5
    theta = theta + step
L, P, D = logl(theta)
Py = P @ y
print("n", len(y), "rank(X)", np.linalg.matrix_rank(X), "iterations", it)
print("logL %.10f" % L)
print("pr pc U11 U21 U22", " ".join("%.10g" % t for t in theta))
print("design row, RinvRes, AOMstat")
for a, r in enumerate(rows):
    print(r[0], repr(Py[a]), repr(Py[a] / np.sqrt(P[a, a])))

full = {}  # design row - 1 -> (value text, treatment, trait)
for line in open("examples/field_twotraits/field_twotraits.txt"):
    f = line.split()
    plot = (int(f[0]) - 1) * COLS + int(f[1]) - 1
    for t in range(2):
        full[2 * plot + t] = (f[3 + t], f[2], t)
missing = [k for k in range(2 * ROWS * COLS) if full[k][0] == "NA"]
Xf = np.array([[1.0 * (full[k][2] == t) for t in range(2)]
               + [1.0 * (full[k][2] == t and full[k][1] == c) for t in range(2) for c in trts[1:]]
               + [1.0 * (k == m) for m in missing] for k in range(2 * ROWS * COLS)])
R, _ = ar1(ROWS, theta[0])
C, _ = ar1(COLS, theta[1])
U = np.array([[theta[2], theta[3]], [theta[3], theta[4]]])
Ci = np.linalg.inv(Xf.T @ np.linalg.inv(np.kron(np.kron(R, C), U)) @ Xf)
print("design row, hat value")
for k in range(2 * ROWS * COLS):
    print(k + 1, repr(Xf[k] @ Ci @ Xf[k]))
