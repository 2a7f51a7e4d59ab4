# Writes the data set of the ".oss" test (tests/data/oss_data.csv) and
# prints the figures the summary must show, computed with pandas/numpy:
#   /usr/bin/python3 tests/e2e/refs/oss_summary.py tests/data/oss_data.csv
# Fields: site (12 levels, !A), animal (45 integer codes, !I), y (variate,
# every 7th missing), x (variate with zeros, every 9th missing), w (always
# 5), g1 g2 g3 (a group of three variates, some missing).
import sys
import numpy as np
import pandas as pd

rng = np.random.default_rng(36)
n = 90
site = [f"S{1 + (i * 5) % 12:02d}" for i in range(n)]
animal = [1 + (i * i * 7 + i // 3) % 45 for i in range(n)]
y = np.round(50 + 10 * rng.standard_normal(n), 2)
x = np.round(rng.uniform(0, 8, n), 1)
x[::5] = 0.0
g = np.round(rng.standard_normal((n, 3)) + np.array([1.0, 2.0, 3.0]), 3)
df = pd.DataFrame({"site": site, "animal": animal, "y": y, "x": x, "w": 5, "g1": g[:, 0], "g2": g[:, 1], "g3": g[:, 2]})
df.loc[df.index % 7 == 3, "y"] = np.nan
df.loc[df.index % 9 == 4, "x"] = np.nan
df.loc[df.index % 11 == 2, "g2"] = np.nan
df.loc[df.index % 13 == 6, "g3"] = np.nan
df.to_csv(sys.argv[1], index=False, na_rep="NA")
# The summary describes the stored records: those with a response (y).
# Factor levels are those of all records read.
all_records = df
df = df[df["y"].notna()]
site = list(df["site"])
animal = list(df["animal"])

# Levels of an !A factor are numbered in the order first met.
order = list(dict.fromkeys(all_records["site"]))
counts = pd.Series(site).value_counts()
print("site counts by level:", [int(counts[s]) for s in order])
fa = pd.Series(animal).value_counts()
levels = sorted(set(all_records["animal"]))
print("animal:", len(levels), "levels; levels with each count:",
      pd.Series([int(fa.get(a, 0)) for a in levels]).value_counts().sort_index().to_dict())
for v in ["y", "x", "g1", "g2", "g3"]:
    s = df[v].dropna()
    nz = s[s != 0]
    print(v, "n", len(s), "zeros", int((s == 0).sum()), "min(non-zero)", nz.min(), "max", s.max(),
          "mean", s.mean(), "sd", s.std(ddof=1))
# Histogram of y: scale 1 -> range 37.. ; bin = int((v - min) * s + 1.1)
def scale(r):
    s = 1.0
    while True:
        sr = s * r
        if sr > 500: s *= np.float32(0.1)
        elif sr > 75: s *= 0.5
        elif sr < 0.0001: break
        elif sr < 5: s *= 10
        elif sr < 37: s *= 2
        else: break
    return float(s)
for v in ["y", "x", "g1", "g3"]:
    s = df[v].dropna().to_numpy()
    nz = s[s != 0]
    # The range is the maximum alone when the field has zeros; zeros (below
    # the minimum of the other values) fall into no bin.
    sc = scale(s.max() if len(nz) < len(s) else s.max() - s.min())
    bins = np.minimum(np.floor((nz - nz.min()) * sc + np.float32(1.1)).astype(int), 75)
    bins = bins[bins >= 1]
    c = np.bincount(bins)[1:].tolist()
    # Merging of sparse bins: f last bin, g empty bins (at least f/2 below 250 values).
    f = len(c); g = c.count(0)
    if g < f // 2 and len(s) < 250: g = f // 2
    h = (f - 1) // max(f - g - 1, 1)
    if h >= 2 and c[1] == 0: c = [sum(c[i:i + h]) for i in range(0, f, h)]
    while c and c[-1] == 0: c.pop()
    print(v, "scale", sc, "bins as shown", c)
cols = ["y", "x", "g1", "g2", "g3"]
for i, a in enumerate(cols):
    for b in cols[:i]:
        pair = df[[a, b]].dropna()
        print("corr", a, b, round(pair[a].corr(pair[b]), 5), len(pair))
