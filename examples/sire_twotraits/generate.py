# Generates sire_twotraits.txt for sire_twotraits.os: two traits on the
# progeny of 20 sires (6 each), the sire effects of the two traits almost
# perfectly correlated (0.99), the residuals moderately.  The REML sire
# correlation of these data is 1, so the AI steps of the sire matrix leave
# the parameter space and the job ("!EM 6") takes PX-EM steps instead.
# Usage (in this folder): /usr/bin/python3 generate.py
import numpy as np

rng = np.random.default_rng(20261215)
sires, progeny = 20, 6
g = np.array([[1.0, 0.99 * np.sqrt(1.0 * 0.64)], [0.99 * np.sqrt(1.0 * 0.64), 0.64]])
r = np.array([[4.0, 1.2], [1.2, 3.0]])
u = rng.multivariate_normal([0.0, 0.0], g, sires)
with open("sire_twotraits.txt", "w") as out:
    for s in range(sires):
        for _ in range(progeny):
            e = rng.multivariate_normal([0.0, 0.0], r)
            y = np.array([10.0, 5.0]) + u[s] + e
            out.write("%.4f %.4f %d\n" % (y[0], y[1], s + 1))
