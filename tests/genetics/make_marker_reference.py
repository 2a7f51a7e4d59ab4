# Writes the marker-file fixture of the marker reader tests
# (tests/data/markers) and its reference matrices, from the 50 x 500 codes
# of tests/data/grm/markers.txt (9 = missing):
#   markers.grr  a label line "GID snp1 .. snp500" and rows "id c1 .. c500",
#                missing codes written as 9 (outside the range 0..2);
# and, with the reader's documented defaults (8-bit codes, step 0.01,
# missing values replaced by the code nearest to the marker mean m_j and
# decoded as code x step in single precision,
# s = sum m_j (2 - m_j) / 2, weights 1/s):
#   grm_plain.txt   G = X X' / s            (uncentred: no "!CEN")
#   inv_plain.txt   its inverse
#   grm_cen.txt     G = Z Z' / s, Z = X - m (centred: "!CEN")
#   grm_gsc.txt     G = X X' / 2.5          ("!GSC 2.5")
#   grm_rt.txt      G = X X'                ("!RT": no scaling)
# each a packed lower triangle by rows with 17 significant digits.
# Run: /usr/bin/python3 tests/genetics/make_marker_reference.py tests/data
import sys

import numpy as np

data = sys.argv[1]
rows = [l.strip() for l in open(f"{data}/grm/markers.txt") if l.strip()]
n, m = len(rows), len(rows[0])
C = np.array([[int(c) for c in r] for r in rows], dtype=float)
miss = C == 9
X = np.where(miss, np.nan, C)
mean = np.nanmean(X, axis=0)
# The code nearest to the mean (half away from zero), times the step
# 2/200 = 0.01, both in single precision as the store decodes them.
step = np.float32(2) / np.float32(200)
fill = (np.floor(mean / np.float64(step) + 0.5).astype(np.float32) * step).astype(float)
X = np.where(miss, fill, X)
s = np.sum(mean * (2 - mean)) / 2


def packed(name, G):
    with open(f"{data}/markers/{name}", "w") as f:
        for i in range(n):
            f.write(" ".join("%.17g" % v for v in G[i, : i + 1]) + "\n")


with open(f"{data}/markers/markers.grr", "w") as f:
    f.write("GID " + " ".join("snp%d" % (j + 1) for j in range(m)) + "\n")
    for i in range(n):
        f.write("%d " % (i + 1) + " ".join(str(int(c)) for c in C[i]) + "\n")
G = X @ X.T / s
packed("grm_plain.txt", G)
packed("inv_plain.txt", np.linalg.inv(G))
Z = X - mean
packed("grm_cen.txt", Z @ Z.T / s)
packed("grm_gsc.txt", X @ X.T / 2.5)
packed("grm_rt.txt", X @ X.T)
print("n=%d m=%d s=%.10g missing=%d cond=%.3g" % (n, m, s, miss.sum(), np.linalg.cond(G)))

# Marker effects from the default (uncentred) matrix for the genotype
# solutions g-hat_i = sin(i), i = 1..50: a = W X' G^-1 g-hat with W = I/s;
# and their standard errors for the block s2 C^gg = 0.3 I + 0.01 G and
# s2g = 1.7: se_j = w sqrt(x_j' R x_j + (1/w - x_j' G^-1 x_j) s2g) with
# R = G^-1 (s2 C^gg) G^-1.  effects_plain.txt: the effects on line 1, the
# standard errors on line 2.
ghat = np.sin(np.arange(1, n + 1))
Gi = np.linalg.inv(G)
w = 1 / s
a = w * (X.T @ (Gi @ ghat))
K = 0.3 * np.eye(n) + 0.01 * G
R = Gi @ K @ Gi
se = np.array([w * np.sqrt(X[:, j] @ R @ X[:, j] + (1 / w - X[:, j] @ Gi @ X[:, j]) * 1.7) for j in range(m)])
with open(f"{data}/markers/effects_plain.txt", "w") as f:
    f.write(" ".join("%.17g" % v for v in a) + "\n")
    f.write(" ".join("%.17g" % v for v in se) + "\n")
