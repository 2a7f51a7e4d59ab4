# Makes series.csv: 40 observations y_t = 10 + 0.3 t + e_t with AR(1)
# errors e_t = 0.6 e_(t-1) + u_t, u_t ~ N(0, 1) (fixed seed).
# Run with a python that has numpy: /usr/bin/python3 make_series.py
import numpy as np

rng = np.random.default_rng(20261215)
n = 40
e = np.zeros(n)
e[0] = rng.normal() / np.sqrt(1 - 0.36)
for t in range(1, n):
    e[t] = 0.6 * e[t - 1] + rng.normal()
with open("series.csv", "w") as f:
    f.write("t,y\n")
    for t in range(n):
        f.write("%d,%.4f\n" % (t + 1, 10 + 0.3 * (t + 1) + e[t]))
