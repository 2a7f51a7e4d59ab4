"""Reference figures of the cumulative-logit working variables for
aiglmm_test.cpp (run: /usr/bin/python3 tests/model/multinomial_pass_reference.py).

Records (category y of 1..4, x, weight N); K = 3 thresholds; the predictor
of threshold j is theta_j + b x.  The weight block of a record is
N D C^-1 D with C the covariance of its cumulative indicators
[y <= j] (C_jk = P_min(j,k) (1 - P_max(j,k))) inverted densely, D = diag(P'_j);
the working variate of row j is eta_j + ([y <= j] - P_j) / P'_j and the
deviance 2 sum N ln(1 / (P_y - P_(y-1))).
"""
import numpy as np

records = [(1, 0.5, 1.0), (3, -1.0, 2.0), (4, 2.0, 1.0)]
K = 3


def figures(eta_of):
    dev = 0.0
    for y, x, n in records:
        eta = np.array([eta_of(j, x) for j in range(1, K + 1)])
        P = 1 / (1 + np.exp(-eta))
        d = P * (1 - P)
        C = np.array([[P[min(j, k)] * (1 - P[max(j, k)]) for k in range(K)] for j in range(K)])
        W = n * np.diag(d) @ np.linalg.inv(C) @ np.diag(d)
        c = (y <= np.arange(1, K + 1)).astype(float)
        z = eta + (c - P) / d
        q = np.diff(np.concatenate([[0.0], P, [1.0]]))
        dev += 2 * n * np.log(1 / q[y - 1])
        print("  record y=%d: z = {%s}" % (y, ", ".join("%.15g" % v for v in z)))
        print("    diagonal {%s} coupling {%s}" % (", ".join("%.15g" % W[j, j] for j in range(K)),
                                                  ", ".join("%.15g" % W[j, j + 1] for j in range(K - 1))))
    print("  deviance %.15g" % dev)


start = [np.log(t / 4 / (1 - t / 4)) for t in (1, 2, 3)]
print("start values (cumulative proportions 1/4, 2/4, 3/4):")
figures(lambda j, x: start[j - 1])
theta, b = [-1.0, 0.2, 1.3], 0.5
print("solutions theta = -1, 0.2, 1.3, b = 0.5:")
figures(lambda j, x: theta[j - 1] + b * x)

# Categories counted in four fields: records (c1, c2, c3, c4, x), N the
# record's total, the rows' responses the proportions; the working variate
# of row j is eta_j + (cumulative proportion up to j - P_j) / P'_j, the
# weight block N D C^-1 D and the deviance 2 sum_c N p_c ln(p_c / q_c).
count_records = [((2, 1, 0, 1), 0.5), ((0, 3, 2, 0), -1.0)]


def count_figures(eta_of, starts=None):
    dev = 0.0
    for counts, x in count_records:
        counts = np.array(counts, dtype=float)
        n = counts.sum()
        p = counts / n
        eta = np.array([eta_of(j, x) for j in range(1, K + 1)])
        P = 1 / (1 + np.exp(-eta))
        d = P * (1 - P)
        C = np.array([[P[min(j, k)] * (1 - P[max(j, k)]) for k in range(K)] for j in range(K)])
        W = n * np.diag(d) @ np.linalg.inv(C) @ np.diag(d)
        z = eta + (np.cumsum(p)[:K] - P) / d
        q = np.diff(np.concatenate([[0.0], P, [1.0]]))
        dev += 2 * n * sum(p[c] * np.log(p[c] / q[c]) for c in range(K + 1) if p[c] > 0)
        print("  record %s: z = {%s}" % (counts, ", ".join("%.15g" % v for v in z)))
        print("    diagonal {%s} coupling {%s}" % (", ".join("%.15g" % W[j, j] for j in range(K)),
                                                  ", ".join("%.15g" % W[j, j + 1] for j in range(K - 1))))
    print("  deviance %.15g" % dev)


# Start: the cumulative proportions of the fields' means (4 + 2 + 1 + 1 = 8
# over both records of 9 counts: means 1, 2, 1, 0.5 of total 4.5).
means = np.array([1.0, 2.0, 1.0, 0.5])
cum = np.cumsum(means / means.sum())[:K]
count_start = [np.log(c / (1 - c)) for c in cum]
print("count fields, start values at cumulative proportions", cum)
count_figures(lambda j, x: count_start[j - 1])
print("count fields, solutions theta = -1, 0.2, 1.3, b = 0.5:")
count_figures(lambda j, x: theta[j - 1] + b * x)
