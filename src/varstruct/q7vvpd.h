// Check of an unstructured variance matrix on the scale of its correlations
// and its repair by bending the correlation eigenvalues towards their mean.
//
// The matrix passes when the smallest eigenvalue of its correlation matrix
// exceeds 1e-5 (single precision) times the largest divided by the order.
// A repair keeps the variances and the order and mean of the correlation
// eigenvalues, and moves them so that the smallest becomes (1 - phi) times
// the mean, phi = min(|factor|, 0.999).
//
// a     the packed lower triangle of order n, 1-based ([0] unused):
//       element (i, k), k <= i, at [i(i-1)/2 + k]; replaced when repaired.
// work  at least 2n^2 + 6n + 2 cells, 1-based: the correlation matrix in
//       column order (1..n^2; its unit eigenvectors afterwards), the
//       eigenvalues (n^2 + 1 ..), the loadings (n^2 + n + 1 .. 2n^2 + n), the
//       four work vectors of the decomposition (from 2n^2 + n + 1,
//       2n^2 + 2n + 1, 2n^2 + 3n + 2, 2n^2 + 4n + 2) and the standard
//       deviations (2n^2 + 5n + 3 .. 2n^2 + 6n + 2).
// status  out: -1 a variance below 1e-8 (or not a number), A unchanged;
//       0 the matrix passes (also an empty matrix, n < 1), A unchanged;
//       1 A was repaired; `mode` (q7vvpd only) the matrix fails and only
//       the check was asked for, A unchanged.
//
// Arrays shorter than the order needs are a fault of the calling code: the
// fatal stop.  Neither routine reads global blocks or writes messages.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// The cells of `work` the check needs for order n (without the unused [0]).
constexpr int64_t q7vvpd_work_cells(int64_t n) { return 2 * n * n + 6 * n + 2; }

// The check of starting values: a mode above 1 asks for the check alone.
// The structure-line reader passes the factor 0.99.
void q7vvpd(std::span<double> a, std::span<double> work, int32_t n, int32_t& status, int32_t mode, double factor);

// The check during the iterations: a failing matrix is always repaired,
// and `count` grows by 1 for every repair.  `unused` is not read.
void q7vvus(std::span<double> a, std::span<double> work, int32_t n, int32_t& status, int32_t unused, double factor,
            int32_t& count);

}  // namespace ostrel
