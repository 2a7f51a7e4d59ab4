// The steps of the random-term working variates shared by their files:
// the XFA preparation of a direct-product term and its zero-specific-
// variance fill.  Internal to the working-variate routines.
#pragma once
#include <cstdint>
#include <span>

#include "reml/wv_random.h"
#include "shared/span1.h"

namespace ostrel::wv_random_detail {

// One direct-product term: structures first .. first + count - 1, L
// elements at solutions offset + 1 .. offset + L, XFA structure at
// position `xfa` (0-based; the other end at count - 1 - xfa).
struct TermProduct {
  int32_t first = 0;
  int32_t count = 1;
  int64_t length = 0;
  int64_t offset = 0;
  int32_t xfa = -1;

  int32_t x_structure() const { return first + xfa; }
  int32_t other_structure() const { return first + count - 1 - xfa; }
  // The term's solutions u, 1-based over 1..L.
  Span1<double> u_of(const RandomTermVariates& a) const {
    return a.solutions.subspan(static_cast<std::size_t>(offset));
  }
};

// The XFA shape: order n_X = p + k, first parameter f.
struct XfaShape {
  int64_t nx = 0;
  int64_t k = 0;
  int64_t p = 0;
  int64_t f = 0;
  double psi(const RandomTermVariates& a, int64_t i) const { return a.gamma[f + i]; }
  double loading(const RandomTermVariates& a, int64_t i, int64_t l) const { return a.gamma[f + p + i + l * p]; }
};
XfaShape xfa_shape(const RandomTermVariates& a, const TermProduct& t);

// Step 4: the log-determinant correction, the scratch vector and the
// replacement of the zero-specific-variance traits of u through the other
// end.  Returns 0, or 1 with the error word set (3020, 6, the row reader's).
int32_t xfa_prepare(RandomTermVariates& a, const TermProduct& t, int32_t& error);

// Step 5 (q7vwvf): every zero-specific-variance trait of u becomes the
// loadings times the factor entries; mode 1 XFA index slowest, mode 2
// fastest.
void q7vwvf(const RandomTermVariates& a, const TermProduct& t, int32_t mode);

// Step 4d (q7vwvo): copies the zero-specific-variance traits' entries of
// `from` into `to` for the layout (outer, n_X, inner).
void q7vwvo(const RandomTermVariates& a, const XfaShape& x, int64_t outer, int64_t inner, Span1<const double> from,
            Span1<double> to);

// Step 6 (q7vwvq): the zero-specific-variance traits of u replaced by A
// times their parts of the scratch along the other end O, A^-1 being O's
// G-inverse.  Mode 1: XFA first (trait blocks contiguous); mode 2: XFA
// last.  Returns 0, or 1 with error word 6 when the node list has no room
// for the linked rows.
int32_t q7vwvq(RandomTermVariates& a, const TermProduct& t, int32_t mode, Span1<const double> scratch, int32_t& error);

}  // namespace ostrel::wv_random_detail
