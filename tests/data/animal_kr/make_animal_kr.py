#!/usr/bin/python3
"""Generates the pedigree and records of the larger animal model whose
Kenward-Roger denominator df the end-to-end test takes by algebraic
derivatives (seeded; run in this folder with /usr/bin/python3).

Pedigree: 100 founders, then four generations of 480 animals, each from a
random sire among 20 males and a random dam among the females of the
previous generation: 2020 animals, more levels than a dense route takes.
Records: one per non-founder (1920), with sex and one of 6 herds as fixed
factors; breeding values from N(0, 2 A) by the Mendelian sampling
recursion (with inbreeding ignored in the sampling variance), residual
variance 4.
"""
import numpy as np

rng = np.random.default_rng(20261216)
founders = [f"F{i:03d}" for i in range(100)]
sex = {a: ("M" if i % 2 == 0 else "F") for i, a in enumerate(founders)}
parents = {a: ("0", "0") for a in founders}
order = list(founders)
previous = founders
for g in range(1, 5):
    males = [a for a in previous if sex[a] == "M"][:20]
    females = [a for a in previous if sex[a] == "F"]
    generation = []
    for i in range(480):
        a = f"G{g}A{i:03d}"
        parents[a] = (males[rng.integers(len(males))], females[rng.integers(len(females))])
        sex[a] = "M" if rng.random() < 0.5 else "F"
        generation.append(a)
    order += generation
    previous = generation
bv = {}
for a in order:
    s, d = parents[a]
    mean = 0.5 * (bv.get(s, 0.0) + bv.get(d, 0.0))
    sd = np.sqrt(2.0 * (0.5 if s != "0" else 1.0))
    bv[a] = mean + sd * rng.standard_normal()
herd_effect = [0.0, 1.2, -0.8, 2.1, 0.4, -1.5]
with open("animal_kr_ped.txt", "w") as f:
    for a in order:
        f.write(f"{a} {parents[a][0]} {parents[a][1]}\n")
with open("animal_kr.csv", "w") as f:
    f.write("animal,sex,herd,y\n")
    for a in order[100:]:
        h = int(rng.integers(6))
        y = 30 + (1.5 if sex[a] == "M" else 0) + herd_effect[h] + bv[a] + rng.normal(0, 2.0)
        f.write(f"{a},{sex[a]},H{h + 1},{y:.4f}\n")
