# Residual diagnostics of the two-section Dyestuff fit of
# sorted_records_e2e_test (unweighted, records in section order, kSorted
# written to data.txt): at the numpy REML components of that test,
# V = sb Z Z' + diag(s_sec(i)), P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,
# residuals e = diag(s_sec) P y; per section the residual range (the
# residual checks' histogram range, which always holds 0); the "!OUT"
# residual columns R^-1 e = P y and AOMstat = (Py)_i / sqrt(P_ii).
# Run with /usr/bin/python3 from a folder holding data.txt.
import numpy as np
rows = [l.split() for l in open('data.txt').read().strip().split('\n')]
b = np.array([int(r[0]) - 1 for r in rows]); sec = np.array([int(r[1]) for r in rows])
y = np.array([float(r[2]) for r in rows]); n = len(rows)
sb, s1, s2 = 1766.32754, 2345.00652, 2556.82105
X = np.ones((n, 1)); Z = np.zeros((n, 6)); Z[np.arange(n), b] = 1
Rd = np.where(sec == 1, s1, s2)
V = sb * Z @ Z.T + np.diag(Rd); Vi = np.linalg.inv(V)
P = Vi - Vi @ X @ np.linalg.solve(X.T @ Vi @ X, X.T @ Vi)
e = Rd * (P @ y)
for k in (1, 2):
    print('section', k, 'min', min(0, e[sec == k].min()), 'max', max(0, e[sec == k].max()))
print('RinvRes', (P @ y)[:3], 'AOM', ((P @ y) / np.sqrt(np.diag(P)))[:3])
print('section 2 first', (P @ y)[15], ((P @ y) / np.sqrt(np.diag(P)))[15])
