# Writes big_trial.csv: 4000 plots of 40 farms, yield = 100 + farm effect
# (sd 10) + plot error (sd 20), from a fixed seed.
import numpy as np

rng = np.random.default_rng(20261218)
farm_effect = rng.normal(0.0, 10.0, 40)
with open("big_trial.csv", "w") as f:
    f.write("farm,yield\n")
    for i in range(4000):
        farm = i % 40
        f.write(f"F{farm + 1:02d},{100.0 + farm_effect[farm] + rng.normal(0.0, 20.0):.2f}\n")
