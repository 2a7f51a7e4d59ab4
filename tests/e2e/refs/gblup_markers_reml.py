# Generates the marker GBLUP fixture of tests/data/gblup_markers and its
# reference fit.
#
# 300 genotypes with 500 markers (0/1/2, allele frequencies 0.05..0.95,
# about 3% of the codes missing, written "NA"); geno.grr has the label
# line "GID snp1 .. snp500" and one row per genotype.  One record per
# genotype: y = 10 + g + e, g ~ N(0, 1.5 Gc) with Gc VanRaden's centred
# matrix, e ~ N(0, 1).
#
# The matrix the program forms with its documented defaults: 8-bit codes
# (step 2/200 in single precision), missing values replaced by the code
# nearest to the marker mean m_j, no centring, G = X X' / s with
# s = sum m_j (2 - m_j) / 2.
#
# Reference: dense REML with V = s2g G + s2e I, X = 1, profiled over s2e:
# logL(gamma) = -(1/2)[(N-p) log s2e + log|H| + log|X'H^-1X| + (N-p)] with
# H = gamma G + I and s2e = y'Py/(N-p), maximised by Newton steps on
# central differences in log gamma (refs/dense_reml.py); printed without the constant
# -(nu/2) log 2 pi, as the program reports it.  Also printed: the marker
# effects a = W X' G^-1 g-hat (W = I/s, g-hat = gamma G H^-1 (y - 1 b)) of
# markers 1, 2 and 500, and their standard errors from the dense model
# alone: PEV(a) = s2g W - s2g^2 W X' P X W with V = s2g G + s2e I and
# P = V^-1 - V^-1 1 (1'V^-1 1)^-1 1'V^-1.
# Run: /usr/bin/python3 tests/e2e/refs/gblup_markers_reml.py tests/data/gblup_markers
import sys

import numpy as np

import dense_reml

out = sys.argv[1]
rng = np.random.default_rng(3712)
n, m = 300, 500
p = rng.uniform(0.05, 0.95, m)
C = rng.binomial(2, p, size=(n, m)).astype(float)
miss = rng.random((n, m)) < 0.03
Xo = np.where(miss, np.nan, C)
pc = np.nanmean(Xo, axis=0) / 2
Zc = np.where(miss, 0.0, Xo - 2 * pc)
Gc = Zc @ Zc.T / (2 * np.sum(pc * (1 - pc)))
w, U = np.linalg.eigh(Gc)
g = U @ (np.sqrt(np.clip(w, 0, None)) * rng.normal(size=n)) * np.sqrt(1.5)
y = 10 + g + rng.normal(size=n)

with open(f"{out}/geno.grr", "w") as f:
    f.write("GID " + " ".join("snp%d" % (j + 1) for j in range(m)) + "\n")
    for i in range(n):
        f.write("%d " % (i + 1) + " ".join("NA" if miss[i, j] else str(int(C[i, j])) for j in range(m)) + "\n")
with open(f"{out}/data.txt", "w") as f:
    f.write("id y\n")
    for i in range(n):
        f.write("%d %.10f\n" % (i + 1, y[i]))

y = np.array([float(l.split()[1]) for l in open(f"{out}/data.txt").readlines()[1:]])
mean = np.nanmean(Xo, axis=0)
step = np.float32(2) / np.float32(200)
fill = (np.floor(mean / np.float64(step) + 0.5).astype(np.float32) * step).astype(float)
X = np.where(miss, fill, Xo)
s = np.sum(mean * (2 - mean)) / 2
G = X @ X.T / s
N = n
F = np.ones((N, 1))


gamma, s2, ll = dense_reml.fit(G, y, F)
H = gamma * G + np.eye(N)
Hi = np.linalg.inv(H)
b = float((F.T @ Hi @ y)[0] / (F.T @ Hi @ F)[0, 0])
ghat = gamma * G @ Hi @ (y - b)
a = (X.T @ np.linalg.solve(G, ghat)) / s
print("gamma = %.15g s2e = %.15g logL = %.15g s = %.15g" % (gamma, s2, ll, s))
print("effects 1, 2, 500 = %.15g %.15g %.15g" % (a[0], a[1], a[-1]))
s2g = gamma * s2
V = s2g * G + s2 * np.eye(N)
Vi = np.linalg.inv(V)
P = Vi - Vi @ F @ np.linalg.inv(F.T @ Vi @ F) @ F.T @ Vi
se = [np.sqrt(s2g / s - s2g**2 / s**2 * X[:, j] @ P @ X[:, j]) for j in (0, 1, m - 1)]
print("se 1, 2, 500 = %.15g %.15g %.15g" % tuple(se))

# The regression on the value of marker 1 as the store gives it back
# (snp: code x step - 1, the missing codes replaced by the code nearest to
# the mean): least squares of y on 1 and x.
x = X[:, 0] - 1
A = np.column_stack([np.ones(N), x])
coef = np.linalg.lstsq(A, y, rcond=None)[0]
print("snp(id,1) regression: intercept %.15g slope %.15g" % tuple(coef))
