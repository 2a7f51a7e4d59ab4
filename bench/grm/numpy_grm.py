# numpy's side of the GRM benchmark: the same codes as grm_speed.cpp (the
# same hash), G = Z W Z' formed in blocks of markers (Z centred at the
# means, W = I / sum 2p(1-p), 1e-5 added to the diagonal), then its inverse
# (numpy.linalg.inv) and log-determinant (slogdet of the Cholesky factor's
# diagonal).  Prints the seconds of each step, the trace and log |G|.
# Run: python3 bench/grm/numpy_grm.py n markers
import sys
import time

import numpy as np

n, m = int(sys.argv[1]), int(sys.argv[2])
M64 = np.uint64


def codes(j0, j1):
    i = np.arange(n, dtype=M64)[:, None]
    j = np.arange(j0, j1, dtype=M64)[None, :]
    with np.errstate(over="ignore"):
        h = ((i + M64(1)) * M64(0x9E3779B97F4A7C15)) ^ ((j + M64(1)) * M64(0xC2B2AE3D27D4EB4F))
        r = (h ^ (h >> M64(29))) * M64(0xBF58476D1CE4E5B9)
    u = (r >> M64(40)) % M64(1000)
    p = M64(50) + (j * M64(7919)) % M64(900)
    v = ((r >> M64(8)) & M64(0xFFFF)) % M64(1000)
    return ((u < p).astype(np.float64) + (v < p).astype(np.float64))


block = 2000
t0 = time.perf_counter()
means = np.concatenate([codes(j, min(m, j + block)).mean(axis=0) for j in range(0, m, block)])
s = 0.5 * np.sum(means * (2 - means))
G = np.zeros((n, n))
t1 = time.perf_counter()
form = 0.0  # the products alone, not the making of the codes
for j in range(0, m, block):
    Z = codes(j, min(m, j + block)) - means[j : j + block]
    ta = time.perf_counter()
    G += Z @ Z.T
    form += time.perf_counter() - ta
G /= s
G[np.diag_indices(n)] += 1e-5
t2 = time.perf_counter()
Gi = np.linalg.inv(G)
t3 = time.perf_counter()
L = np.linalg.cholesky(G)
logdet = 2 * np.sum(np.log(np.diag(L)))
print("codes %.3f s  form %.3f s  invert %.3f s  trace %.10g  logdet %.10g" % (t2 - t0 - form, form, t3 - t2, np.trace(G), logdet))
