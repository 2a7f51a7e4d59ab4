// The marker effects of a job with a marker file, at the end of its run:
// the genotype solutions of the term that uses the genomic relationship
// matrix become marker effects, their standard errors come from that
// term's block of the inverse coefficient matrix, and the marker-effects
// file and listing are written.
#include "genetics/marker_effects.h"
#include "mme/held_inverse.h"
#include "run/aidata_markers.h"
#include "run/aidrpt.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

}  // namespace

void marker_effects_report(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms, double sigma2) {
  markercommon_t& mc = run.markercommon;
  if (frame.ws == nullptr || mc.relationship_number <= 0 || mc.status != 0) return;
  const MarkerTerm found =
      locate_marker_term(run, *frame.areas, terms, frame.areas->parameters.value, frame.areas->parameters.constraint);
  const RunTerm* term = found.term;
  if (term == nullptr) return;
  const RunIteration& it = *frame.iteration;
  const int64_t n = mc.genotypes, first = term->first_equation;
  if (term->size < n || at(first + n - 1) >= it.solutions.size()) return;
  if (found.gamma == 0.0) return;
  const double genetic_variance = sigma2 * found.gamma;
  const std::span<const double> ghat(&it.solutions[at(first)], at(n));
  if (mc.method == 0) gblupeffects(*frame.ws, run.markercommon, ghat, genetic_variance);
  // s2 C^gg: the term's block of the inverse coefficient matrix.
  std::vector<double> pev(at(packed_length(n)), 0.0);
  if (mc.pev_switch >= 1 && !it.held_inverse.empty())
    for (int64_t i = 1; i <= n; ++i)
      for (int64_t k = 1; k <= i; ++k) {
        bool held = false;
        pev[at(packed_index(i, k) - 1)] =
            sigma2 * held_inverse_element(it.held_inverse, first + i - 1, first + k - 1, held);
      }
  gbluppev(*frame.ws, run.markercommon, pev, genetic_variance);
  gblupreport(*frame.ws, run.markercommon, std::string(run.alpha.outname.trimmed()), genetic_variance);
}

}  // namespace ostrel
