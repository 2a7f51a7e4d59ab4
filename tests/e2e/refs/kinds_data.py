# Writes the data of the prediction tests of the remaining term kinds
# (tests/e2e/predict_kinds_e2e_test.cpp): kinds_covariates.csv,
# kinds_keys.csv and kinds_surface.csv.  Plain Python, seeded.
# Run from the repository root: /usr/bin/python3 tests/e2e/refs/kinds_data.py
import math
import random

r = random.Random(4117)
out = "tests/e2e/refs/"

# y, a factor T of two levels, a covariate x and a group of three
# covariates M1..M3 (no value is 0: the data summary's means leave zeros
# out).
with open(out + "kinds_covariates.csv", "w") as f:
    f.write("y,T,x,M1,M2,M3\n")
    for i in range(16):
        t = 1 + i // 8
        x = round(r.uniform(0.5, 5), 2)
        m = [round(r.uniform(0.5, 4), 2) for _ in range(3)]
        y = 5 + 1.5 * (t - 1) + 0.8 * x + 0.6 * m[0] - 0.4 * m[2] + r.gauss(0, 0.5)
        f.write("%.3f,t%d,%.2f,%.2f,%.2f,%.2f\n" % (y, t, x, m[0], m[1], m[2]))

# y, a key k of the sparse covariable table (10, 20, 30, 40) and a
# covariate z.
table = {10: (1.25, 0, 2), 20: (0, 0.5, 0), 30: (3.5, -1, 4), 40: (0, 0, 0)}
with open(out + "kinds_keys.csv", "w") as f:
    f.write("y,k,z\n")
    for i in range(16):
        k = 10 * (1 + i % 4)
        z = round(r.uniform(0.5, 3), 2)
        c = table[k]
        y = 4 + 0.7 * c[0] - 1.2 * c[1] + 0.5 * c[2] + 0.9 * z + r.gauss(0, 0.4)
        f.write("%.3f,%d,%.2f\n" % (y, k, z))

# y over two coordinates x and k (a smooth surface plus noise).
with open(out + "kinds_surface.csv", "w") as f:
    f.write("y,x,k\n")
    for i in range(40):
        x = round(r.uniform(1, 9), 2)
        k = round(r.uniform(1, 9), 2)
        y = 3 + math.sin(x / 2) + math.cos(k / 3) + r.gauss(0, 0.3)
        f.write("%.3f,%.2f,%.2f\n" % (y, x, k))
