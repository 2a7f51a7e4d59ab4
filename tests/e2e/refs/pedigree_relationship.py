"""The numerator relationship matrix A of a pedigree file (lines "animal
sire dam", "0" for unknown) by the tabular method, animals ordered parents
first; shared by the reference scripts beside it."""
import numpy as np


def relationship(path):
    """A by the tabular method, animals ordered parents first."""
    ped = [line.split() for line in open(path) if line.strip()]
    parents = {a: (s, m) for a, s, m in ped}
    order, seen = [], set()

    def place(a):
        if a == "0" or a in seen:
            return
        for p in parents.get(a, ("0", "0")):
            place(p)
        seen.add(a)
        order.append(a)

    for a, _, _ in ped:
        place(a)
    index = {a: k for k, a in enumerate(order)}
    A = np.zeros((len(order), len(order)))
    for k, a in enumerate(order):
        s, m = parents.get(a, ("0", "0"))
        si, mi = index.get(s), index.get(m)
        for j in range(k):
            A[k, j] = A[j, k] = 0.5 * ((A[j, si] if si is not None else 0) + (A[j, mi] if mi is not None else 0))
        A[k, k] = 1 + (0.5 * A[si, mi] if si is not None and mi is not None else 0)
    return A, index
