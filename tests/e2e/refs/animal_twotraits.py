# Generates tests/e2e/refs/animal_twotraits.csv: two traits on the 240
# recorded animals of examples/animal (pedigree examples/animal/animal_ped.txt),
# the fixture of the bivariate animal-model tests.
#   y = mean(trait) + 1.5 [male] + u + e,
# u the breeding values of the two traits, genetic covariance G, drawn by
# the recursion u(i) = (u(sire) + u(dam)) / 2 + m(i), m(i) ~ N(0, G / 2)
# (founders N(0, G), inbreeding ignored), e ~ N(0, R); about one record in
# eight lacks its second trait.
# Run from the repository root: /usr/bin/python3 tests/e2e/refs/animal_twotraits.py
import math
import random

rng = random.Random(81010)
G = ((3.0, 1.5), (1.5, 4.0))
R = ((5.0, 1.0), (1.0, 6.0))


def draw(cov, scale=1.0):
    a = math.sqrt(cov[0][0] * scale)
    b = cov[1][0] * scale / a
    c = math.sqrt(cov[1][1] * scale - b * b)
    z1, z2 = rng.gauss(0, 1), rng.gauss(0, 1)
    return (a * z1, b * z1 + c * z2)


parents = {}
with open("examples/animal/animal_ped.txt") as f:
    for line in f:
        a, s, d = line.split()
        parents[a] = (s, d)
u = {}


def value(a):
    if a in u:
        return u[a]
    s, d = parents[a]
    if s == "0" and d == "0":
        u[a] = draw(G)
    else:
        us, ud = value(s), value(d)
        m = draw(G, 0.5)
        u[a] = tuple(0.5 * (us[k] + ud[k]) + m[k] for k in range(2))
    return u[a]


for a in sorted(parents):
    value(a)
rows = []
with open("examples/animal/animal.csv") as f:
    next(f)
    for line in f:
        a, sex = line.strip().split(",")[:2]
        e = draw(R)
        male = 1.5 if sex == "M" else 0.0
        y1 = 20 + male + u[a][0] + e[0]
        y2 = 30 + male + u[a][1] + e[1]
        text2 = "NA" if rng.random() < 0.125 else f"{y2:.4f}"
        rows.append(f"{a},{sex},{y1:.4f},{text2}")
with open("tests/e2e/refs/animal_twotraits.csv", "w") as f:
    f.write("animal,sex,y1,y2\n")
    f.write("\n".join(rows) + "\n")
