// us2xfa: starting values of an XFA structure with k factors from an
// unstructured covariance matrix of its n traits.  The loadings are the
// k leading eigenvectors scaled to the square roots of their eigenvalues;
// each specific variance is the part of its trait's variance that the
// loadings leave (it may come out negative and is written as computed).
//
// us      the matrix, packed lower triangle of order n, 0-based: element
//         (i, j), j <= i, at [i(i-1)/2 + j - 1].
// work    at least us2xfa_work_cells(n) cells; overwritten.
// values  (k + 1) n parameters in the XFA order, 0-based: the specific
//         variances of traits 1..n, then the loadings factor by factor,
//         loading (i, f) at [n + (f - 1) n + i - 1].  Written; a loading
//         column whose eigenvalue is too small (or negative) keeps its
//         values.
//
// Nothing is written for n above 20, for k outside 1..n, or when the
// decomposition fails.  Reads no global block and writes no message.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

constexpr int32_t kUs2XfaLargestOrder = 20;

constexpr int64_t us2xfa_work_cells(int64_t n) { return 2 * n * n + 6 * n; }

void us2xfa(std::span<const double> us, int32_t n, std::span<double> work, std::span<double> values, int32_t k);

}  // namespace ostrel
