// Scores of the R structures (q7vscr): the blocked treatment of I x S
// sections and the general treatment of any other univariate section.
#include "reml/scores_r.h"
#include "reml/scores_r_steps.h"

#include <algorithm>
#include <vector>

#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/structure_record.h"

namespace ostrel {

namespace scores_r_detail {

bool left_out(const RScoreArgs& a, int32_t e) { return !a.equations.words.empty() && a.equations.term_code(e) < 0; }

double weight_root(const RScoreArgs& a, int64_t row) { return a.weight_roots.empty() ? 1.0 : a.weight_roots[row]; }

StructureRecord rec(const RScoreArgs& a, int32_t s) { return a.context.formed->record(s); }

void add_score(const RScoreArgs& a, int32_t p, double v) {
  const int32_t pos = a.context.position_of[p];
  if (pos > 0) a.context.scores[pos] += v;
}

void inverse_times(const RScoreArgs& a, RowList& l) {
  const RowStore& c = *a.context.inverse;
  for (std::size_t i = 0; i < l.list.size(); ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      const int32_t ei = l.list[i];
      const int32_t ej = l.list[j];
      const double x = inverse_element(c, ei, ej);
      if (x == 0.0) continue;
      l.a[ej] += l.v[ei] * x;
      if (i != j) l.a[ei] += x * l.v[ej];
    }
}

}  // namespace scores_r_detail

namespace {

using namespace scores_r_detail;

constexpr int32_t kFixed = 4;         // constraint code of a fixed parameter
constexpr int32_t kFirstSkipped = 6;  // codes from here on are not scored either

// The blocked treatment of an I x S section.
int32_t blocked(RScoreArgs& a, const Section& sec, int32_t& error) {
  const ScoreContext& c = a.context;
  const int32_t k = sec.table.first_structure;
  const int32_t order = rec(a, k + 1).dimension();
  if (packed_length(order) > a.block_capacity) {
    error = score_error::kWorkspace;
    return 1;
  }
  std::vector<double> t_words(static_cast<std::size_t>(packed_length(order)) + 1, 0.0);
  const Span1 t(t_words);
  RowList l(c.inverse->neq);
  for (int64_t r = 1; r <= sec.table.rows; ++r) {
    const auto place = static_cast<int32_t>((r - 1) % order + 1);
    if (place == 1) l.clear();
    else l.reset_values();
    const int64_t row = sec.first_row + r;
    const double w = weight_root(a, row);
    for_each_entry(a, row, [&](int32_t e, double v) { l.add(e, v * w); });
    inverse_times(a, l);
    for (int32_t q = 1; q <= place; ++q) {
      const int64_t other = row - place + q;
      const double wo = weight_root(a, other);
      double sum = 0.0;
      for_each_entry(a, other, [&](int32_t e, double v) { sum += l.a[e] * v * wo; });
      t[packed_index(place, q)] += sum;
    }
  }
  std::vector<double> out_words(static_cast<std::size_t>(packed_length(order)) + 1, 0.0);
  const Span1 out(out_words);
  double trace = 0.0;
  const Sandwich sw{t, order, k + 1, c.formed->entry(k + 1).second, out};
  if (q7vscm(c, sw, trace, error) != 0) return 1;
  const double s = sec.scale;
  const int64_t rows = a.extra_rows > 0 ? sec.table.rows + a.extra_rows : sec.table.rows;
  add_score(a, sec.table.scale_parameter, (trace / s - static_cast<double>(rows)) * 0.5 / s);
  const StructureRecord rs = rec(a, k + 1);
  if (rs.first_parameter() < 1) return 0;
  for (int32_t i = 1; i <= order; ++i) out[packed_index(i, i)] *= 0.5;
  const PreparedScores p{rs.form_class(), rows / order, order, k + 1, k + 1, s, false, out};
  return q7vsce(c, p, error) != 0 && error != 0 ? 1 : 0;
}

// The general treatment: M on the pattern of the sparse inverse.
struct GeneralWork {
  std::vector<double> dense;     // M on the dense block, 1..NT
  std::vector<int32_t> touched;  // sparse equations of the section, ascending
  int64_t node_base = 0;         // M of node k at node_scratch[k - node_base]
};

// The row factor of a one-component section whose R is an identity or a
// stored diagonal (0 when its rows go through the product routine).
double row_factor(const RScoreArgs& a, const Section& sec, int64_t r) {
  const int32_t k = sec.table.first_structure;
  const StructureRecord rk = rec(a, k);
  const int32_t p = rk.first_parameter();
  const double w = weight_root(a, sec.first_row + r);
  if (rk.form_class() == form_class::kIdentity) {
    const double g = p > 0 ? a.context.gamma[p] : 1.0;
    return w * w / (sec.scale * g * g);
  }
  const SpecialMatrixEntry e = a.context.formed->specials.entry(-rk.form_class());
  const double d0 = (1.0 / sec.scale) / (p > 0 ? a.context.gamma[p] : 1.0);
  return w * w * d0 * a.context.formed->special_reals[e.real_position() + r - 1];
}

bool uses_row_factor(const RScoreArgs& a, const Section& sec) {
  if (sec.table.components != 1) return false;
  const StructureRecord rk = rec(a, sec.table.first_structure);
  if (rk.form_class() == form_class::kIdentity) return true;
  return rk.form_class() < 0 && a.context.formed->specials.entry(-rk.form_class()).kind() == 8;
}

// The work vectors of the product rows of one section.
struct ProductBuffers {
  std::vector<double> cv, sv, ov;
  std::vector<int32_t> cc, sc, pointers, oc;

  ProductBuffers(const RScoreArgs& a, const ScoreSection& s) {
    int64_t largest = 0;
    int64_t product = 1;
    int64_t orders = 0;
    for (int32_t q = 0; q < s.components; ++q) {
      const int64_t d = rec(a, s.first_structure + q).dimension();
      largest = std::max(largest, d);
      product *= d;
      orders += d;
    }
    cv.assign(static_cast<std::size_t>(largest) + 1, 0.0);
    cc.assign(static_cast<std::size_t>(largest) + 1, 0);
    sv.assign(static_cast<std::size_t>(product) + 1, 0.0);
    sc.assign(static_cast<std::size_t>(product) + 1, 0);
    ov.assign(static_cast<std::size_t>(product) + 1, 0.0);
    oc.assign(static_cast<std::size_t>(product) + 1, 0);
    pointers.assign(static_cast<std::size_t>(orders) + 1, 0);
  }
};

// a = (row r of the R-derivative product) times the design, listed in L.
// Component 0: the scale (no replacement); c >= 1: the product in which
// structure k + c - 1 is replaced by R^-1 dR R^-1 of the parameter.
int32_t derivative_times_design(RScoreArgs& a, const Section& sec, int32_t component, int32_t parameter, int32_t place,
                                int64_t r, RowList& l, ProductBuffers& pw, int32_t& error) {
  DesignRows& d = *a.design;
  if (component == 0 && uses_row_factor(a, sec)) {
    const double f = row_factor(a, sec, r);
    DesignRow row = d.row(sec.first_row + r);
    l.insert(1, 0.0);
    l.a[1] += f * row.response();
    for_each_entry(a, sec.first_row + r, [&](int32_t e, double v) {
      l.add(e, 0.0);
      l.a[e] += f * v;
    });
    return 0;
  }
  const int32_t m = sec.table.components;
  const int32_t k = sec.table.first_structure;
  std::vector<FormedObject> objects(static_cast<std::size_t>(m) + 1);
  std::vector<int32_t> selectors(static_cast<std::size_t>(m) + 1, 0);
  const Span1 object_of(objects);
  for (int32_t q = 1; q <= m; ++q) object_of[q] = a.context.formed->entry(k + q - 1).second;
  if (component >= 1) {
    object_of[component] = a.context.parameter_entries[parameter].second;
    const Span1 selector_of(selectors);
    selector_of[component] = -std::max(0, place - rec(a, k + component - 1).model_parameter_count());
  }
  const ProductSpec spec{k, objects, selectors};
  ProductWork work{pw.cv, pw.cc, pw.sc, pw.sv, pw.pointers};
  ProductRow out{pw.oc, pw.ov, 0};
  const std::span<const double> roots = a.weight_roots;
  if (q7vxxr(*a.context.formed, spec, r - 1, sec.scale, roots, sec.first_row, work, out, error) != 0) return 1;
  for (int32_t q = 1; q <= out.count; ++q) {
    const double w = out.values[q];
    if (w == 0.0) continue;
    for_each_entry(a, sec.first_row + out.columns[q], [&](int32_t e, double v) {
      l.add(e, 0.0);
      l.a[e] += w * v;
    });
  }
  return 0;
}

// The highest position at or below `node` in the contiguous row of
// equation `row` whose column is at least `col`, or the position below the
// row when there is none.  Columns rise from the row's last position
// towards its diagonal, so this is a binary search; walking down one
// position at a time made a row coupled to thousands of others cost its
// length for every record.
int64_t first_at_or_above(const RowStore& c, int32_t row, int64_t node, int32_t col) {
  int64_t low = c.istart(row - 1) + 1;
  if (node < low || c.column(node) >= col) return node;
  int64_t high = node;  // every position from high up holds a column below col
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (c.column(mid) >= col) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low - 1;
}

// M(e, e') += x a(e') for the design entries (e, x) of row r and the
// listed e' <= e; positions outside the stored pattern are skipped.
void add_to_m(RScoreArgs& a, const Section& sec, int64_t r, const RowList& l, GeneralWork& g) {
  const RowStore& c = *a.context.inverse;
  const Span1 dense(g.dense);
  for_each_entry(a, sec.first_row + r, [&](int32_t row, double value) {
    int64_t node = row > c.ndense ? c.istart(row) : 0;
    for (int32_t col : l.list) {
      if (col > row) break;
      const double x = value * l.a[col];
      if (row <= c.ndense) {
        dense[packed_index(row, col)] += x;
        continue;
      }
      node = first_at_or_above(c, row, node, col);
      if (node > c.istart(row - 1) && c.column(node) == col) a.node_scratch[node - g.node_base] += x;
    }
  });
}

// The half trace 0.5 tr(M C^-1); M is cleared as it is read.
double half_trace(RScoreArgs& a, GeneralWork& g) {
  const RowStore& c = *a.context.inverse;
  const Span1 dense(g.dense);
  double h = 0.0;
  for (int64_t p = 3; p <= c.nt; ++p) h += dense[p] * c.val[p];
  for (int32_t e = 2; e <= c.ndense; ++e) h -= 0.5 * dense[packed_index(e, e)] * c.val[packed_index(e, e)];
  std::fill(g.dense.begin(), g.dense.end(), 0.0);
  for (int32_t e : g.touched) {
    const int64_t diagonal = c.istart(e - 1) + 1;
    for (int64_t k = diagonal; k <= c.istart(e); ++k) {
      double& m = a.node_scratch[k - g.node_base];
      h += (k == diagonal ? 0.5 : 1.0) * m * c.value(k);
      m = 0.0;
    }
  }
  return h;
}

// The half trace of the scale of a one-component identity or stored-
// variance section from the formed data part D: M = W'(R^-1 dR R^-1)W is
// D times one factor (the row factor over the weight the forming gave the
// same row), so 0.5 tr(M C^-1) is summed over D's elements on the pattern
// of the inverse, with the same elements as the walk takes: rows of design
// equations that are not left out, column 1 included, the dense block
// from its element (2, 2) on, diagonals at one half.
double data_part_half_trace(const RScoreArgs& a, const Section& sec) {
  const FormedDataPart& d = *a.data_part;
  const RowStore& c = *a.context.inverse;
  const StructureRecord rk = rec(a, sec.table.first_structure);
  const int32_t p = rk.first_parameter();
  const double g = p > 0 ? a.context.gamma[p] : 1.0;
  const double row_scale = rk.form_class() == form_class::kIdentity ? 1.0 / (sec.scale * g * g) : (1.0 / sec.scale) / g;
  const double factor = row_scale / d.base_weight;
  double h = 0.0;
  for (int32_t e = 2; e <= d.ndense; ++e) {
    if (left_out(a, e)) continue;
    for (int32_t f = e == 2 ? 2 : 1; f <= e; ++f) {
      if (left_out(a, f)) continue;
      const int64_t q = packed_index(e, f);
      h += (f == e ? 0.5 : 1.0) * factor * d.values[q] * c.val[q];
    }
  }
  for (int32_t e = d.ndense + 1; e <= c.neq; ++e) {
    const int64_t head = e - d.ndense;
    if (d.pairs[2 * head] == -1 || left_out(a, e)) continue;
    const int64_t low = c.istart(e - 1) + 1;  // the diagonal's position in the inverse row
    int64_t k = c.istart(e);                  // column 1; columns rise as the position falls
    if (k < low) continue;
    for (int64_t n = head; n > 0; n = d.pairs[2 * n]) {
      const int32_t col = d.pairs[2 * n - 1];
      while (k > low && c.column(k) < col) --k;
      if (c.column(k) != col || left_out(a, col)) continue;
      h += (col == e ? 0.5 : 1.0) * factor * d.values[d.nt + n] * c.value(k);
    }
  }
  return h;
}

// The half trace of one scored parameter (component 0: the scale).
int32_t parameter_half_trace(RScoreArgs& a, const Section& sec, int32_t component, int32_t parameter, int32_t place,
                             GeneralWork& g, double& h, int32_t& error) {
  if (component == 0 && a.data_part != nullptr && uses_row_factor(a, sec)) {
    h = data_part_half_trace(a, sec);
    return 0;
  }
  RowList l(a.context.inverse->neq);
  ProductBuffers pw(a, sec.table);
  for (int64_t r = 1; r <= sec.table.rows; ++r) {
    if (derivative_times_design(a, sec, component, parameter, place, r, l, pw, error) != 0) return 1;
    add_to_m(a, sec, r, l, g);
    l.clear();
  }
  h = half_trace(a, g);
  return 0;
}

bool scored(const RScoreArgs& a, int32_t p) {
  const int32_t code = a.constraint[p];
  return code != kFixed && code < kFirstSkipped;
}

int32_t general(RScoreArgs& a, const Section& sec, int32_t& error) {
  const RowStore& c = *a.context.inverse;
  GeneralWork g;
  g.node_base = c.istart(c.ndense);
  const int64_t need = c.neq > c.ndense ? c.istart(c.neq) - c.istart(c.ndense) : 0;
  if (need > static_cast<int64_t>(a.node_scratch.size()) - 1) {
    q7verror("Rscore: Ostrel prefers  I x US R structures for MultiVariate data", 2);
    error = score_error::kWorkspace;
    return 1;
  }
  std::fill_n(a.node_scratch.begin() + 1, need, 0.0);
  g.dense.assign(static_cast<std::size_t>(c.nt) + 1, 0.0);
  std::vector<char> marked_words(static_cast<std::size_t>(c.neq) + 1, 0);
  const Span1 marked(marked_words);
  for (int64_t r = 1; r <= sec.table.rows; ++r)
    for_each_entry(a, sec.first_row + r, [&](int32_t e, double) { marked[e] = 1; });
  for (int32_t e = c.ndense + 1; e <= c.neq; ++e)
    if (marked[e]) g.touched.push_back(e);

  const int32_t k = sec.table.first_structure;
  const auto n = static_cast<double>(sec.table.rows);
  double h = 0.0;
  if (scored(a, sec.table.scale_parameter)) {
    if (parameter_half_trace(a, sec, 0, 0, 0, g, h, error) != 0) return 1;
    const StructureRecord rk = rec(a, k);
    if (sec.table.components == 1 && rk.form_class() == form_class::kIdentity && rk.first_parameter() > 0)
      h *= a.context.gamma[rk.first_parameter()];
    add_score(a, sec.table.scale_parameter, (h - 0.5 * n) / sec.scale);
  } else if (const StructureRecord rk = rec(a, k); sec.table.components == 1 &&
                                                   rk.form_class() == form_class::kIdentity &&
                                                   rk.first_parameter() > 0 && scored(a, rk.first_parameter())) {
    // A fixed scale (the variance parameterisation) leaves the identity's
    // own parameter g as the residual variance: R = s g W^-1, so
    // -1/2 tr(P dR/dg) = h - n / (2 g), with h = 1/2 tr(C^-1 W'R^-1 dR R^-1 W)
    // from the row factor 1 / (s g^2).
    const int32_t p = rk.first_parameter();
    if (parameter_half_trace(a, sec, 0, 0, 0, g, h, error) != 0) return 1;
    add_score(a, p, h - 0.5 * n / a.context.gamma[p]);
  }
  // The parameters of every component (the first one's too, unless it is
  // an identity, whose one parameter acts as a scale above).
  for (int32_t j = 0; j < sec.table.components; ++j) {
    const StructureRecord rj = rec(a, k + j);
    if (j == 0 && rj.form_class() == form_class::kIdentity) continue;
    for (int32_t place = 1; rj.first_parameter() > 0 && place <= rj.parameter_count(); ++place) {
      const int32_t p = rj.first_parameter() + place - 1;
      if (place > 1 && !scored(a, p)) continue;
      if (parameter_half_trace(a, sec, j + 1, p, place, g, h, error) != 0) return 1;
      add_score(a, p, h - 0.5 * (n + static_cast<double>(a.extra_rows)) * a.context.traces[p] / rj.dimension());
    }
  }
  return 0;
}

bool is_blocked(const RScoreArgs& a, const ScoreSection& s) {
  if (s.components != 2) return false;
  const StructureRecord r = rec(a, s.first_structure);
  return r.form_class() == form_class::kIdentity && r.parameter_count() == 0 &&
         r.dimension() > rec(a, s.first_structure + 1).dimension();
}

}  // namespace

void q7vscr(RScoreArgs& a, int32_t& error) {
  if (a.pattern_count > 0) {
    scores_r_detail::multivariate(a, error);
    return;
  }
  int64_t first_row = 0;
  for (std::size_t j = 1; j < a.sections.size(); ++j) {
    const ScoreSection& t = a.sections[j];
    const Section sec{t, first_row, a.context.gamma[t.scale_parameter]};
    if (error > 0) return;
    const int32_t status = is_blocked(a, t) ? blocked(a, sec, error) : general(a, sec, error);
    if (status != 0) return;
    first_row += t.rows;
  }
}

}  // namespace ostrel
