// The scores of an XFA factor whose specific variances include exact
// zeros.  Such a trait is an exact combination of the factors,
// u_z = lambda(z, 1) F1 + ... + lambda(z, k) Fk, and the forming folded its
// equations into the factor equations and dropped them.  The model is then
// the reduced one over the other traits and the factors, whose G is the
// XFA matrix without the zero-variance traits and whose generalised
// inverse is the stored H (its rows of those traits are 0): the scores of
// the specific variances and of the other traits' loadings come out of
// the usual contraction unchanged.  The loadings of a zero-variance trait
// lie in the design instead (the factor columns hold Z_z lambda(z, .)), so
// the trace part of the score of lambda(z, j) is
//   -0.5 tr(C^-1 dC/dlambda(z, j)) = -sum_l n_z(l)' C^-1 e(Fj of level l),
// n_z(l) the coefficient-matrix row of trait z at level l in the reduced
// equations.  The rows of the dropped equations come from the partial
// inverse, which keeps them before it clears them; the forming has already
// put their elements in the dropped traits' columns, through the loadings,
// at the factor columns, so those columns are passed over.
#pragma once
#include <cstdint>

#include "reml/scores_g.h"

namespace ostrel {

// One XFA factor of a product term.
struct XfaScoreTerm {
  int32_t structure = 0;  // the XFA structure
  int32_t mode = 2;       // 1: first in the product (slowest), 2: last (fastest)
  int64_t levels = 1;     // m: the product of the other factors' orders
  int64_t offset = 0;     // equations before the term
};

// The number of specific variances of XFA structure s that are exactly 0
// (0 for any other class).
int32_t xfa_zero_count(const ScoreContext& c, int32_t s);

// Adds the trace parts of the scores of the zero-variance traits'
// loadings, and sets the inverse diagonal of each dropped equation to that
// of the trait's combination of the factors (its prediction error
// variance, sum_jm lambda(z, j) lambda(z, m) C^-1(Fj, Fm)).  Returns 0; 1 with the error word 3015 when a dropped row lies
// outside the layout (not a trait equation of the term).
int32_t xfa_zero_variance_scores(const GScoreArgs& a, const XfaScoreTerm& t, int32_t& error);

}  // namespace ostrel
