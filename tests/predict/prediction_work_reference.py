# Reference figures of the prediction-work test (/usr/bin/python3
# prediction_work_reference.py [tied]): the system of
# prediction_work_test.cpp rebuilt in numpy (same records from the same
# generator), C^- the inverse of the coefficient matrix with the aliased
# equation left out, l'b and l'C^- l of the predictions.
#   no argument: the model of the tests, the intercept (equation 2) aliased;
#   "tied":      level 1 of the factor A tied to its level 3 (the effect of
#                A1 is 0.5 x that of A3): records at A1 carry 0.5 in the A3
#                column, the A1 equation (3) is empty and left out, and the
#                predictions' A1 coefficients have moved to A3 with 0.5.
import sys
import numpy as np

tied = "tied" in sys.argv[1:]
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
    col = [(5, 0.5)] if tied and a == 1 else [(2 + a, 1.0)]
    w = [(1, y), (2, 1.0)] + col + [(5 + b, 1.0)]
    for e, xe in w:
        for f, xf in w:
            C[e, f] += xe * xf
for e in range(6, 10):
    C[e, e] += 2.0
if tied:
    keep = [2, 4, 5, 6, 7, 8, 9]       # equation 3 (the tied level) is empty
    # mu + A1, mu + A2, mu + A1 + B2, mu + mean of A
    preds = [{2: 1, 5: .5}, {2: 1, 4: 1}, {2: 1, 5: .5, 7: 1}, {2: 1, 4: 1/3, 5: 1/3 + 1/6}]
else:
    keep = [3, 4, 5, 6, 7, 8, 9]       # equation 2 (intercept) left out
    preds = [{2: 1, 3: 1}, {2: 1, 4: 1}, {2: 1, 5: 1}, {2: 1, 3: 1, 7: 1}, {2: 1, 4: 1, 6: .25, 7: .25, 8: .25, 9: .25}]
Ck = C[np.ix_(keep, keep)]
Z = np.zeros((n + 1, n + 1)); Z[np.ix_(keep, keep)] = np.linalg.inv(Ck)
b = np.zeros(n + 1); b[keep] = np.linalg.solve(Ck, C[keep, 1])
L = np.zeros((len(preds), n + 1))
for k, p in enumerate(preds):
    for e, c in p.items(): L[k, e] = c
print("PV:", ", ".join(f"{v:.17g}" for v in L @ b))
V = L @ Z @ L.T
if tied:
    for k in range(len(preds)):
        print(f"V row {k + 1}:", ", ".join(f"{v:.17g}" for v in V[k, :k + 1]))
else:
    print("V row 4:", ", ".join(f"{v:.17g}" for v in V[3]))
    print("V(5,5):", f"{V[4, 4]:.17g}")
