#!/usr/bin/python3
"""Reference figures of the k-fold cross-validation test.

Data: the animal example (examples/animal) with a fold field added: record
r (0-based, file order) is in fold r % 5 + 1, so every animal (one record
each) has one fold.  Written to animal_kcv.csv.

For every fold k = 1..5 the model y ~ mu sex, random animal with the
numerator relationship matrix A, is refitted by REML without the records
of fold k (dense: H = gamma Z A Z' + I, REML log-likelihood profiled over
s2e and maximised by Newton steps in log gamma, as the example's own
script does); the BLUPs u = gamma A Z' P y of the animals of fold k are
their cross-validation effects; the animals without a record (the
founders) stay in fold 1, the fold every level starts in, and take the
BLUP of the fit without fold 1.  The fit on all the records gives the
full effects.  Printed: animal, fold, cross-validation effect, full
effect (10 decimals), then the correlation of the two columns over the
predicted animals (numpy corrcoef).
"""
import os
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
example = os.path.join(here, "..", "..", "..", "examples", "animal")

parents = {}
order = []
for line in open(os.path.join(example, "animal_ped.txt")):
    a, s, d = line.split()
    parents[a] = (s, d)
    order.append(a)
# Parents before their offspring for the tabular method.
ranked, seen = [], set()
def visit(a):
    if a in seen or a == "0":
        return
    for p in parents.get(a, ("0", "0")):
        visit(p)
    seen.add(a)
    ranked.append(a)
for a in order:
    visit(a)
index = {a: k for k, a in enumerate(ranked)}
n = len(ranked)
A = np.zeros((n, n))
for k, a in enumerate(ranked):
    s, d = parents[a]
    si, di = index.get(s), index.get(d)
    for j in range(k):
        A[k, j] = A[j, k] = 0.5 * ((A[j, si] if si is not None else 0) + (A[j, di] if di is not None else 0))
    A[k, k] = 1 + (0.5 * A[si, di] if si is not None and di is not None else 0)

rows = [l.strip().split(",") for l in open(os.path.join(example, "animal.csv"))][1:]
with open(os.path.join(here, "animal_kcv.csv"), "w") as f:
    f.write("animal,sex,y,fold\n")
    for r, (a, s, v) in enumerate(rows):
        f.write(f"{a},{s},{v},{r % 5 + 1}\n")
animals = [r[0] for r in rows]
fold = np.array([r % 5 + 1 for r in range(len(rows))])
yall = np.array([float(r[2]) for r in rows])
Xall = np.column_stack([np.ones(len(rows)), [1.0 if r[1] == "M" else 0.0 for r in rows]])
Zall = np.zeros((len(rows), n))
for r, a in enumerate(animals):
    Zall[r, index[a]] = 1


def blups(keep):
    y, X, Z = yall[keep], Xall[keep], Zall[keep]
    ZAZ = Z @ A @ Z.T
    N, p = X.shape

    def fit(lg):
        H = np.exp(lg) * ZAZ + np.eye(N)
        Hi = np.linalg.inv(H)
        XHX = X.T @ Hi @ X
        P = Hi - Hi @ X @ np.linalg.solve(XHX, X.T @ Hi)
        s2 = y @ P @ y / (N - p)
        ll = -0.5 * ((N - p) * np.log(s2) + np.linalg.slogdet(H)[1] + np.linalg.slogdet(XHX)[1] + (N - p))
        return ll, P

    lg, h = 0.0, 1e-4
    for _ in range(100):
        f0, f1, f2 = fit(lg - h)[0], fit(lg)[0], fit(lg + h)[0]
        step = -((f2 - f0) / (2 * h)) / ((f2 - 2 * f1 + f0) / (h * h))
        lg += step
        if abs(step) < 1e-12:
            break
    P = fit(lg)[1]
    return np.exp(lg) * A @ Z.T @ P @ y


full = blups(np.ones(len(rows), bool))
# Animals without a record (the founders) keep fold 1, the fold every
# level starts in, so the run that leaves fold 1 out predicts them too.
fold_of = {a: 1 for a in ranked}
for a, k in zip(animals, fold):
    fold_of[a] = int(k)
by_fold = {k: blups(fold != k) for k in range(1, 6)}
names = sorted(ranked)
a = np.array([by_fold[fold_of[x]][index[x]] for x in names])
b = np.array([full[index[x]] for x in names])
for x, va, vb in zip(names, a, b):
    print(f"{x} {fold_of[x]} {va:.10f} {vb:.10f}")
print(f"corrcoef {np.corrcoef(a, b)[0, 1]:.10f}")
