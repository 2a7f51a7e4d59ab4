# Generates twotraits.txt: two traits measured on 40 records in 10 groups,
# y = trait mean + group effect + residual, with the group effects and the
# residuals correlated between the traits, and some trait values missing.
# Run with a Python that has numpy: /usr/bin/python3 generate.py
import numpy as np

rng = np.random.default_rng(20261215)
groups, per_group = 10, 4
G = np.array([[2.0, 0.8], [0.8, 1.5]])  # group covariance of the traits
R = np.array([[1.0, 0.4], [0.4, 0.8]])  # residual covariance of the traits
mean = np.array([10.0, 5.0])
u = rng.multivariate_normal([0.0, 0.0], G, size=groups)
lines = []
for g in range(groups):
    for k in range(per_group):
        y = mean + u[g] + rng.multivariate_normal([0.0, 0.0], R)
        r = g * per_group + k
        # Records 3, 11, 17, 26, 34 lack trait 1; 6, 14, 22, 31, 38 lack trait 2.
        f1 = "NA" if r in (3, 11, 17, 26, 34) else f"{y[0]:.3f}"
        f2 = "NA" if r in (6, 14, 22, 31, 38) else f"{y[1]:.3f}"
        lines.append(f"{f1} {f2} {g + 1}")
with open("twotraits.txt", "w") as out:
    out.write("\n".join(lines) + "\n")
