# Generates the GBLUP fixture of tests/data/gblup and its reference fit.
#
# 80 genotypes with 400 markers (0/1/2, allele frequencies 0.05..0.95);
# G = Z Z' / (2 sum p(1-p)) with Z the centred codes (VanRaden's first
# method), plus 0.02 I so that it is positive definite; 150 records of
# y = 10 + g + e with g ~ N(0, 2 G) and e ~ N(0, 1).  Files: gblup.grm
# (dense text rows, 17 significant digits), gblup.giv (its inverse as
# triples), gblup.dgrm (double-precision binary rows), data.txt.
#
# Reference: dense REML with V = s2g Z G Z' + s2e I, X = 1, profiled over
# s2e: logL(gamma) = -(1/2)[(N-p) log s2e + log|H| + log|X'H^-1X| + (N-p)]
# with H = gamma Z G Z' + I and s2e = y'Py/(N-p), maximised by Newton steps
# on central differences in log gamma (refs/dense_reml.py); printed without
# the constant -(nu/2) log 2 pi, as the program reports it.
# Run: /usr/bin/python3 tests/e2e/refs/gblup_reml.py tests/data/gblup
import struct
import sys

import numpy as np

import dense_reml

out = sys.argv[1]
rng = np.random.default_rng(20261215)
n, m, N = 80, 400, 150
p = rng.uniform(0.05, 0.95, m)
M = rng.binomial(2, p, size=(n, m)).astype(float)
P = M.mean(axis=0) / 2
Z = M - 2 * P
G = Z @ Z.T / (2 * np.sum(P * (1 - P))) + 0.02 * np.eye(n)
L = np.linalg.cholesky(G)
g = L @ rng.normal(size=n) * np.sqrt(2.0)
ids = np.concatenate([np.arange(1, n + 1), rng.integers(1, n + 1, N - n)])
y = 10 + g[ids - 1] + rng.normal(size=N)

with open(f"{out}/gblup.grm", "w") as f:
    for i in range(n):
        f.write(" ".join("%.17g" % v for v in G[i, : i + 1]) + "\n")
Gi = np.linalg.inv(G)
with open(f"{out}/gblup.giv", "w") as f:
    for i in range(n):
        for j in range(i + 1):
            f.write("%d %d %.17g\n" % (i + 1, j + 1, Gi[i, j]))
with open(f"{out}/gblup.dgrm", "wb") as f:
    for i in range(n):
        row = struct.pack("<%dd" % (i + 1), *G[i, : i + 1])
        f.write(struct.pack("<i", len(row)) + row + struct.pack("<i", len(row)))
with open(f"{out}/data.txt", "w") as f:
    f.write("id y\n")
    for k in range(N):
        f.write("%d %.10f\n" % (ids[k], y[k]))

# Read back what was written, as the program sees it.
y = np.array([float(l.split()[1]) for l in open(f"{out}/data.txt").readlines()[1:]])
Zm = np.zeros((N, n))
Zm[np.arange(N), ids - 1] = 1
K = Zm @ G @ Zm.T
X = np.ones((N, 1))


gamma, s2, ll = dense_reml.fit(K, y, X)
print("gamma = %.15g s2e = %.15g s2g = %.15g logL = %.15g" % (gamma, s2, gamma * s2, ll))
