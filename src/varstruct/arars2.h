// The two-dimensional residual of a field trial built from the data: per
// section the direct product of a rows structure and a columns structure
// (AR1 with correlation 0.1 where the side is longer than the "!IDL"
// threshold, the identity otherwise), with the records put in section,
// row, column order.  prarar describes one section in the report.
//
// Writes the report (channel 7) and the residual-statistics channel when
// it is open.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/record_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/status.h"
#include "shared/workspace.h"
#include "varstruct/parameters.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The level labels of the section factor.  Without a table the sections
// are written by number.  With one, `start` is the factor's label start
// (its label-block entry): within the table's capacity the labels are
// texts, section s in slot start + s; beyond it they are integer codes,
// section s at code position start + s.  A sorted section factor numbers
// its sections by sorted rank: section s is the level met met_order[s - 1]-th
// in the data.
struct SectionLabels {
  const LevelLabelTable* table = nullptr;
  int64_t start = 0;
  std::vector<int32_t> met_order{};  // empty: sections in the order met

  // The label slot (or code position) of section s.
  int64_t slot(int32_t s) const {
    const bool sorted = s >= 1 && static_cast<std::size_t>(s) <= met_order.size();
    return start + (sorted ? met_order[static_cast<std::size_t>(s - 1)] : s);
  }
};

struct Arars2Args {
  // Section records (residual_terms.h), 1-based, three words per section.
  std::span<int32_t> section_records;
  int32_t section_count = 0;
  // Records 2s - 1 (rows) and 2s (columns) of section s are (re)built;
  // the count grows to 2 x section_count.
  StructureTable table;
  // Data fields of the factors (field f at record_buffer[f - 1]); a
  // section field of 0 puts every record in section 1.
  int32_t section_field = 0;
  int32_t row_field = 0;
  int32_t column_field = 0;
  int32_t response_field = 0;
  // A side longer than this gets AR1 (values below 1 count as 1).
  int32_t idl_threshold = 1;
  // Receives (row, column, section) of record k at [3k - 2 .. 3k] ([0] unused).
  std::span<int32_t> triples;
  // One variance per section, then one correlation per AR1 side.
  ParameterVectors& params;
  // Data records 1 .. record_count, fetched from the record store into the
  // buffer.
  int32_t record_count = 0;
  const RecordStore& records;
  std::span<double> record_buffer;
  // The record index list, 1-based: entry k becomes the entry of the
  // record that comes k-th in section, row, column order.
  std::span<int32_t> record_index;
  // Work of record_count + 1 integers: the record that comes k-th at [k].
  std::span<int32_t> permutation;
  SectionLabels labels;
  // The structure lines of every section go here when it is open.
  int residual_stats_unit = channel::kResidualStats;
};

// The outcome of the set-up.
struct [[nodiscard]] Arars2Result {
  //   0  done;
  //   1  a section without records, a section value above the section
  //      count, a row or column code below 1, the parameter limit or the
  //      end of the structure table would be passed, or a record cannot
  //      be read;
  //   n  the number of grid points that are missing or held by two
  //      records.
  int32_t code = 0;
  // Fails exactly when the code is not 0, with the reason of the last
  // fault found (the report lists them all).
  Status status;
};

// Builds the structures of every section and puts the records in order.
// The structures and the record order change only on success.
Arars2Result arars2(Arars2Args& args);

// One report line: " Section", the grid dimensions, the two structures by
// their form-class names with their first parameter values (1.0 unless a
// structure has exactly one parameter) and the section variance.  The
// columns structure is the record after `first_record`.
std::string prarar_line(const StructureTable& table, int32_t first_record, int32_t section, int32_t variance_parameter,
                        std::span<const double> values);
void prarar(const StructureTable& table, int32_t first_record, int32_t section, int32_t variance_parameter,
            std::span<const double> values);

}  // namespace ostrel
