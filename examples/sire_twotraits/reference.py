# Dense REML of sire_twotraits.os: V = (Z Z') kron G + I kron R over the
# records' two traits (record by record), formed sire block by sire block, G the sire and R the residual
# 2x2 covariance matrices, fixed effects the two trait means.
#   logL = -1/2 (ln|V| + ln|X'V^-1 X| + y'Py)   (without -(nu/2) ln 2 pi)
# The maximum over positive semi-definite G and R: Nelder-Mead over the
# Cholesky factors (restarted until the log-likelihood stops rising), then
# Newton steps on the rank-one G = l l' when the optimum is on the
# boundary.
# Usage (in this folder): /usr/bin/python3 reference.py
import numpy as np

data = np.loadtxt("sire_twotraits.txt")
sire = data[:, 2].astype(int)
# The records of one sire form one diagonal block of V (records of a sire
# are consecutive); within a block V_s = J kron G + I kron R.
blocks = []
for s in np.unique(sire):
    rows = data[sire == s, :2]
    k = len(rows)
    blocks.append((rows.reshape(-1), np.kron(np.ones((k, k)), np.eye(1)), np.eye(k), np.kron(np.ones((k, 1)), np.eye(2))))

def logl(G, R):
    ld = 0.0; XVX = np.zeros((2, 2)); XVy = np.zeros(2); yVy = 0.0
    for y, J, I, X in blocks:
        V = np.kron(J, G) + np.kron(I, R)
        sign, l = np.linalg.slogdet(V)
        if sign <= 0:
            return -np.inf
        Vi = np.linalg.inv(V)
        ld += l; XVX += X.T @ Vi @ X; XVy += X.T @ Vi @ y; yVy += y @ Vi @ y
    sign, lx = np.linalg.slogdet(XVX)
    if sign <= 0:
        return -np.inf
    return -0.5 * (ld + lx + yVy - XVy @ np.linalg.solve(XVX, XVy))

def unpack(t):
    return np.array([[t[0], t[1]], [t[1], t[2]]])

def chol_point(c):
    L = np.array([[c[0], 0], [c[1], c[2]]]); M = np.array([[c[3], 0], [c[4], c[5]]])
    return L @ L.T, M @ M.T

def nelder_mead(f, x0, step, iters=4000):
    k = len(x0)
    pts = [np.array(x0, float)] + [np.array(x0, float) + step * np.eye(k)[i] for i in range(k)]
    vals = [f(p) for p in pts]
    for _ in range(iters):
        o = np.argsort(vals); pts = [pts[i] for i in o]; vals = [vals[i] for i in o]
        c = np.mean(pts[:-1], axis=0)
        xr = c + (c - pts[-1]); fr = f(xr)
        if fr < vals[0]:
            xe = c + 2 * (c - pts[-1]); fe = f(xe)
            pts[-1], vals[-1] = (xe, fe) if fe < fr else (xr, fr)
        elif fr < vals[-2]:
            pts[-1], vals[-1] = xr, fr
        else:
            xc = c + 0.5 * (pts[-1] - c); fc = f(xc)
            if fc < vals[-1]:
                pts[-1], vals[-1] = xc, fc
            else:
                pts = [pts[0]] + [pts[0] + 0.5 * (p - pts[0]) for p in pts[1:]]
                vals = [vals[0]] + [f(p) for p in pts[1:]]
    i = int(np.argmin(vals))
    return pts[i], vals[i]

f = lambda c: -logl(*chol_point(c))
c = np.array([1.0, 0.5, 0.5, 2.0, 0.5, 1.5])
best = np.inf
for step in [0.5, 0.1, 0.02, 0.005, 0.001]:
    c, v = nelder_mead(f, c, step, 1500)
    best = v
G, R = chol_point(c)
print("Cholesky Nelder-Mead: logL %.10f" % -best)
print(" G", G[0, 0], G[1, 0], G[1, 1], " R", R[0, 0], R[1, 0], R[1, 1])
print(" sire correlation", G[1, 0] / np.sqrt(G[0, 0] * G[1, 1]))

# Rank-one polish: theta = (l1, l2, r11, r21, r22), Newton with central
# differences.
def f5(t):
    l = np.array([t[0], t[1]])
    return logl(np.outer(l, l), unpack(t[2:]))

t = np.array([np.sqrt(G[0, 0]), G[1, 0] / np.sqrt(G[0, 0]), R[0, 0], R[1, 0], R[1, 1]])
h = 1e-4
for _ in range(20):
    g = np.zeros(5); H = np.zeros((5, 5))
    for i in range(5):
        e = np.eye(5)[i] * h
        g[i] = (f5(t + e) - f5(t - e)) / (2 * h)
        for j in range(5):
            ej = np.eye(5)[j] * h
            H[i, j] = (f5(t + e + ej) - f5(t + e - ej) - f5(t - e + ej) + f5(t - e - ej)) / (4 * h * h)
    t = t - np.linalg.solve(H, g)
l = t[:2]
print("rank-one G: logL %.10f  gradient %.2e" % (f5(t), np.abs(g).max()))
print(" G", l[0] ** 2, l[0] * l[1], l[1] ** 2, " R", t[2], t[3], t[4])
