// The structure areas of a run in the workspace, as the job driver lays
// them out before the structure lines (the positions are workin words):
//
//   G header records   three integers per G structure header: the first
//                      equation of its term, its number of structure
//                      lines, the number of its first structure record;
//   term structure codes  one integer per model term (0 none; 10000 n + s
//                      for a term heading n structures from record s;
//                      -g for a term overlaid by G structure g);
//   structure table    16 integers per record, room for
//                      workin.structure_capacity() records;
//   section records    three integers per section (residual_terms.h);
//   type codes         one integer per parameter, 1 .. parameter limit;
//   sort area          reals (empty when the records are not sorted): the
//                      coordinates of the records of a sorted residual;
//   record map         integers, one per design record: the design row
//                      that comes k-th in the residual's order;
//   trait covariance   reals: the packed starting covariance of the traits
//                      followed by the sentinel and room for a default
//                      unstructured matrix;
//   scratch            reals for the structure-line reader's check.
//
// These views read the given workin and give 1-based spans ([0] unused);
// the structure table counts its records in workin.structure_record_count.
#pragma once
#include <cstdint>
#include <span>

#include "shared/state/workin.h"
#include "shared/workspace.h"
#include "varstruct/structure_record.h"

namespace ostrel {

// The three words of G structure header g.
class GHeaderRecord {
 public:
  static constexpr int32_t kLength = 3;
  GHeaderRecord(Workspace& ws, int64_t start, int32_t g) : ws_(&ws), first_(start + kLength * (g - 1) + 1) {}

  int32_t& first_equation() const { return ws_->ix(first_); }
  int32_t& line_count() const { return ws_->ix(first_ + 1); }
  int32_t& first_structure() const { return ws_->ix(first_ + 2); }

 private:
  Workspace* ws_;
  int64_t first_;
};

// The run's structure table: workin.structure_capacity() records in
// workin.structure_table, workin.structure_record_count in use.
StructureTable run_structure_table(Workspace& ws, workin_t& workin);
// Section records 1 .. workin.section_record_capacity().
std::span<int32_t> run_section_records(Workspace& ws, const workin_t& workin);
// Term structure codes of model terms 1 .. workin.model_term_count.
std::span<int32_t> run_term_structure_codes(Workspace& ws, const workin_t& workin);
// G structure header g (1 .. workin.g_structure_count).
GHeaderRecord run_g_header(Workspace& ws, const workin_t& workin, int32_t g);
// The starting trait covariance and the structure-line scratch.
std::span<double> run_trait_covariance(Workspace& ws, const workin_t& workin);
std::span<double> run_structure_scratch(Workspace& ws, const workin_t& workin);
// The sort area (workin.sort_area) and the record map.
std::span<double> run_sort_area(Workspace& ws, const workin_t& workin);
std::span<int32_t> run_record_map(Workspace& ws, const workin_t& workin);

}  // namespace ostrel
