// The random-term inverse blocks of the mixed-model equations: for every
// random model term, G^-1 (the inverse of the term's variance matrix) is
// added to the term's block in the linked row store, after the data part.
//
// G is a scaled identity (term code 1..10000: the variance is parameter
// `code`) or a direct product of L = code / 10000 consecutive structures
// from structure code mod 10000, the first varying slowest; its inverse is
// the direct product of the structures' inverses.  A component that is an
// identity or a known matrix (a G-inverse record of the special-matrix
// table) is taken in a cheaper way than the general product; every way
// gives the lower triangle of the same product.
//
// Equations of term t: first_t + 1 .. first_t + size_t, first_t = 1 + the
// sizes of the terms before t (equation 1 is the data column).  A direct
// product also covers the equations of the terms directly after it whose
// codes are negative (terms its structure overlays).
//
// Global blocks: none.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "mme/formed_structures.h"
#include "mme/xfa_fold.h"
#include "mme/data_part.h"
#include "mme/row_store.h"
#include "shared/span1.h"

namespace ostrel {

// The work rows of the blocks (1-based).
struct BlockWork {
  ProductWork product;  // rows of the direct products
  ProductRow row;       // 1..largest term size
  ProductRow other;     // 1..largest term size: rows of the other components
  ProductRow target;    // 1..largest term size: a row being added
};

struct RandomBlocksArgs {
  RowStore* store = nullptr;
  Span1<const int32_t> term_sizes;      // by model term
  Span1<const int32_t> term_submodels;  // by model term: >= 1 a submodel, else every submodel
  int32_t submodel = 0;                 // the current submodel
  Span1<const int32_t> term_codes;      // the term structure codes
  Span1<const double> gamma;            // parameter values
  const FormedStructures* formed = nullptr;
  BlockWork* work = nullptr;
  XfaWork* xfa = nullptr;  // its links are cleared, then hold the traits dropped by this call
  bool trace = false;
  int32_t channel = 6;  // the log channel of the progress lines

  int32_t lagrangian = 0;  // out: set when an XFA term had zero specific variances (cleared by the caller)
  int32_t error = 0;       // out: 0, 6 (store full), 333, 315, or the row reader's code
};

// Adds the G-inverse blocks of all random terms, from the last term to the
// first.  A term of another submodel, a term whose code is 0 or below and a
// scaled identity whose variance is 0 add nothing.
void q7vxxg(RandomBlocksArgs& a);

}  // namespace ostrel
