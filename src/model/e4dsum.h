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
#include "shared/workspace.h"

namespace ostrel {

// The data summary.  Reads the column table (facode, alpha.fieldname), the
// model-term list, the field statistics, missing counts (smllcm.rlevel,
// per input field) and zero counts left by the record loop, the response
// list and weights (modelline), the "!BR" level (workin.b_value), the
// run's level-label table `labels` (labels of added factor levels go
// there), and writes the final column sizes and code words.  Sets
// workdp.binomial_mean to the mean of the first response field.
// Returns 0 when the job may go on, 1 when it must stop; the reason is
// then in the first 60 characters of workch.error_text.
// The stored data records are read back from `records` (data-driven terms).
int32_t aidsum(Workspace& x, int64_t lenx, LevelLabelTable& labels, const RecordStore& records);

// Step 1 of aidsum on its own: turns the accumulated {minimum, sum,
// maximum, sum of squares} of record positions 1..fields into {minimum,
// mean, maximum, standard deviation}, with `records` stored records.  A
// position with no present non-zero value gets four zeros.  With
// `already_finished` (a run reusing the first run's data) only that zeroing
// is done.
void finish_field_statistics(int32_t fields, int64_t records, bool already_finished);

// The record positions of the traits' response values, trait 1 first (one
// per trait: a multi-field response gives one per field; a threshold
// response expanded to several traits repeats its first position).
std::vector<int32_t> trait_response_positions();

// The "!HIGH" list as equation numbers: for each (term, count) pair of
// dataline.high (up to the first pair with term 0), the equations of the
// first `count` levels of that term, found as a model term itself or as a
// component of an interaction term.  Equations number from 2 in model
// order; each term takes column_size equations.
std::vector<int32_t> sethigh();

// order[i] := the rank (1 = smallest) of keys[i] among the n keys; ties
// keep their order.  With ascending keys the order is the identity and no
// sort is made.  keys and order have the same length.
void keynkey(std::span<const int32_t> keys, std::span<int32_t> order);

}  // namespace ostrel
