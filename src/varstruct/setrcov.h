// The residual set-up of a RESIDUAL statement: once the data are read, the
// record-count terms get their sizes and each section (one per term of
// the statement) gets its section record, its variance parameter and its
// structure records.  The structure builders read the sigma mode where
// the run keeps it, so it is not an argument here.
//
// Reads from `run` the trait count, the column count and names, the
// section count, the residual trait count, the distribution and the
// sigma and ASUV modes.  Writes the sizes and the code words of the
// columns built on record-count columns (placeholder sizes) in
// run.facode, run.dataline.variance_scale (the sigma-parameterisation mode,
// which the structure builders read and may set to 2), and through setstr
// and newstr the report (channel 7) and the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "shared/status.h"
#include "varstruct/parameters.h"
#include "varstruct/residual_terms.h"
#include "varstruct/setstr.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_run.h"

namespace ostrel {

// The residual factors of the run, by their record positions (the data
// fields of "!SECTION", "!ROWFAC" and "!COLFAC": dataline.section_field,
// row_field and column_field; 0 none).  setstr gives the fields it finds
// in the same terms (the first input field of a factor), so the two can
// be compared.
struct ResidualFactors {
  int32_t& section;
  int32_t& row;
  int32_t& column;
};

struct SetrcovArgs {
  // Section records, three words per section at [3s - 2 .. 3s] ([0]
  // unused): units, variance parameter, first structure record.
  std::span<int32_t> section_records;
  // The structure table: section s builds from record (s - 1) x D + 1 on,
  // D the R dimension count; the count grows to the last record built.
  StructureTable table;
  // The residual term list of the statement (residual_terms.h).
  ResidualTermList terms;
  // The packed trait covariance matrix at [1..t(t+1)/2] ([0] unused).
  std::span<double> trait_covariance;
  // Receives the units of every section (added to what it holds).
  int64_t& total_units;
  // The parameter vectors: one variance per section, then the structures'.
  ParameterVectors& params;
  // RLEVEL, per model term ([0] unused), passed on to setstr.
  std::span<int32_t> rlevel;
  // The number of data records and their length (fields per record).
  int32_t data_record_count;
  int32_t record_length;
  // The R dimension count: records per section once the first is built.
  int32_t& dimension_count;
  ResidualFactors factors;
  // With the sigma parameterisation every section's variance is fixed at
  // this value (workdp.residual_variance, from the response line).
  double residual_variance;
  // The structure builder's state for the run.
  SetstrState& setstr_state;
};

// Builds the residual structure of every section.  Fails when the
// parameter limit or the end of the structure table would be passed, or
// the section records have no room for every section; the failure says
// which ("Maximum number of variance parameters exceeded", "Overflow
// structure table", "Insufficient workspace.") and the sections built so
// far stay.  Terms that do not fit the layout of the first section and
// factors that disagree with those of the run are Errors in the deferred
// message list; the set-up goes on.
Status setrcov(SetrcovArgs& args, const StructureRunState& run);

// The sizes of record-count columns 1 .. column_count of the column table
// `columns` made after the data summary: the
// last column of size -5 that is a coordinate pair, or the last of size -9
// that is units or a structure function of it, takes the number of
// records (a function's argument too); after a coordinate pair every
// column of size -5 takes it too; after a units column, interactions after it whose size is a
// negative multiple of 9 take the product of their components' sizes, a
// component of size -9m counting m x the records, and the structure
// functions of such an interaction that follow it take its size.
void set_record_count_sizes(facode_t& columns, int32_t column_count, int32_t data_record_count);

}  // namespace ostrel
