# Trait means of the two-trait job examples/twotraits at its REML optimum:
# the generalised least-squares estimates (X'V^-1 X)^-1 X'V^-1 y and their
# variance matrix (X'V^-1 X)^-1, with V = Z G Z' + R over the present
# trait values stacked record by record (the model of
# examples/twotraits/reference.py, whose AI-REML iterations are repeated
# here).  Run: /usr/bin/python3 twotraits_predict.py <examples/twotraits>
import sys
import numpy as np

folder = sys.argv[1] if len(sys.argv) > 1 else "."
recs = []
for line in open(folder + "/twotraits.txt"):
    f = line.split()
    recs.append(([None if x == "NA" else float(x) for x in f[:2]], int(f[2])))
rows = [(i, t, v[t], g) for i, (v, g) in enumerate(recs) for t in range(2) if v[t] is not None]
y = np.array([r[2] for r in rows])
X = np.array([[1.0 if r[1] == t else 0.0 for t in range(2)] for r in rows])

def unit(k):
    m = np.zeros((2, 2)); i, j = [(0, 0), (1, 0), (1, 1)][k]
    m[i, j] = m[j, i] = 1.0
    return m

D = []
for part in ("G", "R"):
    for k in range(3):
        e = unit(k)
        D.append(np.array([[e[t, s] if ((part == "G" and g == h) or (part == "R" and i == j)) else 0.0
                            for (j, s, _, h) in rows] for (i, t, _, g) in rows]))

theta = np.array([1.0, 0.5, 1.0, 1.0, 0.5, 1.0])
for it in range(100):
    V = sum(t * d for t, d in zip(theta, D))
    Vi = np.linalg.inv(V)
    P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
    Py = P @ y
    U = np.array([-0.5 * np.trace(P @ d) + 0.5 * Py @ d @ Py for d in D])
    AI = np.array([[0.5 * Py @ a @ P @ b @ Py for b in D] for a in D])
    if np.max(np.abs(U)) < 1e-10:
        break
    theta = theta + np.linalg.solve(AI, U)
V = sum(t * d for t, d in zip(theta, D))
Vi = np.linalg.inv(V)
C = np.linalg.inv(X.T @ Vi @ X)
b = C @ X.T @ Vi @ y
print("theta", " ".join("%.10g" % t for t in theta))
print("means", " ".join("%.10f" % v for v in b))
print("se", " ".join("%.10f" % np.sqrt(C[t, t]) for t in range(2)))
print("sed", "%.10f" % np.sqrt(C[0, 0] + C[1, 1] - 2 * C[0, 1]))
