// The data summary and the model-term table, and the term lists that the
// "!HIGH" list and the design-row order need.
//
// aidsum runs once per run after the data records are stored and the level
// labels sorted.  It finishes the field statistics that the record loop
// gathered, has the data-dependent terms set up (splines, polynomials,
// variates coded as factors, bisquare and covariable-table terms), then
// walks the column table: settles the size of every column, checks declared
// against observed levels, and writes the model-term table to the report
// and the "DataSummary" element to the XML report.  The sizes it leaves in
// the column table are what the design, the equation layout and every
// later report use.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/record_store.h"
#include "language/job_reader.h"
#include "model/setup_terms.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/state/alpha.h"
#include "shared/state/bisqucom.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/markercommon.h"
#include "shared/state/modelline.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/state/workin.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// The run's state that the data summary reads and writes.
struct DataSummaryState {
  // The column table: the final column sizes and code words are written;
  // the transformation program, the trait count and the label codes of the
  // fields are read.
  facode_t& columns;
  // Column names (the last character of each is blanked); the summary's
  // texts quote them.
  alpha_t& names;
  // Reads the model-term list, the record count, the "!BR" level (b_value),
  // the level bounds and the run scalars; the set-up of data-dependent
  // terms and family terms write the covariable directory
  // (design_declaration) and unmatched_record_count; takes workspace areas.
  workin_t& run;
  const reord_t& layout;  // record length and label blocks
  // The field statistics, missing counts (rlevel, per input field) and zero
  // counts left by the record loop; the statistics are finished in place.
  smllcm_t& statistics;
  const modelline_t& model;  // the response list, weights, offset and censoring columns
  // Spline and factor options; design_declaration_count counts the
  // directory entries handed out.
  dataline_t& options;
  const markercommon_t& markers;  // the marker store that snp( and grr( terms need
  bool debug = false;             // trace lines on the run's screen channel
  double& binomial_mean;          // out: the mean of the first response field
  bisqucom_t& bisquare_grid;      // laid out by a bis( term
  JobReader reader;               // the job-line reader
};

// The data summary.  Reads the state above, the run's level-label table
// `labels` (labels of added factor levels go there) and the stored data
// records (`records`, for the data-dependent terms).  A failure stops the
// job; its text (at most 60 characters) says why.
Status aidsum(Workspace& x, int64_t lenx, LevelLabelTable& labels, const RecordStore& records, DataSummaryState& state);

// The part of the summary's state that the set-up of the data-dependent
// terms (setup_data_terms, step 2 of aidsum) reads and writes.
DataTermSetup data_term_setup(DataSummaryState& state);

// Step 1 of aidsum on its own: turns the accumulated {minimum, sum,
// maximum, sum of squares} of record positions 1..fields of `statistics`
// into {minimum, mean, maximum, standard deviation}, with `records` stored
// records.  A position with no present non-zero value gets four zeros.
// With `already_finished` (a run reusing the first run's data) only that
// zeroing is done.
void finish_field_statistics(smllcm_t& statistics, int32_t fields, int64_t records, bool already_finished);

// The record positions of the traits' response values (the response list
// of `model` in the column table), trait 1 first (one per trait: a
// multi-field response gives one per field; a threshold response expanded
// to several traits repeats its first position).
std::vector<int32_t> trait_response_positions(const facode_t& columns, const modelline_t& model);

// The "!HIGH" list as equation numbers: for each (term, count) pair of
// options.high (up to the first pair with term 0), the equations of the
// first `count` levels of that term, found as a model term of
// run.model_term_list itself or as a component of an interaction term.
// Equations number from 2 in model order; each term takes its column size
// of equations.
std::vector<int32_t> sethigh(const dataline_t& options, const workin_t& run, const facode_t& columns);

// order[i] := the rank (1 = smallest) of keys[i] among the n keys; ties
// keep their order.  With ascending keys the order is the identity and no
// sort is made.  keys and order have the same length.
void keynkey(std::span<const int32_t> keys, std::span<int32_t> order);

}  // namespace ostrel
