# Generates tests/e2e/refs/arma_series.csv: 60 subjects measured at 12
# equally spaced times, two groups of 30 subjects, and within each subject
# an ARMA(1,1) series
#   e(t) = phi e(t-1) + a(t) - theta a(t-1),  phi = 0.4, theta = 0.1,
# with innovations a(t) ~ N(0, 4), started from its stationary state;
#   y = 10 + 1.5 [group 2] + e.
# Run from the repository root: /usr/bin/python3 tests/e2e/refs/arma_series.py
import math
import random

rng = random.Random(81009)
phi, theta, sd = 0.4, 0.1, 2.0
# Stationary start: var e = sd^2 (1 - 2 phi theta + theta^2) / (1 - phi^2),
# cov(e(0), a(0)) = sd^2.
var0 = sd * sd * (1 - 2 * phi * theta + theta * theta) / (1 - phi * phi)
rows = []
for subject in range(1, 61):
    group = 1 if subject <= 30 else 2
    a = rng.gauss(0, sd)
    # e(1) given a(1): e(1) = a(1) + part independent of a(1)
    e = a + rng.gauss(0, math.sqrt(var0 - sd * sd))
    for time in range(1, 13):
        if time > 1:
            a_new = rng.gauss(0, sd)
            e = phi * e + a_new - theta * a
            a = a_new
        y = 10 + (1.5 if group == 2 else 0) + e
        rows.append(f"{subject},{group},{time},{y:.4f}")
with open("tests/e2e/refs/arma_series.csv", "w") as f:
    f.write("subject,group,time,y\n")
    f.write("\n".join(rows) + "\n")
