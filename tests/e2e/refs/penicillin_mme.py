# Solutions of the penicillin mixed-model equations at the starting
# variance ratios (0.1 for plate and for sample): a dense numpy solve of
# [X Z]'[X Z] + diag(0, I/0.1) b = [X Z]'y, and s2 = y'Py / (n - 1).
import csv, sys
import numpy as np
rows = list(csv.DictReader(open(sys.argv[1])))
y = np.array([float(r["diameter"]) for r in rows])
plates = sorted({r["plate"] for r in rows}); samples = sorted({r["sample"] for r in rows})
n = len(y)
W = np.zeros((n, 1 + len(samples) + len(plates)))
W[:, 0] = 1
for i, r in enumerate(rows):
    W[i, 1 + samples.index(r["sample"])] = 1
    W[i, 1 + len(samples) + plates.index(r["plate"])] = 1
C = W.T @ W
C[1:, 1:] += np.eye(W.shape[1] - 1) / 0.1
b = np.linalg.solve(C, W.T @ y)
ypy = y @ y - b @ (W.T @ y)
print("mu", repr(b[0]))
for k, s in enumerate(samples): print("sample", s, repr(b[1 + k]))
for k, p in enumerate(plates): print("plate", p, repr(b[1 + len(samples) + k]))
print("s2", repr(ypy / (n - 1)))
