/*
 * Ties the marker model to the iterations. run_marker_matrix has gblupgiv form the matrix, and
 * run_marker_effects hands one term's slice of the solutions to gblupeffects with a variance. That
 * term and its variance ratio come from locate_marker_term. The state shared through
 * run.markercommon decides whether either step does anything.
 */
#include "run/aidata_markers.h"

#include <algorithm>
#include <string>

#include "genetics/gblupgiv.h"
#include "genetics/marker_effects.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Constraint codes below this one leave a variance free (a, P, Z, U).
constexpr int32_t kFirstFixedConstraint = 4;

// The result points into `terms`, so it holds only while that vector is alive and unchanged.
const RunTerm* term_of_matrix(RunState& run, const std::vector<RunTerm>& terms, int32_t number) {
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const RunTerm& rt = terms[t];
    if (!run.facode.columns.valid(rt.column)) continue;
    const ColumnView col = table_column(run.facode, rt.column);
    if (col.kind() == column_kind::kIdentity && col.relationship_code() == number) return &rt;
  }
  return nullptr;
}

}  // namespace

MarkerTerm locate_marker_term(RunState& run, const StructureAreas& areas, const std::vector<RunTerm>& terms,
                              std::span<const double> gamma, std::span<const int32_t> constraint) {
  markercommon_t& mc = run.markercommon;
  MarkerTerm found;
  found.term = term_of_matrix(run, terms, mc.relationship_number);
  if (found.term == nullptr) {
    // These values make both run functions below return at once from then on.
    mc.method = -1;
    mc.relationship_number = 0;
    mc.degrees_t = 0;
    return found;
  }
  mc.term_offset = static_cast<int32_t>(found.term->first_equation);
  const int32_t count = std::min(run.workin.structure_record_count, areas.table.capacity());
  for (int32_t k = 1; k <= count; ++k) {
    const StructureRecord rec = areas.table.record(k);
    // Matrix 1 is matched by form class -2, matrix 2 by -3.
    if (rec.form_class() != -(mc.relationship_number + 1)) continue;
    const int32_t p = rec.first_parameter();
    // Gamma stays 0 here, which run_marker_effects takes as nothing to do.
    if (p < 1 || at(p) >= gamma.size()) return found;
    found.gamma = gamma[at(p)];
    // A stored k is at least 1, so later calls skip this block; a zero gamma leaves it open for
    // another try.
    if (mc.term_structure == 0 && found.gamma != 0.0) {
      if (mc.weight_formula == 0 && at(p) < constraint.size() && constraint[at(p)] < kFirstFixedConstraint)
        mc.degrees_t = 0;
      mc.term_structure = k;
    }
    return found;
  }
  return found;
}

int32_t run_marker_matrix(RunState& run, Workspace& ws, int64_t lenx, const AiworkState& s) {
  const markercommon_t& mc = run.markercommon;
  // Needs method 3 or above, whereas the effects run for any positive method.
  if (mc.relationship_number <= 0 || mc.method < 3 || mc.status != 0) return 0;
  GblupgivArgs g;
  g.lenx = lenx;
  g.iteration = s.iteration;
  g.job_base = std::string(run.alpha.outname.trimmed());
  return gblupgiv(ws, run.markercommon, g);
}

void run_marker_effects(RunState& run, Workspace& ws, const StructureAreas& areas, std::span<const double> solutions,
                        const AiworkState& s) {
  const markercommon_t& mc = run.markercommon;
  if (mc.relationship_number <= 0 || mc.method <= 0 || mc.status != 0) return;
  const std::vector<RunTerm> terms = run_terms(run, areas.term_codes);
  const MarkerTerm found = locate_marker_term(run, areas, terms, s.parameters.value, s.parameters.constraint);
  if (found.term == nullptr || found.gamma == 0.0) return;
  const int64_t n = mc.genotypes, first = found.term->first_equation;
  // With first 11 and n 5, solutions 11 to 15 must exist.
  if (found.term->size < n || at(first + n - 1) >= solutions.size()) return;
  gblupeffects(ws, run.markercommon, solutions.subspan(at(first), at(n)), s.last.sigma2 * found.gamma);
}

}  // namespace ostrel
