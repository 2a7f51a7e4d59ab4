// The eigen summary of a variance matrix: its leading eigenvalues, the
// share of the trace each explains and the unit eigenvectors, written to
// an output channel after the matrix display of a structured term.
//
// packed   the matrix A, packed lower triangle of order n, 1-based ([0]
//          unused): element (i, j), j <= i, at [i(i-1)/2 + j].
// work     at least q7veig_work_cells(n) cells, 1-based: the d x d block
//          with leading dimension n, the eigenvalues, the loadings and the
//          four work vectors of q7vvev.  Its contents are overwritten.
// model    the model name of the structure (compared and printed trimmed;
//          "XFA" drops the factor rows from the analysis).
// label    the display name of the term (printed trimmed; an XFA term's
//          factor count is read from it).
// scale    s: the matrix analysed is s A.
//
// Nothing is written for n > 50 or when the decomposition fails.  Returns
// whether the summary was written.  Reads no global block.
#pragma once
#include <cstdint>
#include <span>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel {

constexpr int32_t kEigenLargestOrder = 50;  // larger matrices are not analysed
constexpr int32_t kEigenShown = 10;         // at most this many roots are shown

constexpr int64_t q7veig_work_cells(int64_t n) { return 2 * n * n + 6 * n; }

// The number of factor rows of an XFA term, read from its label: "xfa2" to
// "xfa5" first, then ",5)", ",2)", ",3)" or ",4)"; 1 when none is found.
int32_t xfa_factor_rows(std::string_view label);

// The figures the summary prints: d the analysed order, the m = min(d, 10)
// leading eigenvalues of s A (descending), their shares of the trace in
// percent, the unit eigenvectors (vectors[c][1..d], oriented), and the
// share of the trace of the d - m roots not shown.
struct EigenSummary {
  int32_t order = 0;
  std::vector<double> values, shares;        // 0-based by root
  std::vector<std::vector<double>> vectors;  // [root][1..d]
  double unreported = 0.0;
};

// The figures of the summary; nullopt where q7veig writes nothing.
std::optional<EigenSummary> eigen_summary(std::span<const double> packed, int32_t n, std::span<double> work,
                                          std::string_view model, std::string_view label, double scale);

bool q7veig(std::span<const double> packed, int32_t n, std::span<double> work, int channel, std::string_view model,
            std::string_view label, double scale);

}  // namespace ostrel
