// The denominator-df pass of one iteration: the copy of the data part of
// the equations into the saved data matrix (q7vkac), and the forming of
// the derivative matrices from it once the equations are absorbed.
//
// Reads and writes no global block.
#pragma once
#include <cstdint>
#include <span>

#include "mme/formed_structures.h"
#include "mme/row_store.h"
#include "reml/ddf_derivatives.h"
#include "reml/iteration.h"
#include "varstruct/constraint_area.h"
#include "shared/span1.h"

namespace ostrel {

// Copies the equations as formed so far (the dense block, then every
// sparse row's elements as the store links them) into the packed saved
// data matrix, whose order is at least the number of equations.
void q7vkac(const RowStore& store, Span1<double> saved);

// What the pass reads of the iteration besides the model.
struct DdfPassInputs {
  Span1<const double> gamma;                   // parameter values
  Span1<const int32_t> constraint;             // constraint codes
  Span1<const int32_t> live_position;          // by parameter: its place in the AI order (0: none)
  const FormedStructures* formed = nullptr;    // this iteration's structures
  Span1<const ResultEntry> parameter_entries;  // by parameter: dG/dtheta first
  bool generalized = false;                    // a generalized response (working weights)
  int64_t skipped = 0;                         // data values the forming left out
  Span1<const double> weight_roots;            // by data value: roots of the known weights (empty: none)
  ParameterTies ties;                          // equality ties (empty: none)
  std::span<double> vcm_area;                  // the VCM line's constraint model area (empty: none; read only)
};

// The dense route covers models with every term of the dense block fixed
// and random terms that are scaled identities or direct products of
// correlation, DIAG, US, FA, XFA and known structures with identities
// (terms of another submodel with empty equations are passed over;
// parameters tied equal or modelled by the VCM line are followed), and a
// residual of
// one of two kinds: one trait and one section whose structure has no
// parameters of its own (the identity, or the inverse known weights); or,
// when the saved data matrix carries the values' rows (a residual with
// parameters, several sections or several traits), sections that are
// direct products of such structures (missing trait values left out).
// A generalized response enters by its working model: the residual is
// the identity weighted by the working weights, the dispersion a
// parameter only when it is estimated (one residual without values' rows).
// Known matrices of any order the saved data matrix allows enter through
// their inverses.  Scaled identities alone take
// the variance-component scale; otherwise the parameters are those of
// the AI matrix that are neither fixed nor held, with the residual scale
// of the relative form, whose derivative is V less the others' parts.
// Returns false, with `out.status` left at 2, for any other model.
// sigma2 is the residual variance that the iteration profiles (1 when
// the residual parameter carries it).
bool ddf_pass(std::span<const double> saved, const IterationModel& model, const DdfPassInputs& in, double sigma2,
              DdfDerivatives& out);

}  // namespace ostrel
