// The variance-matrix display of one structured variance term: a square
// table with covariances on and below the diagonal and correlations above
// it, written to the report, followed by the eigen analysis of the shown
// matrix on the residual-statistics channel.
//
// The source of the matrix:
//  - a structure whose formed matrix is a packed block (its copy out of
//    the formation): shown when it carries per-row scale factors (its
//    block then holds correlations) or its form class is above DIAG; a
//    structure of two blocks ("!SIN") whose matrix is not packed shows its
//    packed inverse when it has one;
//  - otherwise a US structure held as parameters: the packed block of its
//    parameters, unless it is an identity.
// XFA structures show their last k rows (the factor rows) apart.
//
// Global blocks: none.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varstruct/stored_matrix.h"
#include "shared/span1.h"

namespace ostrel {

struct MatrixDisplay {
  Span1<const double> gamma;  // parameter values, 1-based
  int32_t dimension = 0;      // n
  int32_t form_class = 0;
  int32_t first_parameter = 0;
  int32_t parameter_count = 0;              // P
  int32_t block_count = 1;                  // the record's level divisor
  int32_t factors = 0;                      // XFA: the record's factor count; 0: found by xfa_factor_count
  const StoredStructure* stored = nullptr;  // the formed matrices; null: none kept
  std::string_view display_name;            // "Residual" or the term's name (20 characters shown)
  double sigma2 = 1.0;                      // the residual variance
  int channel = 7;
  int eigen_channel = 11;  // the eigen analysis goes here when it is open
};

// Rows of the display by row number (1-based, [0] unused), each the m
// values as printed (0-based), 8 to a line.
using DisplayRows = std::vector<std::vector<double>>;

// Ordinary rows of the packed matrix m (order n, 1-based): row i holds
// m_ij sigma2 for j <= i and the correlation m_ji / sqrt(|m_ii| |m_jj|)
// for j > i.  A row whose variance is zero has no correlations: its
// places above the diagonal hold 0, and so do the correlations of the
// other rows with it.
DisplayRows display_rows(std::span<const double> m, int32_t n, double sigma2);

// Rows of a matrix of correlations c with per-row scale factors s
// (1-based): s_i sigma2 c_ij s_j for j <= i, c_ji itself for j > i.
DisplayRows correlation_rows(Span1<const double> c, Span1<const double> s, int32_t n, double sigma2);

// The number of factors of an XFA matrix of order m with P parameters:
// the smallest k >= floor(P/m) with (m - k)(k + 1) >= P.
int32_t xfa_factor_count(int32_t m, int32_t parameter_count);

// Rows of an XFA matrix: the first m - k rows are ordinary rows; in each
// of the k factor rows the values against the traits are scaled by
// sqrt(sigma2), those against the factors are shown as they are, and the
// correlations follow above the diagonal.
DisplayRows factor_rows(Span1<const double> m, int32_t n, int32_t factors, double sigma2);

// Writes the display of the structure when it has one; returns whether
// it did.
bool matprt(const MatrixDisplay& d);

}  // namespace ostrel
