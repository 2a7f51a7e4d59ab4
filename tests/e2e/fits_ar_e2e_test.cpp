// REML fits with autoregressive residuals: Orthodont with AR(1) errors
// over the ages within each child, and a generated field trial with an
// ar1(row).ar1(col) residual, without and with an independent plot error
// (units), its plots in row-column order and shuffled.  The correlations
// and the ratio of units are read from the restart file (.rsv, 8
// significant digits), S2 from the last iteration line (5 significant
// digits), the REML log-likelihood from the XML report; the program's
// log-likelihood omits -(nu/2) ln(2 pi), nu = n - rank(X), and is
// compared with the reference's figure without that constant.
//
// Reference figures:
//  - Orthodont: R 4.2, nlme,
//      d <- read.csv("orthodont.csv")
//      fit <- gls(distance ~ age + Sex, d, correlation = corAR1(form = ~ 1 | Subject),
//                 method = "REML", control = glsControl(tolerance = 1e-12, msTol = 1e-12))
//    gives phi 0.625867139783, sigma^2 5.29688124005 and logLik
//    -222.724147549406, i.e. -126.235601562915 after adding (105/2) ln(2 pi);
//    a dense calculation of the profiled REML log-likelihood at those
//    values in R gives the same figure to 1e-12.
//  - Field trial (examples/field_ar, data from its make_data.py): the dense
//    REML maximisation tests/e2e/refs/field_ar_reml.py (Nelder-Mead, then
//    Newton steps on central differences) prints
//      plain  pr 0.345770146 pc 0.3240773344 s2 4.920586806 LogL -144.4326482343
//      nugget pr 0.4092591942 pc 0.3941840112 g 0.1386641649 s2 4.402989285
//             LogL -144.3467329334
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"

namespace ostrel::e2e {
namespace {

using ArFitCase = FitReference;

std::vector<ArFitCase> ar_fit_cases() {
  return {
      {"orthodont", "orthodont_ar1", {{5, 0.625867139783}}, 5.29688124005, -126.235601562915},
      {"field_ar", "field_ar", {{4, 0.345770146}, {5, 0.3240773344}}, 4.920586806, -144.4326482343},
      // Parameter 3 is the units ratio g, 4 the section's scale (1).
      {"field_ar",
       "field_ar_units",
       {{3, 0.1386641649}, {5, 0.4092591942}, {6, 0.3941840112}},
       4.402989285,
       -144.3467329334},
      // The same trial with its plots in random order, the residual given
      // by a statement and by structure lines: the row-column sort puts the
      // plots back (by the integers of the row and column fields, not by
      // the order their levels were first met), so the fit is the one above.
      {"field_ar", "field_ar_shuffled", {{4, 0.345770146}, {5, 0.3240773344}}, 4.920586806, -144.4326482343},
      {"field_ar", "field_ar_lines_shuffled", {{4, 0.345770146}, {5, 0.3240773344}}, 4.920586806, -144.4326482343},
  };
}

class ArFitsE2E : public ::testing::TestWithParam<ArFitCase> {};

TEST_P(ArFitsE2E, ParametersAndLogLikelihoodMatchTheReference) {
  const ArFitCase& c = GetParam();
  // The units ratio of field_ar_units still moves by about 1e-4 per
  // iteration when the log-likelihood has converged; after the extra
  // iterations it lies within 3e-5 of the maximum, the other parameters
  // within 1e-5.
  expect_fit_matches(c, [&c](int p) { return c.job == "field_ar_units" && p == 3 ? 3e-5 : 1e-5; });
}

INSTANTIATE_TEST_SUITE_P(Autoregressive, ArFitsE2E, ::testing::ValuesIn(ar_fit_cases()),
                         [](const auto& info) { return info.param.job; });

}  // namespace
}  // namespace ostrel::e2e
