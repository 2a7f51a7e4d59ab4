// Scores of the G structures: the trace parts of the first derivatives of
// the residual log-likelihood with respect to the variance parameters of
// the random terms,
//   U_k = 0.5 tr(G^-1 dG_k G^-1 Cz) - 0.5 tr(G^-1 dG_k),
// Cz the term's block of the sparse inverse of the coefficient matrix.
// The iteration step clears the score vector, calls q7vscg and then
// q7vscr (scores_r.h), and adds the quadratic parts itself.
//
// Terms, in equation order (fixed terms included), the first one holding
// equation 1: term i occupies equations offset + 1 .. offset + size(i),
// offset the sum of the sizes before it.  Term codes: 0 no G structure;
// below 0 a continuation of the nearest preceding term with a positive
// code (scored with it); 1..10000 a simple variance component (G = gamma of
// that parameter times I); 10000 k + m the direct product of the k
// structures m .. m + k - 1, the first outermost.
//
// An XFA factor with specific variances exactly 0 (its traits folded into
// the factor equations) must be the first or the last factor of its
// product; the loadings of those traits are scored from the dropped rows
// (scores_g_xfa.h), and the other factors count the XFA levels without
// them.  An XFA factor with zero variances in the middle fails with error
// 3000 + term.
//
// Every vector is 1-based ([0] unused).  Global blocks: none; the Notice
// and Errors go to the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "reml/partial_inverse.h"
#include "reml/score_kernels.h"
#include "shared/span1.h"

namespace ostrel {

struct GScoreArgs {
  ScoreContext context;  // structures, sparse inverse, positions, scores, traces
  int32_t terms = 0;
  Span1<const int32_t> sizes;      // equations of each term
  Span1<const int32_t> submodels;  // 0 or below: every submodel
  int32_t current_submodel = 0;
  Span1<const int32_t> codes;               // term codes
  Span1<double> inverse_diagonal;           // C^-1(e, e) by equation (a dropped XFA trait's is set here)
  Span1<double> reduced;                    // reduced-matrix area, 1..capacity
  Span1<double> w;                          // work area W of the sandwich, 1..length
  std::span<const DroppedElement> dropped;  // rows of the dropped XFA trait equations
};

// The length both work areas (reduced, w) need for the terms' codes: a
// packed triangle of the largest order a term's route keeps.  A factor
// contracted with its inverse (a relationship matrix of n animals) takes
// no part, so the areas grow with the kept factors, not with n^2.
int64_t q7vscg_area_length(const FormedStructures& formed, Span1<const int32_t> codes, int32_t terms);

// Adds the trace parts of the G-structure scores to the score vector.  The
// error word is 0 on entry; on return 0, or 3000 + term (the scored
// structure has no parameter, W is too small, or the sandwich failed),
// 3100 + order of a factor, 3123, 3124 or 3125 (score_kernels.h).  Scores
// of earlier terms stay when a later term fails.
void q7vscg(GScoreArgs& a, int32_t& error);

}  // namespace ostrel
