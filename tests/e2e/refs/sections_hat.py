# Hat values of the two-section Dyestuff fit of sorted_records_e2e_test
# (unweighted, shuffled file): h_i = x_i' C^-1 x_i / s_sec(i) with
# C = W' R^-1 W + G^-1 at the numpy REML components of that test.
# Run with /usr/bin/python3 from a folder holding the shuffled data.txt.
import numpy as np
rows = [l.split() for l in open('data.txt').read().strip().split('\n')]
b = np.array([int(r[0]) - 1 for r in rows]); sec = np.array([int(r[1]) for r in rows]); n = len(rows)
sb, s1, s2 = 1766.32754, 2345.00652, 2556.82105
W = np.zeros((n, 7)); W[:, 0] = 1; W[np.arange(n), 1 + b] = 1
Rinv = np.where(sec == 1, 1 / s1, 1 / s2)
C = W.T @ (W * Rinv[:, None]); C[1:, 1:] += np.eye(6) / sb
h = np.einsum('ij,jk,ik->i', W, np.linalg.inv(C), W) * Rinv
print(' '.join(f'{x:.6f}' for x in h[:8])); print(h.sum())
