// Kenward-Roger lambda and denominator df by numerical derivatives: the
// derivative of the fixed-effect variance matrix with respect to each
// variance parameter is the forward difference of the variance blocks of
// the dense solutions from two evaluations of the model, one at the
// fitted parameters and one with the parameter moved by a small step.
//
// Each evaluation gives the variance block C^-1 of the dense equations of
// the full model, up to the scale sigma^2.  The test model of a term
// leaves out a leading run of terms in storage order (the terms after it
// in the model); their equations are omitted from every block by the
// omitting step of the Wald tests, so all test models come from the same
// evaluations.  Then, per term:
//   Phi   = sigma^2 C^-1,
//   D_i   = sigma^2 (C^-1(theta + step_i) - C^-1(theta)) / step_i,
//   D_s   = C^-1 for the residual scale sigma^2 of the relative form,
// and the closing formulas of kenward_roger.h.
//
// Reads no global block; the notices on terms whose formulas break down
// and on evaluations that failed go to the deferred message list.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "report/kenward_roger_terms.h"
#include "shared/span1.h"

namespace ostrel {

// The relative step of the perturbed evaluations: a parameter theta is
// evaluated at theta x 1.0001, a parameter at zero at the step itself.
constexpr double kDdfStepFactor = 1.0001;

// The value a parameter is evaluated at for its derivative.
double ddf_perturbed_value(double value);

// One variance parameter of the numerical route, in the order of the
// weights (the inverse of its information).
struct KrNumericalSlot {
  std::vector<double> block;  // packed order E: the variance block, up to the scale, at
                              // the perturbed value; empty: the parameter does not take
                              // part (held fixed or at a boundary), its derivative is 0
  double step = 0.0;          // perturbed value less the fitted value
  bool scale = false;         // the residual scale of the relative form (not perturbed)
  bool failed = false;        // its evaluation failed
};

struct KrNumericalArgs {
  KrTestArgs terms;                    // tested terms, pattern, nu, details channel; `variance`
                                       // = the unperturbed block up to the scale, `p` unused
  double sigma2 = 1.0;                 // the scale of the blocks
  std::vector<KrNumericalSlot> slots;  // [1..r] ([0] unused)
  Span1<const double> weights;         // packed order r: the asymptotic covariance of the
                                       // parameters (inverse of their information)
};

// lambda and DenDF of the tested terms, incremental (each term in the
// model without the terms after it) or, with a pattern, conditional in
// the maximal conditional incremental model: the term, the terms before
// it and the terms after it up to the first one that its pattern (or the
// pattern of a term tested before it in storage order) leaves out.  With
// a failed evaluation no DenDF is formed: every term gets DenDF 0 (shown
// as not available) with a notice.  The table goes to the details
// channel, followed in the conditional case by the notice on the model.
KrTestResult kenward_roger_numerical(const KrNumericalArgs& a, std::span<const double> f);

}  // namespace ostrel
