#!/usr/bin/python3
"""Writes metxfa.csv: a simulated multi-environment variety trial for the
extended factor-analytic jobs.

Ten environments and 80 varieties; each environment grows a random subset
of 52 to 71 of the varieties, the first 25 it grows on two plots and the
others on one (unbalanced).  The variety effects in the ten
environments are drawn from a two-factor covariance Lambda Lambda' + Psi,
the plot errors independently.  Fixed seed: the file is the same on every
run.  Run: /usr/bin/python3 make_data.py
"""
import numpy as np

rng = np.random.default_rng(13)
environments, varieties, replicated = 10, 80, 25
loadings = np.array([[2.0, 0.0], [1.6, 0.8], [2.2, -0.6], [1.2, 1.1], [1.8, 0.3],
                     [0.9, -1.2], [2.4, 0.5], [1.5, -0.4], [1.1, 1.4], [2.0, -0.9]])
specific = np.array([1.6, 1.4, 1.8, 1.5, 1.7, 1.6, 1.4, 1.9, 1.5, 1.6])
env_means = np.linspace(35.0, 62.0, environments)
residual_sd = 1.0

g = loadings @ loadings.T + np.diag(specific)
effects = rng.multivariate_normal(np.zeros(environments), g, size=varieties)  # variety x environment
rows = []
for e in range(environments):
    grown = sorted(rng.choice(varieties, size=int(rng.integers(int(0.65 * varieties), int(0.9 * varieties))), replace=False))
    for k, v in enumerate(grown):
        for _ in range(2 if k < replicated else 1):
            y = env_means[e] + effects[v, e] + residual_sd * rng.standard_normal()
            rows.append((round(y, 3), f"E{e + 1:02d}", f"V{v + 1:02d}"))
with open("metxfa.csv", "w") as f:
    f.write("yield,env,variety\n")
    for y, e, v in rows:
        f.write(f"{y:.3f},{e},{v}\n")
