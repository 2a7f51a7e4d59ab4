// The check of a packed symmetric matrix read for a relationship
// structure (matdis): overlarge covariances, negative and zero diagonals,
// empty rows, and the summary of the diagonal and the covariances.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace ostrel {

struct MatrixCheck {
  int64_t notices = 0;      // overlarge covariances and non-positive diagonals
  int64_t zero_pivots = 0;  // zero diagonals
  int64_t zero_rows = 0;    // rows zero throughout (relationship matrix only)
  double min_diag = 1e10, mean_diag = 0.0, max_diag = 0.0;
  double average_covariance = 0.0;
  double zero_share = 0.0;  // percent of covariances that are 0
};

// Checks the packed lower triangle `a` of order n (element (i, j) at
// a[packed_index(i, j) - 1]).  `inverse` selects the label " inverse";
// otherwise (" matrix ") rows that are zero throughout get the missing
// value on their diagonal.  Notices go to `channel`.
MatrixCheck matdis(std::span<double> a, int64_t n, bool inverse, int channel);

// The summary lines of the diagonal and covariances, when the smallest
// diagonal is below 0.2 (inverse) or 0.99 (matrix) times the largest.
void report_diagonal(const MatrixCheck& c, bool inverse, const std::string& name, int channel);

}  // namespace ostrel
