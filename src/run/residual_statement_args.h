// The residual set-up's arguments bound to the run state, apart from
// run_states.h: setrcov's header brings the structure table's section
// record, which files that see the iteration's section record of the same
// name cannot include.
#pragma once
#include <cstdint>
#include <span>

#include "run/run_state.h"
#include "shared/workspace.h"
#include "varstruct/setrcov.h"

namespace ostrel {

// The arguments of the residual set-up (setrcov) over the run's RESIDUAL
// statement, data records and residual factors; the caller gives the areas
// it builds into: the section records, the structure table, the trait
// covariance, the units total, the parameter vectors and the structure
// builder's state.
inline SetrcovArgs run_setrcov_args(RunState& run, Workspace& x, std::span<int32_t> sections, StructureTable table,
                                    std::span<double> trait_covariance, int64_t& units, ParameterVectors& p,
                                    SetstrState& state) {
  return {sections,
          table,
          ResidualTermList(x, run.workin.residual_statement.first()),
          trait_covariance,
          units,
          p,
          run.smllcm.rlevel,
          run.workin.data_record_count,
          run.reord.record_length,
          run.workin.residual_dimension_count,
          {run.dataline.section_field, run.dataline.row_field, run.dataline.column_field},
          run.workdp.residual_variance,
          state};
}

}  // namespace ostrel
