// The denominator-df pass of one iteration: the copy of the data part of
// the equations into the saved data matrix (q7vkac), and the forming of
// the derivative matrices from it once the equations are absorbed.
//
// Reads and writes no global block.
#pragma once
#include <cstdint>
#include <span>

#include "mme/row_store.h"
#include "reml/ddf_derivatives.h"
#include "reml/iteration.h"

namespace ostrel {

// Copies the equations as formed so far (the dense block, then every
// sparse row's elements as the store links them) into the packed saved
// data matrix, whose order is at least the number of equations.
void q7vkac(const RowStore& store, std::span<double> saved);

// The dense route covers a model whose random terms are each a variance
// times an identity (term codes 1..10000 with a positive gamma), every
// term of the dense block fixed, one unweighted residual section with an
// identity structure and one trait; `weighted` marks known variances,
// weights or a generalized response (the residual is then not sigma^2 I).  Returns false, with `out.status`
// left at 2, for any other model.  sigma2 is the residual variance that
// the iteration profiles (1 when the residual parameter carries it).
bool ddf_pass(std::span<const double> saved, const IterationModel& model, std::span<const double> gamma,
              double sigma2, bool weighted, DdfDerivatives& out);

}  // namespace ostrel
