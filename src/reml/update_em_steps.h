// The steps of q7vemu shared by update_em.cpp (the order of the matrices,
// the single step and the score correction) and update_em_inner.cpp (the
// inner EM and PX-EM iterations on the reduced model).
#pragma once
#include <cstdint>
#include <vector>

#include "reml/update_em.h"
#include "shared/span1.h"

namespace ostrel::em_detail {

// Marks added (less one) to the constraint codes of an updated matrix.
constexpr int32_t kMarkNormal = 61;
constexpr int32_t kMarkFailed = 8;

// One US matrix being updated.
struct EmMatrix {
  int32_t q = 0;               // order
  int32_t np = 0;              // parameters, q(q+1)/2
  int32_t f = 0;               // first parameter
  int32_t n = 0;               // levels of the partner factor
  int32_t first_equation = 0;  // e(t): the term's equations follow it
  bool us_first = true;        // the US factor is the term's first (levels run fastest)
};

// Packed lower triangle, 1-based ([0] unused).
using Packed = std::vector<double>;

// The generalised inverse of a packed matrix of order q (q7vsmige) with
// its pivot counts and log-determinant.
struct Inversion {
  int32_t singular = 0;
  int32_t negative = 0;
  double logdet = 0.0;
  bool regular() const { return singular == 0 && negative == 0; }
};
Inversion invert_packed(Packed& m, int32_t q);

// The matrix's values G (parameters f .. f+np-1) from a vector by parameter.
Packed take_values(Span1<const double> by_parameter, const EmMatrix& u);
// Writes G into a vector by parameter; false (nothing written) when an
// element is not finite.
bool put_values(Span1<double> by_parameter, const EmMatrix& u, const Packed& g);

// The inner iterations of a G term whose partner is an identity; returns
// the mark for the score correction.
int32_t inner_iterations(EmArgs& a, const EmMatrix& u, int32_t mode);

// Score and code bookkeeping after the update of one matrix (mark k).
void adjscr(EmArgs& a, const EmMatrix& u, int32_t mark);

}  // namespace ostrel::em_detail
