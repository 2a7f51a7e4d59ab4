#include "run/aidata_outliers.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "diagnostics/outlier_factor.h"
#include "diagnostics/outlier_statistics.h"
#include "mme/data_part.h"
#include "run/aidata_leverages.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Rows of a direct-product term's G-inverse: the product of its component
// structures' inverse objects, as the equations were formed with them.
class ProductRows {
 public:
  explicit ProductRows(const FormedStructures& formed, std::span<const int32_t> term_codes = {})
      : formed_(formed), codes_(term_codes) {}

  bool row(int32_t term, int64_t level, GinverseRow& out) {
    const int32_t code = codes_[at(term)];
    return product_row(code % 10000, code / 10000, 1.0, {}, 0, level, out);
  }

  // Row `level` of the direct product of structures first .. first +
  // count - 1, divided by `divisor`, with the weights of q7vxxr.
  bool product_row(int32_t first, int32_t count, double divisor, std::span<const double> weight_roots,
                   int64_t weight_offset, int64_t level, GinverseRow& out) {
    if (count < 1 || first < 1 || first + count - 1 > formed_.table.capacity()) return false;
    int64_t order = 1, largest = 1, orders = 0;
    std::vector<FormedObject> objects(at(count) + 1);
    for (int32_t k = 1; k <= count; ++k) {
      const int32_t d = formed_.record(first + k - 1).dimension();
      if (d < 1) return false;
      order *= d;
      largest = std::max<int64_t>(largest, d);
      orders += d;
      objects[at(k)] = formed_.entry(first + k - 1).second;
    }
    if (level < 1 || level > order) return false;
    size(largest, order, orders);
    ProductWork work{component_values_, component_columns_, scratch_columns_, scratch_values_, pointers_};
    ProductRow r{columns_, values_, 0};
    const ProductSpec spec{first, objects, {}};
    int32_t error = 0;
    if (q7vxxr(formed_, spec, level - 1, divisor, weight_roots, weight_offset, work, r, error) != 0) return false;
    for (int32_t k = 1; k <= r.count; ++k) {
      out.columns.push_back(r.columns[at(k)]);
      out.values.push_back(r.values[at(k)]);
    }
    return true;
  }

 private:
  void size(int64_t largest, int64_t order, int64_t orders) {
    if (component_values_.size() < at(largest) + 1) {
      component_values_.assign(at(largest) + 1, 0.0);
      component_columns_.assign(at(largest) + 1, 0);
    }
    if (scratch_values_.size() < at(order) + 1) {
      scratch_values_.assign(at(order) + 1, 0.0);
      scratch_columns_.assign(at(order) + 1, 0);
      values_.assign(at(order) + 1, 0.0);
      columns_.assign(at(order) + 1, 0);
    }
    if (pointers_.size() < at(orders) + 1) pointers_.assign(at(orders) + 1, 0);
  }

  const FormedStructures& formed_;
  std::span<const int32_t> codes_;
  std::vector<double> component_values_, scratch_values_, values_;
  std::vector<int32_t> component_columns_, scratch_columns_, pointers_, columns_;
};

// The term tables of the call, its parameters, and the rows of its
// direct-product terms' G-inverses.
EffectOutlierArgs term_args(const IterationArgs& a, const IterationPass& p, std::optional<ProductRows>& rows) {
  EffectOutlierArgs e;
  e.term_codes = a.model.term_codes;
  e.term_sizes = a.model.term_sizes;
  e.gamma = a.parameters.gamma;
  if (p.formed.has_value()) {
    rows.emplace(*p.formed, a.model.term_codes);
    e.product_row = [&rows](int32_t term, int64_t level, GinverseRow& row) { return rows->row(term, level, row); };
  }
  return e;
}

// What the factor hook left for the end of the call.
struct FactorOutliers {
  bool formed = false;  // the statistics came from the factor (empty when switched off)
  // Residuals not diagonal: by data value [1..], R^-1(v, v) - x'C^-1 x on
  // the equations' scale (empty: not formed).
  std::vector<double> residual_variances;
  // By section [1..]: the record blocks of a multivariate section (none:
  // the section's rows are a direct product).
  std::vector<std::optional<RecordBlocks>> blocks;
};

// From the factor, when some G-inverse row pairs equations the factor does
// not couple (their inverse elements are not held).  The scale of the
// equations is known only after the factor is gone; every statistic but
// the effects themselves is proportional to 1/s, so they are formed at
// s = 1 and divided at the end of the call.
void factor_statistics(RunState& run, const IterationArgs& a, const IterationPass& p, const AbsorbArgs& ab,
                       Workspace& ws, RunIteration& r, AiworkState& s, FactorOutliers& kept) {
  kept.formed = false;
  const int64_t n = a.model.neq;
  if (ab.store == nullptr || ab.store->neq != n) return;
  std::optional<ProductRows> rows;
  FactorOutlierArgs f;
  f.effects = term_args(a, p, rows);
  f.effects.scale = 1.0;
  f.effects.solutions = ab.solutions;
  f.factor = {ab.store, ab.table, ab.pivots};
  if (outlier_factor_count(f.effects, f.factor) == 0) return;
  r.effect_outliers.assign(at(3 * n) + 1, 0.0);
  f.effects.result = r.effect_outliers;
  // 16-byte nodes within the program's workspace.
  f.pool_capacity = ws.lenx() / 2;
  f.screen_channel = run.workin.screen_channel;
  int32_t word = s.settings.out;
  if (!q7vgiua(f, word)) {
    r.effect_outliers.clear();
    return;
  }
  kept.formed = true;
  if (word == 1) {
    s.settings.out = 1;
    r.effect_outliers.clear();
  }
}

void effect_statistics(const IterationArgs& a, const IterationPass& p, RunIteration& r, double scale,
                       const FactorOutliers& kept) {
  const int64_t n = a.model.neq;
  if (kept.formed) {
    if (r.effect_outliers.size() != at(3 * n) + 1) return;
    for (int64_t e = 1; e <= n && at(e) < r.solutions.size(); ++e) r.effect_outliers[at(e)] = r.solutions[at(e)];
    for (int64_t k = n + 1; k <= 3 * n; ++k) r.effect_outliers[at(k)] /= scale;
    return;
  }
  r.effect_outliers.assign(at(3 * n) + 1, 0.0);
  std::optional<ProductRows> rows;
  EffectOutlierArgs e = term_args(a, p, rows);
  e.scale = scale;
  e.inverse = &r.held_inverse;
  e.solutions = r.solutions;
  e.result = r.effect_outliers;
  if (!q7vgiud(e)) r.effect_outliers.clear();
}

// True when every structure of every residual section is an identity, so
// that R^-1 is diagonal (the records' weights on its diagonal).
bool diagonal_residual(RunState& run, const IterationArgs& a, const IterationPass& p) {
  if (!p.formed.has_value()) return false;
  const int32_t per_section = std::max(run.workin.residual_dimension_count, 1);
  for (int32_t k = 1; k <= a.model.section_count(); ++k) {
    const int32_t first = a.model.section(k).structure;
    if (first < 1) continue;
    for (int32_t d = 0; d < per_section; ++d) {
      if (first + d > p.formed->table.capacity()) return false;
      if (p.formed->record(first + d).form_class() != 0) return false;
    }
  }
  return true;
}

// Rows of a residual section's R^-1 as the equations were formed with it:
// the product of its structures over the section's variance parameter,
// with the known weights.
std::function<bool(int64_t, GinverseRow&)> section_rows(const IterationArgs& a, const IterationPass& p,
                                                        ProductRows& rows, int32_t section, int64_t first_value) {
  const IterationSection& sec = a.model.section(section);
  const double divisor = sec.variance_parameter > 0 ? a.parameters.gamma[at(sec.variance_parameter)] : 1.0;
  const int32_t count = std::max(a.model.components, 1);
  std::span<const double> roots = p.known_roots;
  return [&rows, &sec, divisor, count, roots, first_value](int64_t i, GinverseRow& row) {
    return rows.product_row(sec.structure, count, divisor, roots, first_value, i, row);
  };
}

// True when the forming took the sections as records of several traits,
// each record's R^-1 block the inverse of its present traits' matrix.
bool multivariate_sections(const IterationArgs& a) { return a.model.traits >= 2 && a.results.pattern_count > 0; }

// The record blocks of multivariate section k as the forming made them:
// the multivariate row routine over the section's records, each record's
// block times the section's scale.  False when a row cannot be formed.
bool multivariate_blocks(Workspace& ws, const IterationArgs& a, const IterationPass& p, int32_t k, int64_t first_value,
                         RecordBlocks& out) {
  const IterationSection& sec = a.model.section(k);
  const int32_t t = a.model.traits;
  if (p.kept == nullptr || sec.values % t != 0 || first_value % t != 0) return false;
  const std::span<const int32_t> patterns = record_pattern_numbers(ws, *p.kept, a.model.nval / t);
  if (patterns.empty()) return false;
  const double sigma2 = sec.variance_parameter > 0 ? a.parameters.gamma[at(sec.variance_parameter)] : 1.0;
  MultivariateScale scale;
  if (!multivariate_scale(*p.formed, sec.structure, a.parameters.gamma, sigma2, scale)) return false;
  const int64_t records = sec.values / t;
  std::vector<int32_t> columns(at(t) + 1, 0), pointers(at(t) + 1, 0);
  const MultivariateRows mv{&*p.formed, sec.structure, t, p.kept->patterns, patterns, p.known_roots, columns, pointers};
  out.traits = t;
  out.rows.assign(at(t) + 1, {});
  for (int32_t b = 1; b <= t; ++b) {
    out.rows[at(b)].assign(at(records * t) + 1, 0.0);
    int32_t error = 0;
    if (q7vxxm(mv, b, first_value / t, records, 0, out.rows[at(b)], error) != 0) return false;
  }
  out.factors.assign(at(records) + 1, 0.0);
  for (int64_t r = 1; r <= records; ++r) out.factors[at(r)] = scale.of(r - 1);
  return true;
}

// Row source of section k's R^-1: its record blocks, or the product of its
// structures.
std::function<bool(int64_t, GinverseRow&)> section_rinv(const IterationArgs& a, const IterationPass& p,
                                                        ProductRows& rows, const FactorOutliers& kept, int32_t k,
                                                        int64_t first_value) {
  if (at(k) < kept.blocks.size() && kept.blocks[at(k)].has_value()) {
    const RecordBlocks* blocks = &*kept.blocks[at(k)];
    return [blocks](int64_t i, GinverseRow& row) { return blocks->row(i, row); };
  }
  return section_rows(a, p, rows, k, first_value);
}

// Residuals that are not diagonal: the variances through the factor, at
// the equations' scale (the end of the call divides).
void factor_residuals(RunState& run, Workspace& ws, const IterationArgs& a, const IterationPass& p,
                      const AbsorbArgs& ab, DesignRows& design, FactorOutliers& kept) {
  kept.residual_variances.clear();
  kept.blocks.clear();
  if (!p.formed.has_value() || diagonal_residual(run, a, p)) return;
  kept.blocks.resize(at(a.model.section_count()) + 1);
  std::vector<double> variances(at(design.row_count) + 1, 0.0);
  ProductRows rows(*p.formed);
  int64_t first = 0;
  for (int32_t k = 1; k <= a.model.section_count(); first += a.model.section(k).values, ++k) {
    if (a.model.section(k).structure < 1) return;
    if (multivariate_sections(a)) {
      RecordBlocks blocks;
      if (!multivariate_blocks(ws, a, p, k, first, blocks)) return;
      kept.blocks[at(k)] = std::move(blocks);
    }
    ResidualFactorArgs f;
    f.factor = {ab.store, ab.table, ab.pivots};
    f.rows = &design;
    f.first_value = first;
    f.value_count = a.model.section(k).values;
    f.rinv_row = section_rinv(a, p, rows, kept, k, first);
    f.missing = kMissing;
    f.variances = variances;
    if (!residual_factor_variances(f)) return;
  }
  kept.residual_variances = std::move(variances);
}

// The statistics of residuals that are not diagonal from the variances the
// factor gave and R^-1 e of each section.
void general_residual_statistics(const IterationArgs& a, const IterationPass& p, DesignRows& design, RunIteration& r,
                                 double scale, const FactorOutliers& kept) {
  const int64_t rows = design.row_count;
  if (kept.residual_variances.size() != at(rows) + 1 || r.residuals.size() < at(rows) + 1) return;
  std::vector<double> rinv(at(rows) + 1, 0.0);
  ProductRows product(*p.formed);
  int64_t first = 0;
  for (int32_t k = 1; k <= a.model.section_count(); first += a.model.section(k).values, ++k)
    if (!section_rinv_residuals(design, first, a.model.section(k).values, section_rinv(a, p, product, kept, k, first),
                                r.residuals, kMissing, rinv))
      return;
  r.residual_outliers.assign(at(3 * rows) + 1, 0.0);
  for (int64_t v = 1; v <= rows; ++v) {
    if (design.row(v).response() == kMissing || r.residuals[at(v)] == kMissing) continue;
    r.residual_outliers[at(v)] = r.residuals[at(v)];
    r.residual_outliers[at(rows + v)] = rinv[at(v)] / scale;
    r.residual_outliers[at(2 * rows + v)] = kept.residual_variances[at(v)] / scale;
  }
}

// R^-1 of the equations is each row's weight over its residual variance
// on their scale; the true R^-1 is that over the inverse's scale t.
std::vector<double> true_rinv_diagonal(RunState& run, const IterationArgs& a, const IterationPass& p,
                                       DesignRows& design, const RunIteration& r, double scale) {
  const int64_t rows = design.row_count;
  const std::vector<double> variance = row_residual_variances(run, r, &p.formed->table, a.parameters.gamma, rows);
  std::vector<double> diagonal(at(rows) + 1, 0.0);
  for (int64_t v = 1; v <= rows; ++v)
    diagonal[at(v)] = variance[at(v)] > 0.0 ? design.weight(v) / (variance[at(v)] * scale) : 0.0;
  return diagonal;
}

void residual_statistics(RunState& run, const IterationArgs& a, const IterationPass& p, DesignRows& design,
                         RunIteration& r, double scale, const FactorOutliers& kept) {
  if (!diagonal_residual(run, a, p)) {
    if (!kept.residual_variances.empty()) {
      general_residual_statistics(a, p, design, r, scale, kept);
    } else if (p.trace) {
      fio::write_line(p.channel, "Invalid Multivariate Error Structure");
    }
    return;
  }
  const int64_t rows = design.row_count;
  const std::vector<double> diagonal = true_rinv_diagonal(run, a, p, design, r, scale);
  r.residual_outliers.assign(at(3 * rows) + 1, 0.0);
  ResidualOutlierArgs q;
  q.inverse = &r.held_inverse;
  q.rows = &design;
  q.equation_flags = r.inverse_diagonal;
  q.residuals = r.residuals;
  q.rinv_diagonal = diagonal;
  q.t = scale;
  q.missing = kMissing;
  q.result = r.residual_outliers;
  const FoldedEquations folded(r.folded_links, r.held_inverse.n);
  q.folded = &folded;
  if (!q7vrie(q)) r.residual_outliers.clear();
}

// The effect statistics of the equations the XFA forming dropped, from
// the data: R^-1 by row of a diagonal residual, or by section rows on the
// equations' scale over the scale.
void dropped_statistics(RunState& run, const IterationArgs& a, const IterationPass& p, DesignRows& design,
                        RunIteration& r, double scale, const FactorOutliers& kept) {
  const int64_t n = a.model.neq;
  if (r.folded_links.empty() || r.effect_outliers.size() != at(3 * n) + 1 || !p.formed.has_value()) return;
  if (r.residuals.size() < at(design.row_count) + 1) return;
  const FoldedEquations folded(r.folded_links, r.held_inverse.n);
  DroppedEffectArgs d;
  d.inverse = &r.held_inverse;
  d.folded = &folded;
  d.rows = &design;
  d.equation_flags = r.inverse_diagonal;
  d.residuals = r.residuals;
  d.t = scale;
  d.missing = kMissing;
  d.result = r.effect_outliers;
  std::vector<double> diagonal;
  ProductRows product(*p.formed);
  std::vector<int64_t> section_of(at(design.row_count) + 1, 0), first_of(at(a.model.section_count()) + 1, 0);
  if (diagonal_residual(run, a, p)) {
    diagonal = true_rinv_diagonal(run, a, p, design, r, scale);
    d.rinv_row = [&diagonal](int64_t v, GinverseRow& row) {
      row.columns.push_back(static_cast<int32_t>(v));
      row.values.push_back(diagonal[at(v)]);
      return true;
    };
  } else {
    if (kept.residual_variances.empty()) return;
    int64_t first = 0;
    for (int32_t k = 1; k <= a.model.section_count(); first += a.model.section(k).values, ++k) {
      first_of[at(k)] = first;
      for (int64_t v = first + 1; v <= first + a.model.section(k).values && v <= design.row_count; ++v)
        section_of[at(v)] = k;
    }
    d.rinv_row = [&](int64_t v, GinverseRow& row) {
      const int32_t k = static_cast<int32_t>(section_of[at(v)]);
      if (k < 1) return false;
      const int64_t first = first_of[at(k)];
      if (!section_rinv(a, p, product, kept, k, first)(v - first, row)) return false;
      for (std::size_t j = 0; j < row.columns.size(); ++j) {
        row.columns[j] += static_cast<int32_t>(first);
        row.values[j] /= scale;
      }
      return true;
    };
  }
  dropped_effect_statistics(d);
}

}  // namespace

OutlierHooks outlier_work(RunState& run, Workspace& ws, DesignRows& design, RunIteration& r, AiworkState& s) {
  r.effect_outliers.clear();
  r.residual_outliers.clear();
  if (!s.final_iteration || s.settings.out < 2) return {};
  auto kept = std::make_shared<FactorOutliers>();
  OutlierHooks h;
  h.after_factor = [&run, &ws, &design, &r, &s, kept](const IterationArgs& a, const IterationPass& p,
                                                      const AbsorbArgs& ab) {
    factor_residuals(run, ws, a, p, ab, design, *kept);
    factor_statistics(run, a, p, ab, ws, r, s, *kept);
  };
  h.after_inverse = [&run, &design, &r, kept](const IterationArgs& a, const IterationPass& p) {
    if (r.held_inverse.empty()) return;
    const double scale = run_inverse_scale(run, r, a.parameters.gamma, a.parameters.constraint, a.results.sigma2);
    residual_statistics(run, a, p, design, r, scale, *kept);
    effect_statistics(a, p, r, scale, *kept);
    dropped_statistics(run, a, p, design, r, scale, *kept);
  };
  return h;
}

}  // namespace ostrel
