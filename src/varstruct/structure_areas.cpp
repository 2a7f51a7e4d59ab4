/*
 * Turns the area positions held in workin into views of the workspace, so that writes through a
 * view change the workspace itself. An area's base is the slot just before its first entry, which
 * lets the spans start there and be indexed from 1. The last entry is checked before a view is
 * built.
 */
#include "varstruct/structure_areas.h"

namespace ostrel {
namespace {

std::span<int32_t> integer_span(Workspace& ws, int64_t start, int64_t entries) {
  ws.ix(start + entries);  // bounds check of the last entry
  // The extra element is slot 0, so an area of no entries gives a span of size 1, not an empty
  // one.
  return std::span<int32_t>(&ws.ix(start), static_cast<std::size_t>(entries) + 1);
}

std::span<double> real_span(Workspace& ws, int64_t start, int64_t entries) {
  ws.x(start + entries);
  return std::span<double>(&ws.x(start), static_cast<std::size_t>(entries) + 1);
}

}  // namespace

StructureTable run_structure_table(Workspace& ws, workin_t& workin) {
  const int64_t words = static_cast<int64_t>(StructureRecord::kLength) * workin.structure_capacity();
  std::span<int32_t> all = integer_span(ws, workin.structure_table.base(), words);
  // The table finds record 1 at the start of its words, so slot 0 is dropped. The count is bound
  // by reference and follows later changes in workin.
  return StructureTable(all.subspan(1), workin.structure_record_count);
}

std::span<int32_t> run_section_records(Workspace& ws, const workin_t& workin) {
  return integer_span(ws, workin.section_records.base(), 3 * static_cast<int64_t>(workin.section_record_capacity()));
}

std::span<int32_t> run_term_structure_codes(Workspace& ws, const workin_t& workin) {
  return integer_span(ws, workin.term_structure_codes.base(), workin.model_term_count);
}

GHeaderRecord run_g_header(Workspace& ws, const workin_t& workin, int32_t g) {
  // Checks the header's last word: header 2 takes base + 4 to base + 6.
  ws.ix(workin.g_headers.base() + GHeaderRecord::kLength * static_cast<int64_t>(g));
  return GHeaderRecord(ws, workin.g_headers.base(), g);
}

std::span<double> run_trait_covariance(Workspace& ws, const workin_t& workin) {
  return real_span(ws, workin.trait_covariance.base(), workin.trait_covariance.words());
}

std::span<double> run_structure_scratch(Workspace& ws, const workin_t& workin) {
  return real_span(ws, workin.structure_scratch.base(), workin.structure_scratch.words());
}

std::span<double> run_sort_area(Workspace& ws, const workin_t& workin) {
  return real_span(ws, workin.sort_area.base(), workin.sort_area.words());
}

std::span<int32_t> run_record_map(Workspace& ws, const workin_t& workin) {
  return integer_span(ws, workin.record_map.base(), workin.design_record_count);
}

}  // namespace ostrel
