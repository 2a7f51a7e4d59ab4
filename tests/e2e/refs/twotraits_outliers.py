# "!OUT" residual statistics of examples/twotraits/twotraits.os (a US
# residual over the two traits of each record, 5 records without trait 1
# and 5 without trait 2) from the marginal model over the present values
# at the dense REML optimum that examples/twotraits/reference.py finds:
#   V = Z (G x I) Z' + R,  P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,
#   R^-1 e = P y,  var(R^-1 e) = P,  AOMstat = (P y)_i / sqrt(P_ii).
# Data value v = 2 (record - 1) + trait.  No mixed-model equations are
# formed.  Run with /usr/bin/python3 from the repository root.
import os
import runpy
import sys

import numpy as np

os.chdir("examples/twotraits")
sys.argv = ["reference.py"]
ref = runpy.run_path("reference.py")  # prints the optimum it reaches
theta, rows, y, X, D = (ref[k] for k in ("theta", "rows", "y", "X", "D"))
P = ref["logl"](theta, y, X, D)[1]
py = P @ y
for a, (record, trait, _, _) in enumerate(rows):
    print(2 * record + trait + 1, repr(py[a]), repr(py[a] / np.sqrt(P[a, a])))
