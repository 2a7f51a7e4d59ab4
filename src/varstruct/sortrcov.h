// The data records in the order of the residual sections: sorted by
// section, row and column, with the dimensions of the sections' R
// structures fitted to what the data hold.
//
// Global blocks written: the deferred message list (Notes, Notices,
// Warnings and Errors) and the report (channel 7).
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "data/labels.h"
#include "data/record_store.h"
#include "shared/status.h"
#include "shared/workspace.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The run words the sort reads (section_count it may lower).
struct SortrcovRun {
  int32_t record_count = 0;       // N
  int64_t observation_count = 0;  // the observations of the analysis
  int32_t trait_count = 1;        // t
  int32_t residual_trait_count = 1;
  int32_t section_field = 0;  // data fields of the codes; 0 when not given
  int32_t row_field = 0;
  int32_t column_field = 0;
  int32_t short_dimension_limit = 0;  // "!IDLIM"; 0 counts as 1
  int32_t layout_mode = 1;            // R structures per section: 1 a line, 2 rows by columns, 3
  int32_t* section_count = nullptr;   // S
  // The level labels: integer-coded row and column factors are ordered by
  // the integers of the data, not by the order their levels were first met.
  const LevelLabelTable* labels = nullptr;
};

// What a rejected rows-by-columns section lacks or repeats, by the row
// and column values of the data (the integers of an integer-coded field,
// the level numbers of a labelled one).
struct GridFault {
  int32_t section = 0;  // the section at fault; 0 when none was found
  int32_t records = 0;  // its records
  int32_t rows = 0;     // the distinct row and column values among them
  int32_t columns = 0;
  int32_t missing = 0;  // cells of rows x columns without a record
  int32_t doubled = 0;  // cells with more than one record
  double row = 0.0;     // the first such cell (a missing one first)
  double column = 0.0;
};

// The cells of the rows x columns grid spanned by the row and column
// values of `plots` that no plot or more than one plot takes (section
// left 0).
GridFault find_grid_fault(const std::vector<std::pair<double, double>>& plots);

struct SortrcovArgs {
  SortrcovRun run;
  // Four doubles per record, 1-based: record k at [4k - 3 .. 4k]
  // (section, row and column codes, then the composite key).
  std::span<double> keys;
  // t integers per record, 1-based: record k's group at [(k - 1)t + 1 ..
  // kt]; permuted group by group into sorted order.
  std::span<int32_t> record_map;
  // Section records (residual_terms.h): the units become the section's
  // observation count; a dropped section's variance is marked missing.
  std::span<int32_t> section_records;
  // Section s owns records (s - 1)L + 1 .. sL, L the layout mode; for
  // mode 2 the rows structure first, then the columns structure.
  StructureTable table;
  ParameterVectors& params;
  const RecordStore& records;
  std::span<double> record_buffer;  // field f at [f - 1], as the record store delivers a record
  // Receives, at [k], the data-order number of the record that comes k-th
  // (k itself when the layout is rejected and the records keep their order).
  std::span<int32_t> order;
  // Work of t x N + 1 integers.
  std::span<int32_t> work;
  // Written when a rows-by-columns layout is rejected: the plot that it
  // lacks or repeats.
  GridFault grid_fault{};
};

// Fails when a record cannot be read or a row or column code is below 1
// (the Error names the field and the failure holds its text; nothing is
// reordered; a work area too small gives "Insufficient workspace.").  A
// layout that does not fit the data is reported through the deferred
// message list and leaves the records as they are; the call succeeds.
Status sortrcov(SortrcovArgs& args);

}  // namespace ostrel
