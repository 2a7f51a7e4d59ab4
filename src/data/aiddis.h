// The data-structure summary file (".oss", asked for with "!SUM"): the
// levels of every factor and how the records spread over them, histograms
// and correlations of the variates.
#pragma once

#include "shared/workspace.h"

namespace ostrel {

// Writes the summary of the stored data records.  For now the file is not
// written: a notice on the report says so, and nothing else changes.
void aiddis(Workspace& x);

}  // namespace ostrel
