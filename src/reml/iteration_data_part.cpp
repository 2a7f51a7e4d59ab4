// The data part kept from one call to the next: when X'R^-1 X can change
// between calls only by the scalar that multiplies every element of R^-1,
// the store as the first forming left it is copied, and later calls put
// the copy back (times the ratio of the new factor to the old one) instead
// of walking every record again.  The random-term inverses are then added
// as after a forming.
#include <bit>
#include <cmath>
#include <new>

#include "mme/ssp_rows.h"
#include "reml/iteration_steps.h"
#include "shared/fio/write.h"
#include "shared/span1.h"

namespace ostrel::iteration_detail {

namespace io = iteration_option;

bool data_part_fixed_across_calls(Step& s) {
  // Only where R^-1 is one scalar times a diagonal that the data fix: a
  // single univariate section of one component whose R is an identity or
  // a stored variance vector.  Several sections scale differently; a
  // structured residual, a multivariate one (patterns) or several
  // components change with their parameters.
  //
  // Not when the data themselves change between calls: the working
  // weights and variates of a generalized response, a quadrature block
  // (the integrated grouping factor), imputation stages (they rewrite the
  // responses), or the "!YSS" value (it sits in the same element but does
  // not scale).  An XFA term with zero specific variances rewrites and
  // drops rows of the formed store; kept out as well.  The denominator-df
  // matrix takes rows of the forming itself, so that call forms.
  //
  // What this cannot see (a "!CALC" program that rewrites responses or
  // weights between calls) changes the fingerprint that every restore
  // checks, so such a call forms afresh.
  if (s.kept.data_part_route != DataPartRoute::kKeepWhenFixed) return false;
  IterationModel& m = s.a.model;
  if (m.section_count() != 1 || m.components != 1 || s.a.results.pattern_count != 0) return false;
  if (m.reweighted || s.opt(io::kQuadratureBlock) > 0 || s.opt(io::kImputation) > 0) return false;
  if (s.a.scalars->yss != 0.0 || !s.ddf.empty()) return false;
  StructureTable table = m.structures();
  for (int32_t k = 1; k <= table.count(); ++k)
    if (table.record(k).form_class() == form_class::kXfa) return false;
  return data_part_diagonal_record(*s.p.formed, m.section(1).structure, m.components) >= 0;
}

namespace {

class Fingerprint {
 public:
  void add(uint64_t x) {
    h_ ^= x;
    h_ *= 0x100000001b3ULL;
    h_ ^= h_ >> 29;
  }
  void add(double v) { add(std::bit_cast<uint64_t>(v)); }
  void add(int64_t v) { add(static_cast<uint64_t>(v)); }
  void add(int32_t v) { add(static_cast<uint64_t>(static_cast<uint32_t>(v))); }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

// The stored variances of a stored-vector residual (empty: an identity).
std::span<const double> stored_variances(const DataPartArgs& d, int32_t record) {
  if (record <= 0) return {};
  const SpecialMatrixEntry e = d.formed->specials.entry(record);
  const int64_t first = e.real_position() + (e.kind() > 10 ? e.order() : 0);
  return std::span<const double>(d.formed->special_reals).subspan(static_cast<std::size_t>(first - 1));
}

}  // namespace

uint64_t data_part_fingerprint(const DataPartArgs& d) {
  Fingerprint f;
  const RowStore& st = *d.store;
  f.add(st.neq);
  f.add(st.ndense);
  f.add(d.first_value);
  f.add(d.value_count);
  f.add(d.structure);
  const int32_t record = data_part_diagonal_record(*d.formed, d.structure, d.component_count);
  f.add(record);
  const Span1<const double> stored = stored_variances(d, record);
  for (int64_t i = 1; i <= d.value_count; ++i) {
    const int64_t v = d.first_value + i;
    DesignRow row = d.design->row(v);
    f.add(row.response());
    for (const DesignEntry& e : row) {
      f.add(e.equation);
      f.add(e.value);
    }
    if (!stored.empty()) f.add(stored[i]);
    if (!d.weight_roots.empty()) f.add(d.weight_roots[v]);
  }
  for (std::size_t e = 1; e < d.marks.size(); ++e) f.add(d.marks[e]);
  return f.value();
}

bool restore_data_part(Step& s, DataPartArgs& d, uint64_t fingerprint) {
  const KeptDataPart* k = s.kept.data_part.get();
  RowStore& st = s.p.store;
  if (k == nullptr || k->fingerprint != fingerprint || k->neq != st.neq || k->ndense != st.ndense) return false;
  // A store too small for the copy forms, and fails there as it always has.
  if (k->lx > forming_node_limit(st) || k->lx > st.maxlx / 3) return false;
  const double base = data_part_base_weight(d);
  if (!std::isfinite(base) || base == 0.0) return false;
  const double ratio = base / k->base_weight;
  const int64_t nt = st.nt;
  const Span1 values(k->values);
  const Span1 pairs(k->pairs);
  if (ratio == 1.0) {
    for (int64_t p = 1; p <= nt; ++p) st.val[p] = values[p];
    for (int64_t n = 1; n <= k->lx; ++n) st.value(n) = values[nt + n];
  } else {
    for (int64_t p = 1; p <= nt; ++p) st.val[p] = values[p] * ratio;
    for (int64_t n = 1; n <= k->lx; ++n) st.value(n) = values[nt + n] * ratio;
  }
  for (int64_t n = 1; n <= k->lx; ++n) {
    st.column(n) = pairs[2 * n - 1];
    st.next(n) = pairs[2 * n];
  }
  st.lx = k->lx;
  data_part_logdet(d);
  d.skipped += k->skipped;
  ++s.kept.data_part_restored;
  if (d.trace)
    fio::write(d.channel, "(A,I6,I10,2G14.6,I8)", " XDWX", d.structure, d.value_count, d.sigma2, d.logdet_sum,
               d.formed->record(d.structure).dimension());
  return true;
}

void keep_data_part(Step& s, const DataPartArgs& d, uint64_t fingerprint) {
  s.kept.data_part.reset();
  const RowStore& st = *d.store;
  const double base = data_part_base_weight(d);
  if (!std::isfinite(base) || base == 0.0) return;
  const int64_t words = st.nt + 2 * st.lx;
  const int64_t limit = s.kept.data_part_word_limit >= 0 ? s.kept.data_part_word_limit : s.ws().lenx();
  if (words > limit) return;
  try {
    auto k = std::make_shared<KeptDataPart>();
    k->fingerprint = fingerprint;
    k->neq = st.neq;
    k->ndense = st.ndense;
    k->lx = st.lx;
    k->base_weight = base;
    k->skipped = d.skipped;
    k->values.assign(static_cast<std::size_t>(st.nt + st.lx) + 1, 0.0);
    k->pairs.assign(static_cast<std::size_t>(2 * st.lx) + 1, 0);
    const Span1 values(k->values);
    const Span1 pairs(k->pairs);
    for (int64_t p = 1; p <= st.nt; ++p) values[p] = st.val[p];
    for (int64_t n = 1; n <= st.lx; ++n) {
      values[st.nt + n] = st.value(n);
      pairs[2 * n - 1] = st.column(n);
      pairs[2 * n] = st.next(n);
    }
    s.kept.data_part = std::move(k);
  } catch (const std::bad_alloc&) {
    // No room for the copy: every call forms, as without it.
  }
}

}  // namespace ostrel::iteration_detail
