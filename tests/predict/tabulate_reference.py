# Reference figures of the TABULATE tests: pandas groupby sums on
# tests/data/tabulate.csv ("*" is missing).  A record takes part when its
# weight is not 0 and both factors are present; a missing response leaves
# out that response only.  Per cell and response: weight total n, weighted
# mean sum(w y)/n, SD sqrt((sum(w y^2) - mean^2 n)/(n - 1)) (v itself when
# v <= 1e-9, NA when n - 1 <= 0), min, max, count round(n).  Cells with n < 1 are not printed.
# Run: /usr/bin/python3 tests/predict/tabulate_reference.py
import sys, pandas as pd, numpy as np
d = pd.read_csv(sys.argv[1] if len(sys.argv) > 1 else "tests/data/tabulate.csv", na_values="*")

def table(d, by, ys, sel=None):
    d = d[(d.w != 0) & d[by].notna().all(axis=1)]
    if sel is not None:
        d = d[d.F == sel]
    for y in ys:
        e = d[d[y].notna()].assign(wy=lambda t: t.w * t[y], wyy=lambda t: t.w * t[y] ** 2)
        g = e.groupby(by).agg(n=("w", "sum"), swy=("wy", "sum"), swyy=("wyy", "sum"),
                              lo=(y, "min"), hi=(y, "max"))
        g["mean"] = g.swy / g.n
        v = g.swyy - g["mean"] ** 2 * g.n
        # v at or below 1e-9 (single precision) stands in for the SD itself
        tiny = v <= float(np.float32(1e-9))
        g["sd"] = np.where(tiny, v, np.where(g.n - 1 > 0, np.sqrt(v.where(~tiny, 1) / (g.n - 1).where(g.n > 1, 1)), np.nan))
        g["count"] = np.floor(g.n + 0.5).astype(int)
        g = g[g.n >= 1]
        print(f"# {y} by {by} select={sel}")
        for k, r in g.iterrows():
            print(f"  {{{k!r}, {r['mean']:.10g}, {r.sd:.10g}, {r.lo:g}, {r.hi:g}, {int(r['count'])}}},")

table(d, ["A", "B"], ["y1", "y2"])
table(d, ["A"], ["y1"], sel=1)
