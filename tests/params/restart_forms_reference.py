# Reference figures of tests/params/restart_forms_test.cpp: the documented
# starting values of each form conversion, computed with numpy.
# Run: /usr/bin/python3 tests/params/restart_forms_reference.py
import numpy as np

f32 = lambda v: float(np.float32(v))  # single-precision constants widened
np.set_printoptions(precision=17)


def show(name, v):
    print(name, "{" + ", ".join(repr(float(x)) for x in np.ravel(v)) + "}")


def packed(m):
    n = m.shape[0]
    return [m[i, j] for i in range(n) for j in range(i + 1)]


# FA1 (3 traits) onto US: u = max(psi, 1e-5), (i,j) = sqrt(u_i) sqrt(u_j) L_i L_j.
L = np.array([0.9, 0.6, 0.3]); psi = np.array([0.5, -0.1, 0.2])
u = np.maximum(psi, 1e-5); s = np.sqrt(u)
m = np.outer(s * L, s * L); np.fill_diagonal(m, u)
show("fa_to_us", packed(m))

# XFA1 (3 traits) onto US: diag(psi) + L L'.
psi = np.array([0.5, 0.4, 0.2]); L = np.array([0.9, 0.6, 0.3])
show("xfa_to_us", packed(np.diag(psi) + np.outer(L, L)))

# DIAG (4) onto XFA1: psi = 0.5 w, loadings sqrt(|0.1 w|) (0.1 in single precision).
w = np.array([1.0, 2.0, 3.0, 4.0])
show("diag_to_xfa", np.concatenate([0.5 * w, np.sqrt(np.abs(f32(0.1) * w))]))

# XFA1 -> XFA2, 3 traits, current values all 1.
w = np.array([0.5, 0.4, 0.2, 0.9, 0.6, 0.3]); n = 3
spec = f32(0.8) * w[:3]
old = f32(0.99) * w[3:]
new = 0.5 * np.sqrt(np.abs(f32(0.8) * w[:3])) + f32(1e-6)
total = w[:3] + w[3:] ** 2
new[np.argmax(spec / total)] *= -4
show("xfa_rank_step", np.concatenate([spec, old, new]))

# DIAG (3) onto US: sqrt(u_i u_j) (n - (i - j)) / n.
w = np.array([1.0, 4.0, 9.0]); n = 3
m = np.array([[np.sqrt(w[i] * w[j]) * (n - abs(i - j)) / n for j in range(n)] for i in range(n)])
show("diag_to_us", packed(m))

# Correlation forms onto US: r_ij sqrt(u_i u_j).
v = np.array([1.0, 4.0, 9.0]); sd = np.sqrt(v)
R = np.full((3, 3), 0.5); np.fill_diagonal(R, 1)
show("coruh_to_us", packed(R * np.outer(sd, sd)))
R = np.array([[1, 0.6, 0.2], [0.6, 1, 0.6], [0.2, 0.6, 1]])
show("banded_to_us", packed(R * np.outer(sd, sd)))
R = np.array([[1, 0.1, 0.2], [0.1, 1, 0.3], [0.2, 0.3, 1]])
show("corgh_to_us", packed(R * np.outer(sd, sd)))

# FA2 (3 traits) onto CORGH: correlations sum_f L_if L_jf by rows, then psi.
L = np.array([[0.9, 0.6, 0.3], [0.1, -0.2, 0.4]]); psi = np.array([0.5, 0.4, 0.2])
C = L.T @ L
show("fa_to_corgh", [C[1, 0], C[2, 0], C[2, 1]] + list(psi))

# US (3) onto XFA1: leading eigenvector scaled by sqrt(eigenvalue), psi = diag - L^2.
U = np.array([[4.0, 2.0, 1.0], [2.0, 3.0, 0.5], [1.0, 0.5, 2.0]])
val, vec = np.linalg.eigh(U)
l1 = vec[:, -1] * np.sqrt(val[-1])
l1 = l1 if l1[0] > 0 else -l1
show("us_to_xfa", np.concatenate([np.diag(U) - l1 ** 2, l1]))
