# Dense reference figures of the EM and PX-EM updates of unstructured
# matrices (tests/reml/update_em_test.cpp).  Run: /usr/bin/python3 tests/reml/em_reference.py
#
# The model: parameters 1-3 a 2x2 US matrix G of a random term whose
# partner is an identity over 3 levels (the term's equations 4..9 follow a
# fixed term of 2 equations and the data column; the US factor first, so
# the levels run fastest), parameters 4-6 a 2x2 US residual matrix R over
# 5 records, parameter 7 another variance.  Positions are the parameters.
# The inverse coefficient matrix is a dense 9x9 array whose level blocks
# C_l are (D_l + G0^-1)^-1 for chosen positive definite D_l; the other
# entries are arbitrary (the update reads only the level blocks).
import numpy as np

np.set_printoptions(precision=17)
G0 = np.array([[2.0, 0.8], [0.8, 1.5]])
R0 = np.array([[1.2, 0.3], [0.3, 0.9]])
sigma2 = 1.7
scores0 = np.array([0.3, -0.2, 0.15, 0.4, -0.1, 0.25, 0.35])
AI = np.array([[4.0, 0.5, 0.2, 0.1, 0.3, 0.1, 0.4],
               [0.5, 3.0, 0.4, 0.2, 0.1, 0.2, 0.3],
               [0.2, 0.4, 5.0, 0.3, 0.2, 0.1, 0.2],
               [0.1, 0.2, 0.3, 6.0, 0.5, 0.3, 0.1],
               [0.3, 0.1, 0.2, 0.5, 4.5, 0.4, 0.6],
               [0.1, 0.2, 0.1, 0.3, 0.4, 3.5, 0.2],
               [0.4, 0.3, 0.2, 0.1, 0.6, 0.2, 7.0]])
D = [np.array([[1.5, 0.4], [0.4, 0.8]]), np.array([[0.9, -0.2], [-0.2, 1.1]]), np.array([[2.0, 0.5], [0.5, 0.6]])]
sol = np.array([0.0, 0.3, -0.4, 2.1, -1.6, 0.45, -0.5, 1.3, 0.9])  # equations 1..9

def eq(i, l):  # 0-based equation index of (trait i, level l), i, l from 1
    return 3 + (i - 1) * 3 + l - 1

C = np.zeros((9, 9))
rng = np.random.default_rng(7)
C[:, :] = rng.uniform(-0.05, 0.05, (9, 9))
C = (C + C.T) / 2
for l in range(1, 4):
    Cl = np.linalg.inv(D[l - 1] + np.linalg.inv(G0))
    for i in range(1, 3):
        for j in range(1, 3):
            C[eq(i, l), eq(j, l)] = Cl[i - 1, j - 1]

def packed(M):
    return [M[i, j] for i in range(M.shape[0]) for j in range(i + 1)]

def unpack(v, q):
    M = np.zeros((q, q)); k = 0
    for i in range(q):
        for j in range(i + 1):
            M[i, j] = M[j, i] = v[k]; k += 1
    return M

def single(G, s, n):
    S = unpack(s, 2)  # off-diagonal score covers both elements
    S2 = S.copy(); np.fill_diagonal(S2, 2 * np.diag(S))
    return G + G @ S2 @ G / n

def levels():
    out = []
    Gi = np.linalg.inv(G0)
    for l in range(1, 4):
        idx = [eq(1, l), eq(2, l)]
        Cl = C[np.ix_(idx, idx)]
        Ci = np.linalg.inv(Cl)
        u = sol[idx] / np.sqrt(sigma2)
        out.append((Ci @ u, Ci - Gi))
    return out

def em_step(G, lv, px):
    Gi = np.linalg.inv(G)
    S = np.zeros((2, 2)); rhs = np.zeros((2, 2)); N = np.zeros((4, 4))
    for r, Dl in lv:
        Cl = np.linalg.inv(Dl + Gi)
        u = Cl @ r
        M = np.outer(u, u) + Cl
        S += M
        rhs += np.outer(r, u)
        N += np.kron(M, Dl)
    Gh = S / 3
    if not px:
        return Gh
    a = np.linalg.solve(N, rhs.flatten(order='F'))
    A = a.reshape((2, 2), order='F')
    return A @ Gh @ A.T

def adjust(s, params, new, cur, codes):
    s = s.copy()
    for j in params:
        d = new[j] - cur[j]
        for i in range(7):
            if i != j and codes[i] < 10:
                s[i] -= AI[i, j] * d
    return s

def run(mode, r_first=False):
    m = 5 if mode == 0 else mode
    cur = np.array(packed(G0) + packed(R0) + [0.5])
    new = cur.copy(); codes = [1] * 7; s = scores0.copy(); counter = 0; status = 0
    if r_first:
        new[3:6] = packed(single(R0, s[3:6], 5)); counter += 1
        for p in range(3, 6): codes[p] += 60
        status += 3
        s = adjust(s, range(3, 6), new, cur, codes)
    G1 = single(G0, s[0:3], 3); counter += 1
    new[0:3] = packed(G1)
    if m != 5:
        px = m % 2 == 0 and m > 1
        count = 1 if m // 3 == 2 else 10
        G = G0 if m == 6 else G1
        lv = levels()
        for k in range(count):
            counter += 1
            G = em_step(G, lv, px)
        new[0:3] = packed(G)
    for p in range(0, 3): codes[p] += 60
    status += 3
    s = adjust(s, range(0, 3), new, cur, codes)
    return new, s, counter, status

for mode in [0, 1, 2, 6, 7, 8, 9]:
    new, s, counter, status = run(mode)
    print('mode', mode, 'counter', counter, 'status', status)
    print('  G', repr(new[0:3]))
    print('  score7', repr(s[6]), 'score4..6', repr(s[3:6]))
new, s, counter, status = run(3, r_first=True)
print('mode 3 with R first: counter', counter, 'status', status)
print('  G', repr(new[0:3]), '\n  R', repr(new[3:6]), '\n  scores', repr(s))
print('the R step alone', repr(np.array(packed(single(R0, scores0[3:6], 5)))))
print('C level blocks and full C (row-major, 9x9):')
print(repr(C.flatten()))
print('level blocks C_l, packed:')
for l in range(1, 4):
    idx = [eq(1, l), eq(2, l)]
    print(repr(np.array(packed(C[np.ix_(idx, idx)]))))

# A trait the data say nothing about: D_l = diag(d_l, 0) and r_l = (r_l1, 0),
# so the PX normal equations have no information on row 2 of A, which keeps
# its identity value (0, 1); row 1 of A solves the remaining equations.
# Mode 8: the single step (as above), then one PX-EM iteration from it.
print('trait without information:')
d1 = [1.5, 0.9, 2.0]; r1 = [0.8, -0.6, 1.1]
Gi0 = np.linalg.inv(G0)
blocks = []; sols = []
for l in range(3):
    Dl = np.diag([d1[l], 0.0]); rl = np.array([r1[l], 0.0])
    Cl = np.linalg.inv(Dl + Gi0)
    blocks.append(Cl); sols.append(Cl @ rl * np.sqrt(sigma2))
    print(' C_l', repr(np.array(packed(Cl))), 'u_l', repr(sols[-1]))
G1 = single(G0, scores0[0:3], 3)
Gi = np.linalg.inv(G1)
S = np.zeros((2, 2)); rhs = np.zeros((2, 2)); N = np.zeros((4, 4)); lv = []
for l in range(3):
    Dl = np.diag([d1[l], 0.0]); rl = np.array([r1[l], 0.0])
    Cl = np.linalg.inv(Dl + Gi); u = Cl @ rl; M = np.outer(u, u) + Cl
    S += M; rhs += np.outer(rl, u); N += np.kron(M, Dl)
Gh = S / 3
# Unknowns A11 (vec 1) and A12 (vec 3), with A21 = 0, A22 = 1.
idx = [0, 2]
b = rhs.flatten(order='F') - N @ np.array([0.0, 0.0, 0.0, 1.0])
a13 = np.linalg.solve(N[np.ix_(idx, idx)], b[idx])
A = np.array([[a13[0], a13[1]], [0.0, 1.0]])
print(' G', repr(np.array(packed(A @ Gh @ A.T))))
