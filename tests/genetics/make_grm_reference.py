# Writes the marker fixture of the GRM tests (tests/data/grm) and its
# reference matrix: 50 genotypes x 500 markers coded 0/1/2, about 3% of
# the codes missing (written as 9); p_j = mean of the non-missing codes / 2,
# Z = codes - 2p with the missing codes at 0 (the mean), and
# G = Z Z' / (2 sum p(1-p)) (VanRaden's first method) in numpy, written as
# the packed lower triangle by rows with 17 significant digits.
# Run: /usr/bin/python3 tests/genetics/make_grm_reference.py tests/data/grm
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(37)
n, m = 50, 500
freq = rng.uniform(0.05, 0.95, m)
X = rng.binomial(2, freq, size=(n, m)).astype(float)
miss = rng.random((n, m)) < 0.03
X[miss] = np.nan
p = np.nanmean(X, axis=0) / 2
Z = np.where(np.isnan(X), 0.0, X - 2 * p)
G = Z @ Z.T / (2 * np.sum(p * (1 - p)))
with open(f"{out}/markers.txt", "w") as f:
    for i in range(n):
        f.write("".join("9" if np.isnan(v) else str(int(v)) for v in X[i]) + "\n")
with open(f"{out}/grm_reference.txt", "w") as f:
    for i in range(n):
        f.write(" ".join("%.17g" % v for v in G[i, : i + 1]) + "\n")
