#!/usr/bin/python3
"""Generates the animal-model example (pedigree and records, seeded) and
prints the dense REML fit that the end-to-end test compares with.

Pedigree: 40 founders, then three generations of 80 animals each, every
animal of a later generation from a random sire among 8 males and a random
dam among the females of the previous generation (so half and full sibs
and some inbreeding); founders listed last, so the file needs sorting.
Records: one per non-founder, sex as a fixed factor, breeding values drawn
from N(0, s2a A) through the Mendelian sampling recursion.

Dense reference: A by the tabular method, V = s2a Z A Z' + s2e I, X = [1,
sex]; REML log-likelihood profiled over s2e,
  -(1/2)[(N - p) log s2e + log|H| + log|X'H^-1 X| + (N - p)],
H = gamma Z A Z' + I, s2e = y'Py/(N - p), maximised by Newton steps in
log gamma on central differences until the step is below 1e-12.
"""
import numpy as np

rng = np.random.default_rng(20261215)
founders = [f"F{i:02d}" for i in range(40)]
sex = {a: ("M" if i % 2 == 0 else "F") for i, a in enumerate(founders)}
parents = {a: ("0", "0") for a in founders}
order = list(founders)
previous = founders
for g in range(1, 4):
    males = [a for a in previous if sex[a] == "M"][:8]
    females = [a for a in previous if sex[a] == "F"]
    generation = []
    for i in range(80):
        a = f"G{g}A{i:02d}"
        parents[a] = (males[rng.integers(len(males))], females[rng.integers(len(females))])
        sex[a] = "M" if rng.random() < 0.5 else "F"
        generation.append(a)
    order += generation
    previous = generation
index = {a: k for k, a in enumerate(order)}
n = len(order)
A = np.zeros((n, n))
for k, a in enumerate(order):
    s, d = parents[a]
    si, di = index.get(s), index.get(d)
    for j in range(k):
        A[k, j] = A[j, k] = 0.5 * ((A[j, si] if si is not None else 0) + (A[j, di] if di is not None else 0))
    A[k, k] = 1 + (0.5 * A[si, di] if si is not None and di is not None else 0)
s2a, s2e = 3.0, 5.0
u = np.linalg.cholesky(A) @ rng.standard_normal(n) * np.sqrt(s2a)
recorded = [a for a in order if a not in founders]
y = [20 + (1.5 if sex[a] == "M" else 0) + u[index[a]] + rng.normal(0, np.sqrt(s2e)) for a in recorded]

with open("animal_ped.txt", "w") as f:
    for a in order[40:] + order[:40]:
        f.write(f"{a} {parents[a][0]} {parents[a][1]}\n")
with open("animal.csv", "w") as f:
    f.write("animal,sex,y\n")
    for a, v in zip(recorded, y):
        f.write(f"{a},{sex[a]},{v:.4f}\n")

# Dense REML on the written (rounded) values.
y = np.array([round(v, 4) for v in y])
Z = np.zeros((len(recorded), n))
for r, a in enumerate(recorded):
    Z[r, index[a]] = 1
X = np.column_stack([np.ones(len(recorded)), [1.0 if sex[a] == "M" else 0.0 for a in recorded]])
ZAZ = Z @ A @ Z.T
N, p = X.shape


def logl(lg):
    H = np.exp(lg) * ZAZ + np.eye(N)
    Hi = np.linalg.inv(H)
    XHX = X.T @ Hi @ X
    P = Hi - Hi @ X @ np.linalg.solve(XHX, X.T @ Hi)
    s2 = y @ P @ y / (N - p)
    return -0.5 * ((N - p) * np.log(s2) + np.linalg.slogdet(H)[1] + np.linalg.slogdet(XHX)[1] + (N - p)), s2


lg, h = 0.0, 1e-4
for _ in range(100):
    f0, f1, f2 = logl(lg - h)[0], logl(lg)[0], logl(lg + h)[0]
    step = -((f2 - f0) / (2 * h)) / ((f2 - 2 * f1 + f0) / (h * h))
    lg += step
    if abs(step) < 1e-12:
        break
value, s2 = logl(lg)
print(f"gamma = {np.exp(lg)!r}  s2e = {s2!r}  s2a = {np.exp(lg) * s2!r}  logL = {value!r}")
