#!/usr/bin/python3
"""Generates the sex-linked and dominance examples (pedigree with a sex
field, records; seeded) and prints the dense REML fits that the end-to-end
tests compare with.

Pedigree: 40 founders (alternately male and female, the first a male),
then three generations of 100 animals: each of 30 dams of the previous
generation is mated to one of 8 sires of it and has 3 or 4 offspring (full
sibs), the sex of each drawn at random.  Lines are in pedigree order with
the sex ("M"/"F") as fourth field.  Records: one per non-founder.

Dense relationship matrices, built here from their definitions:
- A by the tabular method.
- The sex-linked matrix G: every animal is c_s (sire) + c_d (dam) + a
  sampling term with variance D; a male takes c = (0, 1/2), a female
  c = (1, 1/2); D is 1/2 for a male with unknown dam, (1 - F_d)/4 for a male
  with known dam (F_d = G(d,d) - 1 the dam's inbreeding), 1 for a founder
  female, 1/2 for a female with only the sire known, (3 - F_d)/4 for a
  female with only the dam known and (1 - F_d)/4 with both known;
  G(i,j) = c_s G(s,j) + c_d G(d,j) (j before i),
  G(i,i) = c_s^2 G(s,s) + c_d^2 G(d,d) + 2 c_s c_d G(s,d) + D.
- The dominance matrix Dm: Dm(i,i) = 1 - F_i (F_i = A(i,i) - 1); for two
  animals i, k with both parents known
  Dm(i,k) = (1 - F_i)(1 - F_k)(A(s_i,s_k) A(d_i,d_k) + A(s_i,d_k) A(d_i,s_k))/4,
  0 otherwise.

REML (profiled over s2e) with X = [1, sex] and random animal effects:
  -(1/2)[(N - p) log s2e + log|H| + log|X'H^-1 X| + (N - p)],
H = sum_k gamma_k Z K_k Z' + I, s2e = y'Py/(N - p), maximised by Newton
steps on central differences in log gamma.
"""
import sys

import numpy as np

rng = np.random.default_rng(20261216)
founders = [f"F{i:02d}" for i in range(40)]
sex = {a: ("M" if i % 2 == 0 else "F") for i, a in enumerate(founders)}
parents = {a: ("0", "0") for a in founders}
order = list(founders)
previous = founders
for g in range(1, 4):
    males = [a for a in previous if sex[a] == "M"][:8]
    females = [a for a in previous if sex[a] == "F"][:30]
    generation = []
    k = 0
    for dam in females:
        sire = males[rng.integers(len(males))]
        for _ in range(3 + int(rng.integers(2))):
            if k == 100:
                break
            a = f"G{g}A{k:02d}"
            k += 1
            parents[a] = (sire, dam)
            sex[a] = "M" if rng.random() < 0.5 else "F"
            generation.append(a)
    order += generation
    previous = generation
index = {a: k for k, a in enumerate(order)}
n = len(order)
par = [(index.get(parents[a][0]), index.get(parents[a][1])) for a in order]

A = np.zeros((n, n))
for k in range(n):
    si, di = par[k]
    for j in range(k):
        A[k, j] = A[j, k] = 0.5 * ((A[j, si] if si is not None else 0) + (A[j, di] if di is not None else 0))
    A[k, k] = 1 + (0.5 * A[si, di] if si is not None and di is not None else 0)

G = np.zeros((n, n))
for k, a in enumerate(order):
    si, di = par[k]
    male = sex[a] == "M"
    cs, cd = (0.0, 0.5) if male else (1.0, 0.5)
    fd = G[di, di] - 1 if di is not None else 0.0
    if male:
        D = 0.5 if di is None else (1 - fd) / 4
    elif si is None and di is None:
        D = 1.0
    elif di is None:
        D = 0.5
    elif si is None:
        D = (3 - fd) / 4
    else:
        D = (1 - fd) / 4
    for j in range(k):
        G[k, j] = G[j, k] = (cs * G[si, j] if si is not None else 0) + (cd * G[di, j] if di is not None else 0)
    v = D
    if si is not None:
        v += cs * cs * G[si, si]
    if di is not None:
        v += cd * cd * G[di, di]
    if si is not None and di is not None:
        v += 2 * cs * cd * G[si, di]
    G[k, k] = v

F = np.diag(A) - 1
Dm = np.diag(1 - F)
for i in range(n):
    si, di = par[i]
    if si is None or di is None:
        continue
    for k in range(i):
        sk, dk = par[k]
        if sk is None or dk is None:
            continue
        v = 0.25 * (1 - F[i]) * (1 - F[k]) * (A[si, sk] * A[di, dk] + A[si, dk] * A[di, sk])
        Dm[i, k] = Dm[k, i] = v

recorded = [a for a in order if a not in founders]
N = len(recorded)
Z = np.zeros((N, n))
for r, a in enumerate(recorded):
    Z[r, index[a]] = 1
male = np.array([1.0 if sex[a] == "M" else 0.0 for a in recorded])
X = np.column_stack([np.ones(N), male])


def draw(K, s2):
    w, V = np.linalg.eigh(K)
    return V @ (np.sqrt(np.clip(w, 0, None)) * rng.standard_normal(n)) * np.sqrt(s2)


ua, ux, ud = draw(A, 3.0), draw(G, 2.0), draw(Dm, 2.5)
e = rng.normal(0, np.sqrt(4.0), N)
yx = np.round(20 + 1.5 * male + Z @ ux + e, 4)
yd = np.round(20 + 1.5 * male + Z @ (ua + ud) + e, 4)

with open("animal_sex_ped.txt", "w") as f:
    for a in order:
        f.write(f"{a} {parents[a][0]} {parents[a][1]} {sex[a]}\n")
with open("animal_sex.csv", "w") as f:
    f.write("animal,sex,yx,yd\n")
    for r, a in enumerate(recorded):
        f.write(f"{a},{sex[a]},{yx[r]:.4f},{yd[r]:.4f}\n")


def fit(y, kernels):
    p = X.shape[1]
    ZK = [Z @ K @ Z.T for K in kernels]

    def logl(lg):
        H = np.eye(N) + sum(np.exp(g) * M for g, M in zip(lg, ZK))
        Hi = np.linalg.inv(H)
        XHX = X.T @ Hi @ X
        P = Hi - Hi @ X @ np.linalg.solve(XHX, X.T @ Hi)
        s2 = y @ P @ y / (N - p)
        return -0.5 * ((N - p) * np.log(s2) + np.linalg.slogdet(H)[1] + np.linalg.slogdet(XHX)[1] + (N - p)), s2

    m = len(kernels)
    lg, h = np.zeros(m), 1e-4
    for _ in range(200):
        g = np.zeros(m)
        Hs = np.zeros((m, m))
        f0 = logl(lg)[0]
        for i in range(m):
            ei = np.eye(m)[i] * h
            fp, fm = logl(lg + ei)[0], logl(lg - ei)[0]
            g[i] = (fp - fm) / (2 * h)
            Hs[i, i] = (fp - 2 * f0 + fm) / (h * h)
            for j in range(i):
                ej = np.eye(m)[j] * h
                Hs[i, j] = Hs[j, i] = (logl(lg + ei + ej)[0] - logl(lg + ei - ej)[0] - logl(lg - ei + ej)[0]
                                       + logl(lg - ei - ej)[0]) / (4 * h * h)
        step = -np.linalg.solve(Hs, g)
        lg += step
        if np.max(np.abs(step)) < 1e-10:
            break
    value, s2 = logl(lg)
    return np.exp(lg), s2, value


if "--fit" in sys.argv:
    gx, s2x, lx = fit(yx, [G])
    print(f"sex-linked: gamma = {gx[0]!r}  s2e = {s2x!r}  logL = {lx!r}")
    gd, s2d, ld = fit(yd, [A, Dm])
    print(f"additive + dominance: gamma = {gd[0]!r} {gd[1]!r}  s2e = {s2d!r}  logL = {ld!r}")
