#include "varstruct/parameters.h"

#include "shared/blocks/facode.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/workin.h"

namespace ostrel {

ParameterVectors run_parameters(Workspace& ws) {
  const int32_t limit = workin.parameter_limit;
  ws.ix(workin.type_code_start + limit);  // bounds check of the last entry
  ParameterVectors p;
  p.value = std::span<double>(facode.gamma).first(static_cast<std::size_t>(limit) + 1);
  p.constraint = std::span<int32_t>(facode.rgmstr).first(static_cast<std::size_t>(limit) + 1);
  p.type = std::span<int32_t>(&ws.ix(workin.type_code_start), static_cast<std::size_t>(limit) + 1);
  p.equate = equate_groups().first(static_cast<std::size_t>(limit) + 1);
  p.total = &workin.parameter_total;
  p.limit = limit;
  return p;
}

}  // namespace ostrel
