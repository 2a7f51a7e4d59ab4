// The residual set-ups that put the records in the order of the residual
// structures: the two-dimensional residual of "!ROW"/"!COL", the sort of
// a RESIDUAL statement's sections, and the coordinates and grid order of
// R structure lines with sort columns.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "run/aidata_rspatial.h"
#include "run/field_causes.h"
#include "run/aidata_structures.h"
#include "varstruct/arars2.h"
#include "varstruct/sortrcov.h"
#include "varstruct/srtseq.h"
#include "varstruct/structure_areas.h"

namespace ostrel {
namespace {

int32_t response_field(RunState& run) {
  return run.workin.trait_field_list.size() > 1 ? run.workin.trait_field_list[1] : 0;
}

// The record map of whole data records: t design rows per record.
std::span<int32_t> record_groups(RunState& run, Workspace& x, int32_t traits) {
  std::span<int32_t> map = run_record_map(x, run.workin);
  const auto needed = static_cast<std::size_t>(run.workin.data_record_count) * static_cast<std::size_t>(traits) + 1;
  return map.size() >= needed ? map.first(needed) : std::span<int32_t>();
}

// The steps that the failures without a text of their own name: the sort
// of the spatial residual, and the grid sort of the R structure lines.
constexpr std::string_view kSpatialSortStep = " Sorting data by !Section !Row and !Column";
constexpr std::string_view kFieldOrderSortStep = "Sorting data into field order";

}  // namespace

RunEnd spatial_residual(RunState& run, Workspace& x, const RecordStore& records, const SectionLabels& labels) {
  run.workch.error_text = " Sorting data by !Section !Row and !Column";
  const int32_t sections = run.workin.section_count;
  StructureTable table = run_structure_table(x, run.workin);
  if (2 * sections > table.capacity() || sections > run.workin.section_record_capacity()) {
    return RunEnd::failure("Overflow structure table");
  }
  std::span<int32_t> index = record_groups(run, x, 1);
  if (index.empty()) {
    return RunEnd::failure("RESIDUAL structure does not match records in data");
  }
  ParameterVectors p = run_parameters(x, run.workin, run.facode.parameters);
  const int64_t n = run.workin.data_record_count;
  std::vector<int32_t> triples(static_cast<std::size_t>(3 * n) + 1, 0), permutation(static_cast<std::size_t>(n) + 1, 0);
  std::vector<double> buffer = records.buffer();
  Arars2Args a{run_section_records(x, run.workin),
               sections,
               table,
               run.dataline.section_field,
               run.dataline.row_field,
               run.dataline.column_field,
               response_field(run),
               run.dataline.idl,
               triples,
               p,
               run.workin.data_record_count,
               records,
               buffer,
               index,
               permutation,
               labels,
               channel::kResidualStats};
  if (Arars2Result built = arars2(a); built.status.failed())
    return fail_with(run, std::move(built.status).or_text(kSpatialSortStep));
  table.count() = 2 * sections;
  run.dataline.step_factor = std::min(run.dataline.step_factor, 0.1);
  return RunEnd::kGoOn;
}

RunEnd sort_residual_sections(RunState& run, Workspace& x, const RecordStore& records, const LevelLabelTable* labels) {
  const int32_t traits = std::max(run.facode.trait_count, 1);
  std::span<int32_t> groups = record_groups(run, x, traits);
  if (groups.empty()) {
    return RunEnd::failure("RESIDUAL structure does not match records in data");
  }
  const int64_t n = run.workin.data_record_count;
  SortrcovRun sort_run;
  sort_run.record_count = run.workin.data_record_count;
  sort_run.observation_count = run.workin.design_record_count;
  sort_run.trait_count = traits;
  sort_run.residual_trait_count = std::max(run.workin.residual_trait_count, 1);
  sort_run.section_field = run.dataline.section_field;
  sort_run.row_field = run.dataline.row_field;
  sort_run.column_field = run.dataline.column_field;
  sort_run.layout_mode = run.workin.residual_dimension_count;
  // "!IDLIM" is read as the data line's "!IDL" word (four letters match).
  sort_run.short_dimension_limit = run.dataline.idl;
  sort_run.section_count = &run.workin.section_count;
  sort_run.labels = labels;
  ParameterVectors p = run_parameters(x, run.workin, run.facode.parameters);
  std::vector<double> keys(static_cast<std::size_t>(4 * n) + 1, 0.0), buffer = records.buffer();
  std::vector<int32_t> order(static_cast<std::size_t>(n) + 1, 0), work(static_cast<std::size_t>(traits * n) + 1, 0);
  SortrcovArgs a{
      sort_run, keys,  groups, run_section_records(x, run.workin), run_structure_table(x, run.workin), p, records,
      buffer,   order, work};
  if (const Status sorted = sortrcov(a); sorted.failed()) return fail_with(run, sorted);
  if (a.grid_fault.section > 0) report_grid_fault(run, a.grid_fault);
  return RunEnd::kGoOn;
}

RunEnd collect_coordinates(RunState& run, Workspace& x, const RecordStore& records, const SectionPoints& section,
                           int32_t side, int32_t coordinate_field, const LevelLabelTable* labels) {
  const auto sides = static_cast<std::size_t>(run.workin.residual_dimension_count);
  std::span<double> coordinates =
      run_sort_area(x, run.workin).subspan(static_cast<std::size_t>(section.first_record) * (sides + 1));
  std::vector<double> buffer = records.buffer();
  int32_t points = 0;
  InspatArgs a{coordinates,
               static_cast<int32_t>(sides),
               side,
               coordinate_field,
               run.dataline.section_field,
               points,
               static_cast<int32_t>(section.first_record),
               static_cast<int32_t>(section.first_record + section.units),
               records,
               buffer,
               labels};
  if (const Status collected = inspat(a); collected.failed()) return fail_with(run, collected);
  return RunEnd::kGoOn;
}

RunEnd sort_section(RunState& run, Workspace& x, const SectionPoints& section, int32_t section_number,
                    int32_t first_structure) {
  const auto sides = static_cast<std::size_t>(run.workin.residual_dimension_count);
  const auto first = static_cast<std::size_t>(section.first_record);
  std::span<double> coordinates = run_sort_area(x, run.workin).subspan(first * (sides + 1));
  std::span<int32_t> entries =
      run_record_map(x, run.workin).subspan(first, static_cast<std::size_t>(section.units) + 1);
  std::vector<int32_t> cells(static_cast<std::size_t>(section.units) + 1, 0);
  int32_t failing = 0;
  const StructureTable table = run_structure_table(x, run.workin);
  SrtseqArgs a{coordinates,
               static_cast<int32_t>(sides),
               static_cast<int32_t>(section.units),
               table,
               first_structure,
               entries,
               cells,
               run.dataline.section_field,
               section_number,
               failing};
  // The report names the data error; the failure closing names the step.
  if (Status sorted = srtseq(a); sorted.failed()) return fail_with(run, std::move(sorted).or_text(kFieldOrderSortStep));
  return RunEnd::kGoOn;
}

}  // namespace ostrel
