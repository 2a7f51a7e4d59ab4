// Step 38 of the iteration: the residuals and the working-variate cross-
// products of every residual section in turn.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "reml/wv_data_pass.h"
#include "reml/wv_data_pass_steps.h"
#include "reml/wv_residual.h"
#include "shared/interrupt.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// What a section needs while its values are walked.
struct SectionState {
  const DataPassSection* sec = nullptr;
  int32_t number = 0;
  int64_t first = 0;           // pass values before the section
  bool one = false;            // the one-component route (q7vwv1)
  double factor = 1.0;         // f of the one-component route
  Span1<const double> stored;  // per-value factors of a stored diagonal (from [1])
  int64_t block = 0;           // b: flush after every b values (0: at the end only)
};

int32_t column_of(const DataPassArgs& a, int32_t parameter) {
  if (parameter < 1 || parameter > a.column_of.last()) return 0;
  return a.column_of[parameter];
}

double& residual(DataPassArgs& a, int64_t k, int32_t column) { return a.residuals[(column - 1) * a.residual_rows + k]; }

int64_t design_row(const DataPassArgs& a, int64_t k) { return a.value_index.empty() ? k : a.value_index[k]; }

SectionState section_state(const DataPassArgs& a, int32_t s, int64_t first) {
  SectionState st;
  st.sec = &a.sections[s];
  st.number = s;
  st.first = first;
  const StructureRecord rec = a.formed->record(st.sec->structure);
  st.one = st.sec->component_count == 1 && rec.form_class() <= 0 && rec.first_parameter() < 1;
  if (st.one) {
    const int32_t r = st.sec->residual_parameter;
    if (r > 0 && a.gamma[r] != 0.0) st.factor = 1.0 / a.gamma[r];
    const int32_t e = -rec.form_class();
    if (e > 0 && e <= a.formed->specials.count() && a.formed->specials.entry(e).kind() == 8) {
      const SpecialMatrixEntry entry = a.formed->specials.entry(e);
      st.stored =
          std::span<const double>(a.formed->special_reals).subspan(static_cast<std::size_t>(entry.real_position() - 1));
    }
  } else if (st.sec->component_count > 1 && rec.form_class() == form_class::kIdentity) {
    st.block = data_pass_block_length(st.sec->value_count, rec.dimension());
  }
  return st;
}

// The random-term rows of the design row's equations, times the
// coefficients, into the data-level row `head`.
void add_random_rows(DataPassArgs& a, int64_t head, int64_t row) {
  const ValueNodes& g = a.random_rows;
  int64_t no_cursor = 0;
  for (const DesignEntry& d : a.design->row(row)) {
    if (d.equation > g.size() || g.column(d.equation) == 0) continue;
    for (int64_t k = d.equation; k > 0; k = g.next(k))
      q7vwvs(a.data_rows, a.data_count, no_cursor, head, g.column(k), d.value * g.value(k));
  }
}

// Known values by data value (weights W) make R = W^-1/2 R0 W^-1/2 of a
// structured section, whose parameters' variates dR R^-1 e are then
// W^-1/2 (dR0 R0^-1) W^1/2 e: the block's residuals are weighted before
// the products along R0 and the variates of the section's structure
// parameters are unweighted after them.
double root_of(const DataPassArgs& a, int64_t k) {
  return a.weight_roots.empty() || k > a.weight_roots.last() ? 1.0 : a.weight_roots[k];
}

void unweigh_variates(const DataPassArgs& a, const DataPassSection& sec, int64_t first, int64_t length) {
  std::vector<int32_t> columns;
  for (int32_t s = sec.structure; s < sec.structure + sec.component_count; ++s) {
    const StructureRecord rec = a.formed->record(s);
    for (int32_t q = rec.first_parameter(); q <= rec.last_parameter(); ++q)
      if (q >= 1 && q <= a.column_of.last() && a.column_of[q] > 0) columns.push_back(a.column_of[q]);
  }
  if (columns.empty()) return;
  for (int64_t k = first + 1; k <= first + length; ++k) {
    const double root = root_of(a, k);
    if (root == 1.0) continue;
    const double by = root > 0.0 ? 1.0 / root : 0.0;
    for (int64_t node = k; node > 0; node = a.data_rows.next(node))
      if (std::find(columns.begin(), columns.end(), a.data_rows.column(node)) != columns.end())
        a.data_rows.value(node) *= by;
  }
}

// The R-structure working variates of the block of section values lo + 1
// .. hi (q7vwvr), then their cross-products (q7vwvx).  The identity that
// heads a product of several components is cut to the block's records for
// the duration.
int32_t flush(DataPassArgs& a, const SectionState& st, int64_t lo, int64_t hi, int32_t& status) {
  const DataPassSection& sec = *st.sec;
  const int64_t length = hi - lo;
  StructureRecord head = a.formed->record(sec.structure);
  const int32_t saved = head.dimension();
  if (st.block > 0) {
    int64_t later = 1;
    for (int32_t k = 1; k < sec.component_count; ++k) later *= a.formed->record(sec.structure + k).dimension();
    head.dimension() = static_cast<int32_t>(length / later);
  }
  for (int64_t i = 1; i <= length; ++i) {
    const double e = residual(a, st.first + lo + i, 1);
    a.block[i] = e == a.missing ? e : e * root_of(a, st.first + lo + i);
  }
  const int32_t traits = a.multivariate != nullptr ? std::max(a.multivariate->traits, 1) : 1;
  WvTarget target{a.data_rows, st.first + lo, a.data_count, a.data_capacity};
  ProductVariates pv;
  pv.formed = a.formed;
  pv.target = &target;
  pv.length = length;
  pv.first_structure = sec.structure;
  pv.count = sec.component_count;
  pv.input = a.block;
  pv.gamma = a.gamma;
  pv.parameter_entries = a.parameter_entries;
  pv.column_of = a.column_of;
  pv.mode = a.multivariate != nullptr ? a.mode : 0;
  pv.multivariate = a.multivariate;
  pv.first_record = (st.first + lo) / traits;
  pv.band_record = lo / traits;
  pv.row = a.row_work;
  pv.e = a.e;
  pv.f = a.f;
  int32_t result = q7vwvr(pv, status);
  a.data_count = target.count;
  if (result == 0 && !a.weight_roots.empty()) unweigh_variates(a, sec, st.first + lo, length);
  if (result == 0) {
    SectionPass sp;
    sp.design = a.design;
    sp.value_index = a.value_index;
    sp.first_value = st.first + lo;
    sp.count = length;
    sp.data_rows = a.data_rows;
    sp.node_offset = st.first + lo;
    sp.section_offset = lo;
    sp.section = st.number;
    sp.n = a.n;
    sp.ai = a.ai;
    sp.target = a.target;
    sp.formed = a.formed;
    sp.structure = sec.structure;
    sp.component_count = sec.component_count;
    sp.gamma = a.gamma;
    sp.sigma2 = sec.sigma2;
    sp.multivariate = a.multivariate;
    sp.first_record = pv.first_record;
    sp.band_record = pv.band_record;
    sp.missing = a.missing;
    sp.weight_roots = a.weight_roots;
    sp.v = a.v;
    sp.product = a.product;
    sp.row = a.row;
    sp.block_rows = a.block;
    sp.table = a.table;
    sp.log_channel = a.log_channel;
    result = q7vwvx(sp, status);
  }
  head.dimension() = saved;
  return result;
}

// One value of a section: its residual, then its working variates by the
// section's route.  Returns 0, 1 on failure, or -1 when the value is
// skipped.
int32_t one_value(DataPassArgs& a, const SectionState& st, int64_t i, int32_t& status) {
  const int64_t k = st.first + i;
  const int64_t row = design_row(a, k);
  const double y = a.design->row(row).response();
  if (y == a.missing) {
    for (int32_t c = 1; c <= a.residual_columns; ++c) residual(a, k, c) = a.missing;
    if (a.patterns) return -1;
  }
  if (a.data_capacity < a.data_count + a.n) {
    status = wv_pass_error::kNoRoom;
    return 1;
  }
  double fitted = 0.0;
  for (const DesignEntry& d : a.design->row(row)) fitted += d.value * a.solutions[d.equation];
  const double e = y - fitted;
  residual(a, k, 1) = e;
  // The scale parameter's working variate: y, or y - X b when asked.
  double scale_variate = y;
  if (!a.fixed_solutions.empty() && y != a.missing)
    for (const DesignEntry& d : a.design->row(row))
      if (d.equation <= a.fixed_solutions.last()) scale_variate -= d.value * a.fixed_solutions[d.equation];
  const int32_t r = st.sec->residual_parameter;
  const int32_t scale_column = column_of(a, a.scale_parameter);
  const int32_t r_column = r != a.scale_parameter ? column_of(a, r) : 0;
  const double by_r = r > 0 && a.gamma[r] != 0.0 ? e / a.gamma[r] : 0.0;
  if (st.one) {
    std::fill_n(a.t.begin() + 1, a.n, 0.0);
    if (scale_column > 0) a.t[scale_column] = scale_variate;
    if (r_column > 0) a.t[r_column] += by_r;
    double scale = st.stored.empty() ? st.factor : st.factor * st.stored[i];
    if (!a.weight_roots.empty()) scale *= a.weight_roots[k] * a.weight_roots[k];
    RecordPass rp{a.design, row, a.random_rows, a.n, a.t, a.v, scale, a.ai, a.target, a.log_channel};
    return q7vwv1(rp, status);
  }
  int64_t no_cursor = 0;
  if (scale_column > 0) q7vwvs(a.data_rows, a.data_count, no_cursor, k, scale_column, scale_variate);
  if (r_column > 0) q7vwvs(a.data_rows, a.data_count, no_cursor, k, r_column, by_r);
  add_random_rows(a, k, row);
  return 0;
}

}  // namespace

int32_t run_data_pass(DataPassArgs& a, int32_t& status) {
  int64_t total = 0;
  for (std::size_t s = 1; s < a.sections.size(); ++s) total += a.sections[s].value_count;
  for (int64_t k = 1; k <= total; ++k) a.data_rows.set(k, 0, 0, 0.0);
  a.data_count = total;
  int64_t first = 0;
  for (int32_t s = 1; s < static_cast<int32_t>(a.sections.size()); ++s) {
    const SectionState st = section_state(a, s, first);
    int64_t flushed = 0;
    for (int64_t i = 1; i <= st.sec->value_count; ++i) {
      if ((i & 4095) == 0) check_interrupt();
      if (one_value(a, st, i, status) == 1) return 1;
      if (st.block > 0 && i - flushed == st.block) {
        if (flush(a, st, flushed, i, status) != 0) return 1;
        flushed = i;
        a.data_count = total;
      }
    }
    if (!st.one && !a.skip_last_flush && st.sec->value_count > flushed) {
      if (flush(a, st, flushed, st.sec->value_count, status) != 0) return 1;
      a.data_count = total;
    }
    first += st.sec->value_count;
    if (a.progress_letters && (s <= 9 || s % 10 == 0)) {
      std::fputs("W", stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace ostrel
