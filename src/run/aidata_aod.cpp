/*
 * Sums term sizes in model order to find a term's equations; coefficients zeroed over successive
 * calls gather in aod.saved until a call with k = 0 puts them back.
 */
#include "run/aidata_aod.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

}  // namespace

int32_t aod_refit_count(RunState& run) {
  int64_t count = 1;  // the data column
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t) {
    count += run.smllcm.rlevel[at(t)];
    // With a limit of 6 and sizes 3 and 2, count goes 1, 4, 6 and the result is 1; a limit never
    // reached gives 0.
    if (count >= run.workin.dense_limit) return t - 1;
  }
  return 0;
}

std::string run_aod_terms(RunState& run, DesignRows& design, RunAod& aod, int32_t k) {
  if (k <= 0) {
    for (const auto& [position, value] : aod.saved) design.value(position) = value;
    aod.saved.clear();
    return {};
  }
  if (k > run.workin.model_term_count) return {};
  // Term k holds the equations after those of the terms before it
  // (equation 1 is the data column).
  int64_t first = 2;
  for (int32_t t = 1; t < k; ++t) first += run.smllcm.rlevel[at(t)];
  const int64_t last = first + run.smllcm.rlevel[at(k)] - 1;
  for (int64_t r = 1; r <= design.row_count; ++r)
    for (const DesignEntry e : design.row(r))
      if (e.equation >= first && e.equation <= last && e.value != 0.0) {
        // Entries already 0 are skipped, so repeating a k saves nothing twice and the restore
        // still finds the true coefficients.
        aod.saved.emplace_back(e.position, e.value);
        design.value(e.position) = 0.0;
      }
  const int32_t c = run.workin.model_term_list[at(k)];
  return run.facode.columns.valid(c) ? std::string(run.facode.columns.name(c).trimmed()) : std::string();
}

}  // namespace ostrel
