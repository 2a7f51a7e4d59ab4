// The variance-matrix display of one structured variance term: a square
// table with covariances on and below the diagonal and correlations above
// it, written to the report.
//
// Shown: unstructured (US) structures held as parameters, whose formed
// matrix is the packed block of their parameters.  Structures whose
// formed matrix lives only in the formation's store, the factor-analytic
// rows and the eigen analysis of the shown matrix are not displayed.
//
// Global blocks: none.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct MatrixDisplay {
  std::span<const double> gamma;  // parameter values, 1-based
  int32_t dimension = 0;          // n
  int32_t form_class = 0;
  int32_t first_parameter = 0;
  std::string_view display_name;  // "Residual" or the term's name (20 characters shown)
  double sigma2 = 1.0;            // the residual variance
  int channel = 7;
};

// The rows of the display of the packed matrix m (order n, 1-based):
// row i holds m_ij sigma2 for j <= i and the correlation
// m_ji / sqrt(|m_ii| |m_jj|) for j > i.  A row whose variance is zero has
// no correlations: its places above the diagonal hold 0.
std::vector<std::vector<double>> display_rows(std::span<const double> m, int32_t n, double sigma2);

// Writes the display of the structure when it has one; returns whether
// it did.  An identity matrix held as parameters is not shown.
bool matprt(const MatrixDisplay& d);

}  // namespace ostrel
