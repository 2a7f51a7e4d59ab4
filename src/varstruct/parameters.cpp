/*
 * Ties the workspace's type codes to the parameter owner, then hands out its view.
 */
#include "varstruct/parameters.h"

namespace ostrel {

ParameterVectors run_parameters(Workspace& ws, workin_t& workin, VarianceParameters& parameters) {
  const int32_t limit = workin.parameter_limit;
  ws.ix(workin.type_codes.base() + limit);  // bounds check of the last entry
  // Places count from 1, so a limit of 3 needs four cells, [0] to [3].
  parameters.attach_types(std::span<int32_t>(&ws.ix(workin.type_codes.base()), static_cast<std::size_t>(limit) + 1));
  return parameters.view(&workin.parameter_total, limit);
}

}  // namespace ostrel
