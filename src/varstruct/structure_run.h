// The run state that the structure builders (setrcov, setstr, newstr)
// read and write, handed to them by the caller.  Their failures travel
// back as the Status they return.
#pragma once

#include "shared/state/alpha.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/modelline.h"
#include "shared/state/workin.h"

namespace ostrel {

struct StructureRunState {
  // Read: the trait count, the column count and the columns.  Written:
  // by the residual set-up (setrcov), the sizes of the columns built on
  // the record count (placeholder sizes before the data) and the
  // component sizes of interactions on them, set once the records are
  // counted; by newstr, the model word of an "xfa" column, which becomes
  // the XFA model.
  facode_t& facode;
  // Read: the column names.
  const alpha_t& alpha;
  // Read: the section count and the residual trait count.
  const workin_t& workin;
  // Read: residual_trait (the ASUV mode).  Read and written:
  // variance_scale, the sigma-parameterisation mode, which a residual
  // structure carrying its own variances sets to 2.
  dataline_t& dataline;
  // Read: the distribution of the response.
  const modelline_t& modelline;
};

}  // namespace ostrel
