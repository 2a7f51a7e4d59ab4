// Residual covariance of a residual section that is the direct product of
// two structures (`varres`): the empirical covariance matrix of the
// residuals among the levels of the smaller structure, with correlations
// above the diagonal, then the fitted covariance matrix of the second
// structure, so the two can be compared.
//
// Global blocks: none.  Channel: the residual-statistics file.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

struct VarresArgs {
  int32_t section = 1;
  std::span<const double> residuals{};  // dim1 x dim2 values, the first structure's index slowest
  int32_t dim1 = 0;                     // dimensions of the first and second structures
  int32_t dim2 = 0;
  int32_t nedf = 0;                    // residual degrees of freedom of the fit
  std::string label = "Residuals   ";  // 12 characters
  // The fitted matrix of the second structure: storage code 9 a packed
  // lower triangle, 8 or 2 one variance per level; any other code (or no
  // values) none.
  int32_t fitted_code = 0;
  std::span<const double> fitted{};  // 1-based
  std::string model_name;            // 12 characters: the form's name ("US", "DIAG", ...)
  int unit = 11;
};

// The empirical matrix: the packed lower triangle ([1 .. d(d+1)/2]) of the
// mean products e_k e_l per unit, scaled by d / max(1, nedf).
std::vector<double> varres_products(const VarresArgs& args);

// Writes the heading, the empirical block and, when held, the fitted one.
void varres(const VarresArgs& args);

}  // namespace ostrel
