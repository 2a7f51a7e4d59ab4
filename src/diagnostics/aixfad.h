// The variance partition of a random term with an extended
// factor-analytic (XFA) structure (`aixfad`): for every level its total
// variance, the share the common factors explain (also as a character bar
// marking each factor's cumulative share with its number), its specific
// variance and its loadings, then a line of averages.
//
// Global blocks: none.  Channel: the one given (the residual-statistics
// file).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel {

// parameters: the structure's parameters from its first ([0] the first):
// e = d - k specific variances, then the e x k loadings column by column.
// Only the first ten factors are shown and used.
void aixfad(std::span<const double> parameters, int32_t d, int32_t k, int unit, std::string_view name);

}  // namespace ostrel
