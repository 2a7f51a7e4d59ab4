# Generates met.csv: a multi-environment variety trial, 4 environments x
# 24 varieties x 2 replicates.  Variety effects are correlated across
# environments (uniform correlation 0.6, environment variances 2, 4, 1.5
# and 3), residual variance 1.  The field ev names the environment-variety
# cell (environment first).  Run with a Python that has numpy:
#   python3 generate.py > met.csv
import numpy as np

rng = np.random.default_rng(20261215)
environments, varieties, replicates = 4, 24, 2
means = [10.0, 14.0, 8.0, 12.0]
sd = np.sqrt([2.0, 4.0, 1.5, 3.0])
corr = 0.6 * np.ones((4, 4)) + 0.4 * np.eye(4)
g = rng.multivariate_normal(np.zeros(4), np.outer(sd, sd) * corr, size=varieties)
print("env,variety,ev,yield")
for e in range(environments):
    for v in range(varieties):
        for r in range(replicates):
            y = means[e] + g[v, e] + rng.normal(0.0, 1.0)
            print("E%d,V%02d,E%dV%02d,%.3f" % (e + 1, v + 1, e + 1, v + 1, y))
