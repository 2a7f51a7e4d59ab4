// The residual set-ups that put the records in the order of the residual
// structures: the two-dimensional residual of "!ROW"/"!COL", the sort of
// a RESIDUAL statement's sections, and the coordinates and grid order of
// R structure lines with sort columns.
#include <algorithm>
#include <vector>

#include "run/aidata_rspatial.h"
#include "run/aidata_structures.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workin.h"
#include "varstruct/arars2.h"
#include "varstruct/sortrcov.h"
#include "varstruct/srtseq.h"
#include "varstruct/structure_areas.h"

namespace ostrel {
namespace {

int32_t response_field() { return workin.trait_field_list.size() > 1 ? workin.trait_field_list[1] : 0; }

// The record map of whole data records: t design rows per record.
std::span<int32_t> record_groups(Workspace& x, int32_t traits) {
  std::span<int32_t> map = run_record_map(x, workin);
  const auto needed = static_cast<std::size_t>(workin.data_record_count) * static_cast<std::size_t>(traits) + 1;
  return map.size() >= needed ? map.first(needed) : std::span<int32_t>();
}

}  // namespace

RunEnd spatial_residual(Workspace& x, const RecordStore& records, const SectionLabels& labels) {
  workch.error_text = " Sorting data by !Section !Row and !Column";
  const int32_t sections = workin.section_count;
  StructureTable table = run_structure_table(x, workin);
  if (2 * sections > table.capacity() || sections > workin.section_record_capacity) {
    workch.error_text = "Overflow structure table";
    return RunEnd::kFailure;
  }
  std::span<int32_t> index = record_groups(x, 1);
  if (index.empty()) {
    workch.error_text = "RESIDUAL structure does not match records in data";
    return RunEnd::kFailure;
  }
  ParameterVectors p = run_parameters(x, workin, facode.parameters);
  const int64_t n = workin.data_record_count;
  std::vector<int32_t> triples(static_cast<std::size_t>(3 * n) + 1, 0), permutation(static_cast<std::size_t>(n) + 1, 0);
  std::vector<double> buffer = records.buffer();
  Arars2Args a{run_section_records(x, workin),
               sections,
               table,
               dataline.section_field,
               dataline.row_field,
               dataline.column_field,
               response_field(),
               dataline.idl,
               triples,
               p,
               workin.data_record_count,
               records,
               buffer,
               index,
               permutation,
               labels,
               channel::kResidualStats};
  if (arars2(a, workch.error_text) != 0) return RunEnd::kFailure;
  table.count() = 2 * sections;
  dataline.step_factor = std::min(dataline.step_factor, 0.1);
  return RunEnd::kGoOn;
}

RunEnd sort_residual_sections(Workspace& x, const RecordStore& records, const LevelLabelTable* labels) {
  const int32_t traits = std::max(facode.trait_count, 1);
  std::span<int32_t> groups = record_groups(x, traits);
  if (groups.empty()) {
    workch.error_text = "RESIDUAL structure does not match records in data";
    return RunEnd::kFailure;
  }
  const int64_t n = workin.data_record_count;
  SortrcovRun run;
  run.record_count = workin.data_record_count;
  run.observation_count = workin.design_record_count;
  run.trait_count = traits;
  run.residual_trait_count = std::max(workin.residual_trait_count, 1);
  run.section_field = dataline.section_field;
  run.row_field = dataline.row_field;
  run.column_field = dataline.column_field;
  run.layout_mode = workin.residual_dimension_count;
  // "!IDLIM" is read as the data line's "!IDL" word (four letters match).
  run.short_dimension_limit = dataline.idl;
  run.section_count = &workin.section_count;
  run.labels = labels;
  ParameterVectors p = run_parameters(x, workin, facode.parameters);
  std::vector<double> keys(static_cast<std::size_t>(4 * n) + 1, 0.0), buffer = records.buffer();
  std::vector<int32_t> order(static_cast<std::size_t>(n) + 1, 0), work(static_cast<std::size_t>(traits * n) + 1, 0);
  SortrcovArgs a{run,    keys,  groups, run_section_records(x, workin), run_structure_table(x, workin), p, records,
                 buffer, order, work};
  return sortrcov(a, workch.error_text) == 0 ? RunEnd::kGoOn : RunEnd::kFailure;
}

RunEnd collect_coordinates(Workspace& x, const RecordStore& records, const SectionPoints& section, int32_t side,
                           int32_t coordinate_field, const LevelLabelTable* labels) {
  const auto sides = static_cast<std::size_t>(workin.residual_dimension_count);
  std::span<double> coordinates =
      run_sort_area(x, workin).subspan(static_cast<std::size_t>(section.first_record) * (sides + 1));
  std::vector<double> buffer = records.buffer();
  int32_t points = 0;
  InspatArgs a{coordinates,
               static_cast<int32_t>(sides),
               side,
               coordinate_field,
               dataline.section_field,
               points,
               static_cast<int32_t>(section.first_record),
               static_cast<int32_t>(section.first_record + section.units),
               records,
               buffer,
               labels};
  return inspat(a, workch.error_text) == 0 ? RunEnd::kGoOn : RunEnd::kFailure;
}

RunEnd sort_section(Workspace& x, const SectionPoints& section, int32_t section_number, int32_t first_structure) {
  const auto sides = static_cast<std::size_t>(workin.residual_dimension_count);
  const auto first = static_cast<std::size_t>(section.first_record);
  std::span<double> coordinates = run_sort_area(x, workin).subspan(first * (sides + 1));
  std::span<int32_t> entries = run_record_map(x, workin).subspan(first, static_cast<std::size_t>(section.units) + 1);
  std::vector<int32_t> cells(static_cast<std::size_t>(section.units) + 1, 0);
  int32_t failing = 0;
  const StructureTable table = run_structure_table(x, workin);
  SrtseqArgs a{coordinates,
               static_cast<int32_t>(sides),
               static_cast<int32_t>(section.units),
               table,
               first_structure,
               entries,
               cells,
               dataline.section_field,
               section_number,
               failing};
  return srtseq(a) == 0 ? RunEnd::kGoOn : RunEnd::kFailure;
}

}  // namespace ostrel
