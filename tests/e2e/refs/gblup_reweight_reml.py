# Generates the fixture of tests/data/gblup_reweight and the reference of
# its marker reweighting fit ("!FBA 3").
#
# 100 genotypes with 200 markers (0/1/2, allele frequencies 0.05..0.95,
# about 3% of the codes missing, written "NA"), one record per genotype:
# y = 10 + sum of 10 large marker effects + a small polygenic part + e,
# so that a few markers carry most of the variance.
#
# With a reweighting method the program forms G = X W X' from the marker
# weights w_j, fits, turns the genotype solutions into effects
# a_j = w_j x_j' G^-1 g-hat, and takes new weights
# w_j = (a_j^2 / s2g + (k - t) / s) / (k + 1) and a new marker variance sum
# s = M sum w_j v_j / sum w_j (v_j = m_j (2 - m_j) / 2, m_j the marker
# mean), k = 3 and t = 0 (a free genetic variance), until nothing moves.
# The run ends at the joint fixed point of the REML fit and the weights:
# this script finds it with a full dense REML (refs/dense_reml.py) at
# every step and iterates to a change in the weights below 1e-9 (relative to the largest).
# Starting weights 1/s (the plain matrix).
# Run: /usr/bin/python3 tests/e2e/refs/gblup_reweight_reml.py tests/data/gblup_reweight
import sys

import numpy as np

import dense_reml

folder = sys.argv[1]
rng = np.random.default_rng(9051)
n0, m0 = 100, 200
p0 = rng.uniform(0.05, 0.95, m0)
C = rng.binomial(2, p0, size=(n0, m0)).astype(float)
gone = rng.random((n0, m0)) < 0.03
big = rng.choice(m0, 10, replace=False)
yg = C[:, big] @ rng.normal(0, 0.6, 10) + C @ rng.normal(0, 0.03, m0)
y0 = 10 + yg - yg.mean() + rng.normal(size=n0)
with open(f"{folder}/geno.grr", "w") as f:
    f.write("GID " + " ".join("snp%d" % (j + 1) for j in range(m0)) + "\n")
    for i in range(n0):
        f.write("%d " % (i + 1) + " ".join("NA" if gone[i, j] else str(int(C[i, j])) for j in range(m0)) + "\n")
with open(f"{folder}/data.txt", "w") as f:
    f.write("id y\n")
    for i in range(n0):
        f.write("%d %.10f\n" % (i + 1, y0[i]))

rows = [l.split() for l in open(f"{folder}/geno.grr").readlines()[1:]]
Xo = np.array([[np.nan if v == "NA" else float(v) for v in r[1:]] for r in rows])
y = np.array([float(l.split()[1]) for l in open(f"{folder}/data.txt").readlines()[1:]])
n, m = Xo.shape
miss = np.isnan(Xo)
mean = np.nanmean(Xo, axis=0)
step = np.float32(2) / np.float32(200)
fill = (np.floor(mean / np.float64(step) + 0.5).astype(np.float32) * step).astype(float)
X = np.where(miss, fill, Xo)
v = mean * (2 - mean) / 2
s = np.sum(v)
F = np.ones((n, 1))
k, t = 3.0, 0.0

w = np.full(m, 1.0 / s)
gamma = 1.0
for it in range(500):
    G = (X * w) @ X.T
    gamma, s2, ll = dense_reml.fit(G, y, F, gamma)
    H = gamma * G + np.eye(n)
    Hi = np.linalg.inv(H)
    b = float((F.T @ Hi @ y)[0] / (F.T @ Hi @ F)[0, 0])
    a = w * (X.T @ (gamma * Hi @ (y - b)))  # G^-1 g-hat = gamma H^-1 (y - 1b)
    s2g = gamma * s2
    new = (a**2 / s2g + (k - t) / s) / (k + 1)
    change = np.max(np.abs(new - w)) / np.max(w)
    w = new
    s = m * np.sum(w * v) / np.sum(w)
    if change < 1e-9:
        break
G = (X * w) @ X.T
gamma, s2, ll = dense_reml.fit(G, y, F, gamma)
print("steps %d gamma = %.15g s2e = %.15g logL = %.15g s = %.15g" % (it + 1, gamma, s2, ll, s))
print("weights 1, 2, %d = %.15g %.15g %.15g" % (m, w[0], w[1], w[-1]))
print("largest weight %.15g at marker %d" % (w.max(), int(np.argmax(w)) + 1))
