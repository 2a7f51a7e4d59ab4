// Set-up of the model terms whose size depends on the stored data: cubic
// smoothing splines spl(, orthogonal and Legendre polynomials pol( and
// leg(, variates coded as factors fac(/dev(, bisquare bases bis( and the
// covariable-table terms mbf( and mdz(.  The data summary runs it before it
// writes the model-term table.
#pragma once
#include <cstdint>

#include "data/record_store.h"
#include "shared/state/alpha.h"
#include "shared/state/bisqucom.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/state/workin.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// True for a column of the table that still waits for its set-up: word 1
// is one of the data-dependent kinds and the column size still holds that
// kind code.
bool awaits_data_setup(const facode_t& columns, int32_t column);

// The run's state that the set-up reads and writes.
struct DataTermSetup {
  // The column table: the set-up terms and the later terms built on them
  // take their sizes and code words; print_control is read.
  facode_t& columns;
  const alpha_t& names;  // column names, for the listings and failure texts
  // Reads record_count, scratch_channel and screen_channel; writes the
  // covariable directory (design_declaration) and
  // unmatched_record_count.
  workin_t& run;
  const reord_t& layout;    // record_length, record_base
  const smllcm_t& summary;  // the per-field statistics of the data summary
  // The spline, polynomial and factor options; design_declaration_count
  // counts the directory entries handed out.
  dataline_t& options;
  bool debug = false;         // trace lines on the run's screen channel
  bisqucom_t& bisquare_grid;  // laid out by a bis( term
};

// Sets up every column that awaits it.  A failure stops the job; its text
// says why.
//
// spl/fac/dev/pol/leg terms get their design points and basis from
// `spline` (data records read back from `stored`), a directory entry (start,
// end of the design points, integer position of the per-record vector) in
// setup.run.design_declaration, size and no fields; mbf terms become
// basis-function terms (word 1 = pol's kind, word 4 = table rows) and mdz
// terms keep their kind, both with their records matched to table rows;
// bis terms have their grid laid out by `bisquare` into
// setup.bisquare_grid.  The per-record vector (entry i for record i) lies
// in the integer view after the table, and the workspace map's free word
// moves past it.  Later interactions, and( terms and terms naming a set-up
// column take its final size.  Listings go to the residual-statistics
// channel.
Status setup_data_terms(Workspace& x, int64_t lenx, const RecordStore& stored, DataTermSetup& setup);

}  // namespace ostrel
