# Reference hat values for HeldInverseLongRows (held_inverse_test.cpp):
# a made-up symmetric "inverse" over equations 2..41 with element
# (i, j) = 1 / (i + 2 j), j <= i, of which the elements (i, j) with j < i
# and j divisible by 3 are not held (they count as 0); the hat value of a
# record is x' H x over the held elements, by dense numpy.
# Run with /usr/bin/python3.
import numpy as np

n = 41
H = np.zeros((n + 1, n + 1))
for i in range(2, n + 1):
    for j in range(2, i + 1):
        if j < i and j % 3 == 0:
            continue
        H[i, j] = H[j, i] = 1.0 / (i + 2 * j)

records = [
    [(2, 1.0), (7, 0.5), (19, 1.0), (40, -2.0)],
    [(3, 1.0), (5, 2.0), (9, 1.0), (41, 0.25)],
    [(12, 1.0), (30, 3.0)],
    [(6, 1.0), (33, 1.0), (39, 1.0)],
    [(41, 1.5)],
]
for rec in records:
    x = np.zeros(n + 1)
    for e, v in rec:
        x[e] += v
    print(repr(float(x @ H @ x)))
