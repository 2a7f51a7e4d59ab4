// The regression screen of the dense fixed terms: every sub-model of the
// factors (the fixed terms held in the dense equations, the constant among
// them) between a smallest and a largest size, in an order in which
// consecutive sub-models differ by one factor, each listed with its
// regression and residual degrees of freedom, sums of squares, mean
// square, R-squared and adjusted R-squared (both about zero: the constant
// is a factor like the others).  The best adjusted R-squared so far is
// marked in the report and echoed to the screen.
//
// Global blocks: none.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "shared/span1.h"

namespace ostrel {

constexpr int32_t kScreenMostFactors = 20;
constexpr int32_t kScreenMostLines = 901;

// One factor of the screen: its degrees of freedom (its rows of the
// screen matrix, which follow each other in factor order after row 1) and
// the term code printed for it (its column number).
struct ScreenFactor {
  int32_t df = 0;
  int32_t code = 0;
};

// The screen matrix P (packed, order K + 1, 1-based) of the retained dense
// equations: P(1,1) = T, the total sum of squares about zero; P(1+l, 1) =
// r_l, the right-hand sides; the rest H, the coefficient block.  Formed
// from the dense block V of the fit: V(1,1) = sigma^2, V(r,1) the solution
// of dense equation r - 1 and rows 2..D the inverse coefficient matrix.
// An equation whose diagonal of V is exactly 0 (singular) is not retained;
// H is the inverse of the retained block, r = H b and T = NEDF sigma^2 +
// r'b.  The inverse of the block of P formed by row 1 and the rows of the
// factors S has 1/RSS(S) in its (1,1) place, RSS(S) = T - r_S' H_SS^-1 r_S
// being the residual sum of squares of the regression on S alone.
struct ScreenMatrix {
  std::vector<double> p;   // packed, 1-based
  int32_t retained = 0;    // K
  std::vector<bool> kept;  // by dense equation 1..D-1 (1-based)
};
ScreenMatrix screen_matrix(Span1<const double> dense, int32_t dense_rows, int32_t nedf);

// The sub-models of the screen as bit codes (bit i - 1: factor i
// included): the reflected Gray code from the code of factors 1..smallest
// to that of factor nf alone, keeping the codes of smallest..largest
// factors.
std::vector<uint32_t> screen_sequence(int32_t nf, int32_t smallest, int32_t largest);

// The figures of one sub-model.
struct ScreenFit {
  bool singular = false;
  int32_t regression_df = 0, residual_df = 0;
  double rss = 0.0, regression_ss = 0.0, r2 = 0.0;
  bool per_df = false;  // the mean square and adjusted R^2 exist (residual df > 0)
  double mean_square = 0.0, adjusted_r2 = 0.0;
};
ScreenFit screen_fit(Span1<const double> p, std::span<const ScreenFactor> factors, uint32_t code, int32_t nedf);

struct ScreenArgs {
  std::span<const double> screen;         // P
  std::span<const ScreenFactor> factors;  // in factor order (0-based)
  int32_t nedf = 0;
  int32_t scr = 1, smx = 0;  // "!SCR", "!SMX" (0: absent)
  int report_channel = 7;
  int screen_channel = 6;
};

// Outcomes of aiscreen.
namespace screen_outcome {
constexpr int32_t kDone = 1;
constexpr int32_t kFirstInversion = 2;
constexpr int32_t kEnter = 3;
constexpr int32_t kLeave = 4;
}  // namespace screen_outcome

// Lists the sub-models; returns the outcome.
int32_t aiscreen(const ScreenArgs& a);

// The whole screen: the marginality warning when some but not all dense
// terms are interactions, the limit on the number of factors, the listing
// and its failure message.  `interactions` counts the dense terms that
// take no input field; `dense_terms` counts the dense terms.
void aiscrn(const ScreenArgs& a, int32_t dense_terms, int32_t interactions);

}  // namespace ostrel
