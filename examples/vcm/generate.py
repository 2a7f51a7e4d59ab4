# Generates vcm.csv: 600 records of three crossed random factors a (15
# levels), b (12) and c (10), each record at random levels of the three.
# Variances: a 1.0, b 2.0, c 3.0 (c = a + b), residual 1.5; mean 10.
# Run with a Python that has numpy:
#   python3 generate.py > vcm.csv
import numpy as np

rng = np.random.default_rng(20261215)
n, levels = 600, {"a": 15, "b": 12, "c": 10}
variances = {"a": 1.0, "b": 2.0, "c": 3.0}
effects = {f: rng.normal(0.0, np.sqrt(variances[f]), size=k) for f, k in levels.items()}
print("a,b,c,y")
for _ in range(n):
    lv = {f: int(rng.integers(k)) for f, k in levels.items()}
    y = 10.0 + sum(effects[f][lv[f]] for f in levels) + rng.normal(0.0, np.sqrt(1.5))
    print("A%02d,B%02d,C%02d,%.4f" % (lv["a"] + 1, lv["b"] + 1, lv["c"] + 1, y))
