// Set-up of the model terms whose size depends on the stored data: cubic
// smoothing splines spl(, orthogonal and Legendre polynomials pol( and
// leg(, variates coded as factors fac(/dev(, bisquare bases bis( and the
// covariable-table terms mbf( and mdz(.  The data summary runs it before it
// writes the model-term table.
#pragma once
#include <cstdint>

#include "shared/workspace.h"

namespace ostrel {

// True for a column that still waits for its set-up: word 1 is one of the
// data-dependent kinds and the column size still holds that kind code.
bool awaits_data_setup(int32_t column);

// Sets up every column that awaits it.  Returns 0 to go on, 1 to stop the
// job with the reason in workch.error_text.
//
// For now no basis is formed: the first column that awaits its set-up
// (and is built on a data field or on the trait index) stops the job with
// " Unable to form " and its name, after a report line saying that the
// set-up of data-dependent terms is not available yet.  Columns that need
// no set-up pass untouched.
int32_t setup_data_terms(Workspace& x, int64_t lenx);

}  // namespace ostrel
