// The marker effects of a job with a marker file, at the end of its run:
// the genotype solutions of the term that uses the genomic relationship
// matrix become marker effects, their standard errors come from that
// term's block of the inverse coefficient matrix, and the marker-effects
// file and listing are written.
#include <algorithm>

#include "genetics/marker_effects.h"
#include "mme/held_inverse.h"
#include "run/aidrpt.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/markercommon.h"
#include "shared/blocks/workin.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The model term whose column names the matrix (giv(, grm( with the
// matrix's G-inverse number); null when no term uses it.
const RunTerm* marker_term(const std::vector<RunTerm>& terms, int32_t number) {
  for (std::size_t t = 1; t < terms.size(); ++t) {
    const RunTerm& rt = terms[t];
    if (!valid_column(rt.column)) continue;
    const ColumnView col = table_column(rt.column);
    if (col.kind() == column_kind::kIdentity && col.relationship_code() == number) return &rt;
  }
  return nullptr;
}

// gamma of the first parameter of the structure of form class
// -(number + 1); 0 when there is none.
double structure_gamma(const StructureAreas& areas, int32_t number) {
  const int32_t count = std::min(workin.structure_record_count, areas.table.capacity());
  for (int32_t k = 1; k <= count; ++k) {
    const StructureRecord rec = areas.table.record(k);
    if (rec.form_class() != -(number + 1)) continue;
    const int32_t p = rec.first_parameter();
    if (p < 1 || at(p) >= areas.parameters.value.size()) return 0.0;
    return areas.parameters.value[at(p)];
  }
  return 0.0;
}

}  // namespace

void marker_effects_report(const AidrptRun& run, const std::vector<RunTerm>& terms, double sigma2) {
  markercommon_t& mc = markercommon;
  if (run.ws == nullptr || mc.relationship_number <= 0 || mc.status != 0) return;
  const RunTerm* term = marker_term(terms, mc.relationship_number);
  if (term == nullptr) {
    mc.method = -1;
    mc.relationship_number = 0;
    mc.degrees_t = 0;
    return;
  }
  const RunIteration& it = *run.iteration;
  const int64_t n = mc.genotypes, first = term->first_equation;
  if (term->size < n || at(first + n - 1) >= it.solutions.size()) return;
  mc.term_offset = static_cast<int32_t>(first);
  const double gamma = structure_gamma(*run.areas, mc.relationship_number);
  if (gamma == 0.0) return;
  const double genetic_variance = sigma2 * gamma;
  const std::span<const double> ghat(&it.solutions[at(first)], at(n));
  if (mc.method == 0) gblupeffects(*run.ws, ghat);
  // s2 C^gg: the term's block of the inverse coefficient matrix.
  std::vector<double> pev(at(packed_length(n)), 0.0);
  if (mc.pev_switch >= 1 && !it.held_inverse.empty())
    for (int64_t i = 1; i <= n; ++i)
      for (int64_t k = 1; k <= i; ++k) {
        bool held = false;
        pev[at(packed_index(i, k) - 1)] = sigma2 * held_inverse_element(it.held_inverse, first + i - 1, first + k - 1, held);
      }
  gbluppev(*run.ws, pev, genetic_variance);
  gblupreport(*run.ws, std::string(alpha.outname.trimmed()), genetic_variance);
}

}  // namespace ostrel
