#!/usr/bin/python3
"""Writes metfa.csv: a simulated multi-environment variety trial.

Four environments, 36 varieties grown in every environment, the first eight
varieties of each environment on two plots, the others on one (176 plots).
The variety effects in the four environments are drawn from a one-factor
covariance Lambda Lambda' + Psi, the plot errors independently.  Fixed seed:
the file is the same on every run.  Run: /usr/bin/python3 make_data.py
"""
import numpy as np

rng = np.random.default_rng(20261215)
environments, varieties, replicated = 4, 36, 8
loadings = np.array([2.0, 1.5, 2.5, 1.2])
specific = np.array([2.0, 1.5, 2.5, 1.8])
env_means = np.array([50.0, 42.0, 61.0, 38.0])
residual_sd = 1.0

g = np.outer(loadings, loadings) + np.diag(specific)
effects = rng.multivariate_normal(np.zeros(environments), g, size=varieties)  # variety x environment
rows = []
for e in range(environments):
    for v in range(varieties):
        for _ in range(2 if v < replicated else 1):
            y = env_means[e] + effects[v, e] + residual_sd * rng.standard_normal()
            rows.append((round(y, 3), f"E{e + 1}", f"V{v + 1:02d}"))
# ev names the environment-variety cell (environment outer, variety inner,
# in the order the cells first appear): the random term of the jobs.
with open("metfa.csv", "w") as f:
    f.write("yield,env,variety,ev\n")
    for y, e, v in rows:
        f.write(f"{y:.3f},{e},{v},{e}{v}\n")
