# Reference figures of the SED tests (/usr/bin/python3 sed_reference.py).
# The fixture of prediction_fixture.h: PV(k) = 10 + 3 sin(k),
# V(i, j) = (1 + 0.05 i)(1 + 0.05 j) 0.4^|i - j| + 0.2 [i = j].
# SED(k, j) = sqrt(V(k,k) + V(j,j) - 2 V(k,j)); t = (PV(k) - PV(j)) / SED;
# second-stage weights: diagonal of the inverse of V over the estimable
# rows, times the scale.
import numpy as np

def fixture(n):
    k = np.arange(1, n + 1)
    d = 1 + 0.05 * k
    return 10 + 3 * np.sin(k), np.outer(d, d) * 0.4 ** np.abs(np.subtract.outer(k, k)) + 0.2 * np.eye(n)

def seds(pv, V, rows):
    out = {}
    for a in rows:
        for b in rows:
            if b < a:
                out[(a, b)] = np.sqrt(V[a-1, a-1] + V[b-1, b-1] - 2 * V[a-1, b-1])
    return out

def summary(vals):
    v = np.array(vals); return f"min {v.min():.17g} mean {v.mean():.17g} max {v.max():.17g} count {len(v)}"

pv, V = fixture(5)
s = seds(pv, V, range(1, 6))
print("one-way n=5:", summary(list(s.values())))
print("  SED row 5:", ", ".join(f"{s[(5, j)]:.17g}" for j in range(1, 5)))
print("  t row 5:", ", ".join(f"{(pv[4] - pv[j-1]) / s[(5, j)]:.17g}" for j in range(1, 5)))
print("  weights x 2.5:", ", ".join(f"{w:.17g}" for w in 2.5 * np.diag(np.linalg.inv(V))))

r, sn = 3, 4
pv, V = fixture(12)
keep = [k for k in range(1, 13) if k != 5]
s = seds(pv, V, keep)
sets = {1: [], 2: [], 3: []}
for (a, b), x in s.items():
    ia, ib, oa, ob = (a-1) % r, (b-1) % r, (a-1) // r, (b-1) // r
    sets[1 if ia == ib else 2 if oa == ob else 3].append(x)
for key in (2, 1, 3):
    print(f"two-way 3x4 without cell 5, set {key}:", summary(sets[key]))
Vi = np.linalg.inv(V[np.ix_([k-1 for k in keep], [k-1 for k in keep])])
print("  weights (scale 1):", ", ".join(f"{w:.17g}" for w in np.diag(Vi)))
