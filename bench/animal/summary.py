#!/usr/bin/env python3
"""Reads the files of one size of the animal-model benchmark (run.sh).

    summary.py lambda DIR RUN    prints lambda = 1/gamma of the run's fit (the
                                 report must say "LogL Converged")
    summary.py table DIR REPEAT  prints the summary of the size

Per program run: fit_<r>.time (GNU time: wall, user, system, peak KB) and
fit_<r>.screen (each screen line after "wall cpu |"); the iteration CPU is
the program's CPU between one iteration line and the one before (iteration 1
from the "Forming ... equations" line, so it includes the ordering).  Per
CHOLMOD run: cholmod_<r>.txt and .time.  The estimates of the last run are
read from animal.osr and animal.rsv; reml.txt is reml_reference.R's line.
"""
import math
import os
import re
import statistics
import sys


def med_range(values, digits=3):
    if not values:
        return "-"
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def gamma_of(folder):
    text = open(os.path.join(folder, "animal.rsv")).read()
    m = re.search(r"^\s*\d+, G, \w, +([-0-9.Ee+]+)", text, re.M)
    return float(m.group(1))


def report(folder):
    text = open(os.path.join(folder, "animal.osr")).read()
    out = {"converged": "LogL Converged" in text}
    m = re.search(r"relative to a base of +([-0-9.]+)", text)
    base = float(m.group(1)) if m else 0.0
    lines = re.findall(r"^ +(\d+) LogL= *([-0-9.]+) +S2= *([-0-9.Ee+]+)", text, re.M)
    if lines:
        out["iterations"] = int(lines[-1][0])
        out["logl"] = float(lines[-1][1]) + base
        out["s2"] = float(lines[-1][2])
    for name, key in (("nrm\\(animal\\)", "s2a"), ("Residual", "s2e")):
        m = re.search(rf"^ {name} +\w+ +\d+ +[-0-9.Ee+]+ +([-0-9.Ee+]+)", text, re.M)
        if m:
            out[key] = float(m.group(1))
    return out


def screen(path):
    """Iteration numbers with the program's CPU at their line, and the CPU at
    the "Forming" line."""
    forming, iterations = None, []
    for line in open(path, errors="replace"):
        stamp, _, rest = line.partition(" | ")
        try:
            wall, cpu = (float(x) for x in stamp.split())
        except ValueError:
            continue
        if forming is None and "Forming" in rest and "equations" in rest:
            forming = cpu
        m = re.match(r"^ *(\d+) LogL=", rest)
        if m:
            iterations.append((int(m.group(1)), cpu, wall))
    return forming, iterations


def keyvals(path):
    out = {}
    if not os.path.exists(path):
        return out
    for line in open(path):
        words = line.split()
        if not words:
            continue
        out[words[0]] = words
    return out


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    if mode == "lambda":
        if not report(folder)["converged"]:
            sys.exit(1)
        print(f"{1.0 / gamma_of(folder):.12g}")
        return
    repeat = int(sys.argv[3])
    walls, cpus, peaks, first, later, counts = [], [], [], [], [], []
    for r in range(1, repeat + 1):
        tpath = os.path.join(folder, f"fit_{r}.time")
        if os.path.exists(tpath):
            fields = open(tpath).read().split()
            if len(fields) >= 4 and "exited" not in fields and "signal" not in fields:
                walls.append(float(fields[-4]))
                cpus.append(float(fields[-3]) + float(fields[-2]))
                peaks.append(int(fields[-1]) / 1024)
        spath = os.path.join(folder, f"fit_{r}.screen")
        if os.path.exists(spath):
            forming, its = screen(spath)
            if its:
                counts.append(its[-1][0])
                if forming is not None and its[0][0] == 1:
                    first.append(its[0][1] - forming)
                later += [b[1] - a[1] for a, b in zip(its, its[1:]) if b[0] == a[0] + 1]
    n = os.path.basename(os.path.normpath(folder))
    print(f"n={n} program: {len(walls)} complete runs; wall s {med_range(walls, 2)}, CPU s {med_range(cpus, 2)}, "
          f"peak MB {med_range(peaks, 0)}; iterations {counts}; iteration 1 CPU s {med_range(first, 2)} "
          f"(from the forming line, with the ordering); later iterations CPU s {med_range(later, 3)} "
          f"({len(later)} iterations)")
    sim_f, sup_f, sim_a, sup_a, lnz, cpeak = [], [], [], [], None, []
    for r in range(1, repeat + 1):
        kv = keyvals(os.path.join(folder, f"cholmod_{r}.txt"))
        if "simplicial" in kv:
            # "simplicial lnz X analyse M (lo-hi) factorise M (lo-hi) cpu M (lo-hi)"
            s, p = kv["simplicial"], kv["supernodal"]
            sim_a.append(float(s[4])); sim_f.append(float(s[10]))
            sup_a.append(float(p[4])); sup_f.append(float(p[10]))
            lnz = s[2]
            cpeak.append(float(kv["animals"][kv["animals"].index("peak") + 1]))
    if sim_f:
        best = min(statistics.median(sim_f), statistics.median(sup_f))
        print(f"n={n} CHOLMOD ({len(sim_f)} runs; analyse wall s, factorise CPU s): AMD analyse {med_range(sim_a)}, factorise simplicial "
              f"{med_range(sim_f, 4)}, supernodal analyse {med_range(sup_a)} factorise {med_range(sup_f, 4)}; "
              f"L non-zeros {lnz}; peak MB {max(cpeak):.0f}")
        if later:
            print(f"n={n} later iteration / (2 x faster factorise): "
                  f"{statistics.median(later) / (2 * best):.1f}")
    rep = report(folder) if os.path.exists(os.path.join(folder, "animal.osr")) else {}
    if rep.get("converged"):
        gamma = gamma_of(folder)
        print(f"n={n} program estimates: gamma {gamma:.8g} sigma_a2 {rep.get('s2a')} sigma_e2 {rep.get('s2e')} "
              f"LogL {rep.get('logl'):.2f} (printed value plus its base)")
        kv = keyvals(os.path.join(folder, f"cholmod_{repeat}.txt"))
        if "reml_at_lambda" in kv:
            w = kv["reml_at_lambda"]
            print(f"n={n} CHOLMOD at the program's lambda: sigma_a2 {w[2]} sigma_e2 {w[4]} logL {float(w[6]):.4f}")
        rv = keyvals(os.path.join(folder, "reml.txt"))
        if "reml" in rv:
            w = rv["reml"]
            s2a, s2e, logl, lam = float(w[2]), float(w[4]), float(w[6]), float(w[10])
            rel = lambda a, b: abs(a - b) / abs(b)
            print(f"n={n} reml_reference.R: sigma_a2 {s2a:.10g} sigma_e2 {s2e:.10g} logL {logl:.4f} "
                  f"gamma {1 / lam:.10g} ({w[14]} s)")
            print(f"n={n} relative differences program - R: gamma {rel(gamma, 1 / lam):.1e} sigma_a2 "
                  f"{rel(rep['s2a'], s2a):.1e} sigma_e2 {rel(rep['s2e'], s2e):.1e}; LogL {rep['logl'] - logl:+.4f}")


if __name__ == "__main__":
    main()
