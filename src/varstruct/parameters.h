// The variance parameters of a run: four parallel vectors indexed by
// parameter number 1 .. limit ([0] unused), and the number defined so far.
//
//  value       `gamma`: the parameter value; kMissing means "not set";
//  constraint  `rgmstr`: the constraint code (structure_tables.h);
//  type        `tgamma`: the type code, 0 while not set;
//  equate      the equate group: 0 not equated; parameters sharing a
//              positive group are equated.
//
// The run's vectors are facode.gamma, facode.rgmstr, the type-code area
// of the workspace and the equate groups of smllcm; tests give their own.
#pragma once
#include <cstdint>
#include <span>

#include "shared/workspace.h"

namespace ostrel {

struct ParameterVectors {
  std::span<double> value;
  std::span<int32_t> constraint;
  std::span<int32_t> type;
  std::span<int32_t> equate;
  int32_t* total = nullptr;  // the parameter total (grows as structures are made)
  int32_t limit = 0;         // parameters 1 .. limit may be written

  // Room for `count` more parameters after the total.
  bool room_for(int64_t count) const { return *total + count <= limit; }
};

// The run's vectors: the type codes from workin.type_code_start (the
// integer position of entry 0) in the workspace.
ParameterVectors run_parameters(Workspace& ws);

}  // namespace ostrel
