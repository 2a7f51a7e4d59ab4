#!/usr/bin/python3
"""Reference figures of the residual-check test (numpy, float64).

Synthetic residuals of 40 records and 2 traits: fitted value
f(i, t) = t + 0.5 i, residual r(i, t) = f^0.75 sin(1.7 i + t) (the spread
grows with the fitted value), record 17 of trait 1 replaced by 60.
Per trait: scale = mean |r| / 0.8 (0.8 as float32); slope1 = the least
squares slope of log|r| on log f; slope2 = the slope of 0.5 log(mean r^2)
on log(mean f) over the 8 regions k = clamp(int(10 (f - fmin) / (fmax -
fmin)), 1, 8) with more than one record; histogram: 25 classes (min(40/2
+ 5, 55)), class int((r - min) (classes - 1) / (max - min) + 1.5).
Flagged records: |r| > 3.7 (float32) scale and f > 0.
"""
import numpy as np

n, nt = 40, 2
i = np.arange(1, n + 1)
for t in (1, 2):
    f = t + 0.5 * i
    r = f ** 0.75 * np.sin(1.7 * i + t)
    if t == 1:
        r[16] = 60.0
    scale = np.mean(np.abs(r)) / float(np.float32(0.8))
    x, y = np.log(f), np.log(np.abs(r))
    slope1 = np.polyfit(x, y, 1)[0]
    k = np.clip((10 * (f - f.min()) / (f.max() - f.min())).astype(int), 1, 8)
    xs, ys = [], []
    for g in range(1, 9):
        m = k == g
        if m.sum() > 1:
            xs.append(np.log(f[m].mean()))
            ys.append(0.5 * np.log((r[m] ** 2).mean()))
    slope2 = np.polyfit(xs, ys, 1)[0]
    classes = min(n // 2 + 5, 55)
    s = (classes - 1) / (r.max() - r.min())
    counts = np.bincount((np.floor((r - r.min()) * s + 1.5)).astype(int), minlength=classes + 1)[1:]
    flagged = [int(j + 1) for j in range(n) if abs(r[j]) > float(np.float32(3.7)) * scale]
    print(f"trait {t}: scale {scale!r} slope1 {slope1!r} slope2 {slope2!r}")
    print(f"  counts {list(counts)} min {r.min()!r} mean {r.mean()!r} max {r.max()!r} flagged {flagged}")
