// Working variates of the random terms: for every random term with a G
// structure, the equation-level working variates (dG/dtheta) G^-1 u of
// each parameter of G (u the term's predicted effects), one value-node row
// per equation, and the term's share of log |G| in the log-likelihood.
//
// Equations and rows: the levels of the random terms occupy consecutive
// equations in term order starting at equation 2 (equation 1 is the data
// column); row e of the node list belongs to equation e and is headed by
// node e.  The caller clears the N head nodes, and the node count starts
// at N.  The solution vector uses the same numbering.
//
// XFA terms (with the Lagrangian flag): the traits whose specific variance
// is exactly 0 are filled through the factor part; their solution entries
// keep the fill after the call.  The relationship solve of such a term
// uses the free nodes of the list (from the node count up to the
// capacity) for its linked rows and fill-in, each node tested for room.
//
// Every vector is 1-based ([0] unused).  Global blocks: none; Errors go to
// the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "mme/formed_structures.h"
#include "reml/value_nodes.h"
#include "reml/wv_residual.h"
#include "varstruct/result_entry.h"
#include "shared/span1.h"

namespace ostrel {

namespace wv_error {
constexpr int32_t kXfaPosition = 3020;  // XFA not at an end, or NRM/GRM second in a product with XFA
}  // namespace wv_error

// The arguments of q7vwvg.
struct RandomTermVariates {
  ValueNodes nodes;                // the random-term working-variate rows
  int64_t count = 0;               // in: N; out: the highest node in use
  int64_t capacity = 0;            // nodes available
  Span1<const int32_t> column_of;  // working-variate column by parameter
  int32_t terms = 0;               // T
  Span1<const int32_t> levels;     // n_t by term
  Span1<const int32_t> submodels;  // by term (0 or below: every submodel)
  int32_t current_submodel = 0;
  Span1<const double> gamma;             // parameter values
  Span1<const int32_t> structure_codes;  // by term
  Span1<double> solutions;               // 1..N (XFA fills stay here)
  int64_t equations = 0;                 // N
  const FormedStructures* formed = nullptr;
  double logdet_sum = 0.0;                  // in/out
  Span1<const int32_t> logdet_multipliers;  // by term (scaled identities)
  ResultEntries parameter_entries;          // by parameter: the first object is dG/dtheta
  WvRowWork row;                            // row buffers for the largest order
  Span1<double> e;                          // work vector 1..N
  Span1<double> f;                          // work vector 1..N
  bool lagrangian = false;                  // bit 0 of the Lagrangian flag
};

// Forms the working variates of every random term and adds the terms'
// log-determinants.  Returns 0, or 1 with the error word set (6 no room in
// the node list, 3020 the XFA position rules, or a product routine's).
int32_t q7vwvg(RandomTermVariates& a, int32_t& error);

// The equation store as q7vwve reads it: node k's column word at
// pairs[2k - 1], its next word at pairs[2k], its value at values[k +
// value_offset]; the node of equation q in the second word of pair q +
// pair_offset (the start table of the factor rows); the position of
// equation c in the second word of its order pair, order[2c].
struct EquationOrderCheck {
  Span1<double> solutions;
  std::span<const double> values;
  std::span<const int32_t> pairs;
  int64_t value_offset = 0;
  int64_t first = 0;  // s: equations s + 1 .. e are visited
  int64_t last = 0;   // e
  int64_t pair_offset = 0;
  std::span<const int32_t> order;
};

// Recomputes the solutions of the Lagrange equations by forward
// substitution and checks their order.  Returns 0, or 1 after the Error
// "Q7VWVE XFA Equation order error.".
int32_t q7vwve(const EquationOrderCheck& a);

}  // namespace ostrel
