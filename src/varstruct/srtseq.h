// The points of one spatial section: inspat fills the section's
// coordinate table from the data records, srtseq maps each point to its
// grid cell and puts the section's record map in cell order.
//
// Coordinate table: one row of L + 1 doubles per point, 1-based: point
// i's coordinate on side j at [(i - 1)(L + 1) + j], its record's section
// code at [i (L + 1)] ([0] unused).
//
// Global blocks written: the report (channel 7).
#pragma once
#include <cstdint>
#include <span>

#include "data/labels.h"
#include "data/record_store.h"
#include "shared/status.h"
#include "shared/workspace.h"
#include "varstruct/structure_record.h"

namespace ostrel {

struct InspatArgs {
  std::span<double> coordinates;
  int32_t sides = 1;  // L
  int32_t side = 1;   // j: the column filled
  // f: the side structure's coordinate field; 0 puts 1.0 in column j.
  int32_t coordinate_field = 0;
  int32_t section_field = 0;  // its value goes to column L + 1 (0: left as it is)
  // Rows point_count + 1 .. are filled, from records first + 1 .. last;
  // point_count then counts them too.
  int32_t& point_count;
  int32_t first_record = 0;
  int32_t last_record = 0;
  const RecordStore& records;
  std::span<double> record_buffer;  // field f at [f - 1], as the record store delivers a record
  // The level labels: an integer-coded factor's coordinate is the integer
  // of the data, not the order its level was first met.
  const LevelLabelTable* labels = nullptr;
};

// Fails when a record cannot be read or the table has no room (the
// failure says which); the count then is unchanged.
Status inspat(InspatArgs& args);

struct SrtseqArgs {
  std::span<const double> coordinates;
  int32_t sides = 1;        // L
  int32_t point_count = 0;  // n
  // The section's L structures are records first_record .. first_record
  // + L - 1; their dimensions are the orders o_1 .. o_L of the grid.
  const StructureTable& table;
  int32_t first_record = 1;
  // Per point, 1-based: its record-map entry (permuted with the points)
  // and its grid cell (in position order after a successful sort).
  std::span<int32_t> map_entries;
  std::span<int32_t> cells;
  int32_t section_field = 0;
  int32_t section = 1;
  int32_t& failing_record;  // the position where the sort stopped
};

// Fails on a data error: a missing coordinate, a section code that is
// neither 0 nor the section, a cell outside 1 .. n, or two points in one
// cell.  The report says which; the failure has no text of its own (the
// caller names the step).  A side whose coordinates do not span its order
// is a Warning in the report; the mapping goes on.
Status srtseq(SrtseqArgs& args);

}  // namespace ostrel
