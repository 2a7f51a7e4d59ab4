// Set-up of the model terms whose size depends on the stored data: cubic
// smoothing splines spl(, orthogonal and Legendre polynomials pol( and
// leg(, variates coded as factors fac(/dev(, bisquare bases bis( and the
// covariable-table terms mbf( and mdz(.  The data summary runs it before it
// writes the model-term table.
#pragma once
#include <cstdint>

#include "data/record_store.h"
#include "shared/workspace.h"

namespace ostrel {

// True for a column that still waits for its set-up: word 1 is one of the
// data-dependent kinds and the column size still holds that kind code.
bool awaits_data_setup(int32_t column);

// Sets up every column that awaits it.  Returns 0 to go on, 1 to stop the
// job with the reason in workch.error_text.
//
// spl/fac/dev/pol/leg terms get their design points and basis from
// `spline` (data records read back from `stored`), a directory entry (start, end of the design points, integer
// position of the per-record vector) in workin.design_declaration, size
// and no fields; mbf terms become basis-function terms (word 1 = pol's
// kind, word 4 = table rows) and mdz terms keep their kind, both with
// their records matched to table rows; bis terms have their grid laid
// out by `bisquare`.  The per-record vector (entry i for record i) lies
// in the integer view after the table and workin.next_free_word moves
// past it.  Later interactions, and( terms and terms naming a set-up
// column take its final size.  Listings go to the residual-statistics
// channel.
int32_t setup_data_terms(Workspace& x, int64_t lenx, const RecordStore& stored);

}  // namespace ostrel
