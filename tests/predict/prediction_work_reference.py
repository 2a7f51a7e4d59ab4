# Reference figures of the prediction-work test (/usr/bin/python3
# prediction_work_reference.py): the system of prediction_work_test.cpp
# rebuilt in numpy (same records from the same generator), C^- the inverse
# of the coefficient matrix with the aliased intercept left out, l'b and
# l'C^- l of the predictions.
import numpy as np

M64 = 2**64
state = 12345
def nxt():
    global state
    state = (state * 6364136223846793005 + 1442695040888963407) % M64
    return (state >> 11) / 4503599627370496.0 - 1.0

n = 9
C = np.zeros((n + 1, n + 1))
for r in range(14):
    a, b = r % 3 + 1, (r * 7) % 4 + 1
    y = 10.0 + a + 0.5 * b + nxt()
    w = [(1, y), (2, 1.0), (2 + a, 1.0), (5 + b, 1.0)]
    for e, xe in w:
        for f, xf in w:
            C[e, f] += xe * xf
for e in range(6, 10):
    C[e, e] += 2.0
keep = [3, 4, 5, 6, 7, 8, 9]           # equations 2 (intercept) left out
Ck = C[np.ix_(keep, keep)]
Z = np.zeros((n + 1, n + 1)); Z[np.ix_(keep, keep)] = np.linalg.inv(Ck)
b = np.zeros(n + 1); b[keep] = np.linalg.solve(Ck, C[keep, 1])
preds = [{2: 1, 3: 1}, {2: 1, 4: 1}, {2: 1, 5: 1}, {2: 1, 3: 1, 7: 1}, {2: 1, 4: 1, 6: .25, 7: .25, 8: .25, 9: .25}]
L = np.zeros((len(preds), n + 1))
for k, p in enumerate(preds):
    for e, c in p.items(): L[k, e] = c
print("PV:", ", ".join(f"{v:.17g}" for v in L @ b))
V = L @ Z @ L.T
print("V row 4:", ", ".join(f"{v:.17g}" for v in V[3]))
print("V(5,5):", f"{V[4, 4]:.17g}")
