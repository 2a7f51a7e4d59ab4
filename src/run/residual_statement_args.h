// The residual set-up's arguments bound to the run's blocks, apart from
// run_states.h: setrcov's header brings the structure table's section
// record, which files that see the iteration's section record of the same
// name cannot include.
#pragma once
#include <cstdint>
#include <span>

#include "shared/blocks/dataline_options.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/workdp.h"
#include "shared/blocks/workin.h"
#include "shared/workspace.h"
#include "varstruct/setrcov.h"

namespace ostrel {

// The arguments of the residual set-up (setrcov) over the run's RESIDUAL
// statement, data records and residual factors; the caller gives the areas
// it builds into: the section records, the structure table, the trait
// covariance, the units total, the parameter vectors and the structure
// builder's state.
inline SetrcovArgs run_setrcov_args(Workspace& x, std::span<int32_t> sections, StructureTable table,
                                    std::span<double> trait_covariance, int64_t& units, ParameterVectors& p,
                                    SetstrState& state) {
  return {sections,
          table,
          ResidualTermList(x, workin.residual_statement_start),
          trait_covariance,
          units,
          p,
          smllcm.rlevel,
          workin.data_record_count,
          reord.record_length,
          workin.residual_dimension_count,
          {dataline.section_field, dataline.row_field, dataline.column_field},
          workdp.residual_variance,
          state};
}

}  // namespace ostrel
