// The coefficients of one model term at one cell of a prediction: each
// component of the term reads its field of the pseudo data record; a given
// field selects a level or evaluates a covariate, a missing field averages
// over the factor (or takes the covariate's mean).  An interaction is the
// Kronecker product of its components, the later component varying
// fastest, as the design rows number its equations.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "model/aispline.h"
#include "model/e4dsgn.h"
#include "predict/design_steps.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"

namespace ostrel::design_detail {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// What a component sees of its field.
struct Field {
  int32_t slot = 0;
  bool missing = true;
  double x = 0.0;
  int32_t row = 0;                      // the factor row of the slot (0: none)
  int32_t code = 0;                     // its averaging code in the statement
  int32_t count = 0;                    // its averaging count
  std::span<const double> level_value;  // the level values of the statements, which hold the averaging values
  double weight(int32_t j) const { return level_value[at(code + j - 1)]; }
  bool has_values() const { return code > 0 && count > 0; }
  // The share of level j of n levels averaged over: its averaging value
  // (0 beyond the values given), else 1/n.
  double share(int32_t j, int32_t n) const { return has_values() ? (j <= count ? weight(j) : 0.0) : 1.0 / n; }
};

struct Term {
  State& s;
  int32_t t = 0;  // model term number
  bool marked = false;
  bool forced = false;
  std::vector<int32_t> averaged_rows;  // rows whose fields this term averages
  int32_t chain_previous = 0;          // chain position of the term's previous associated factor
  bool outer_of_pair = false;          // the component is the outer one of two associated factors
};

double field_mean(const State& s, int32_t slot) {
  if (slot < 1 || slot > smllcm_t::kMaxFields) return 0.0;
  return s.smllcm.field_statistics[at(slot)][smllcm_t::kSum];
}

Field read_field(const State& s, int32_t slot) {
  Field f;
  f.level_value = s.store.level_value;
  const int32_t length = s.in->record_length;
  if (slot > length) {
    f.slot = slot % 1000;
    f.missing = true;
  } else {
    f.slot = slot;
    f.x = slot >= 0 ? s.pseudo[at(slot)] : kMissing;
    f.missing = slot < 0 || f.x == kMissing;
  }
  if (f.slot >= 0 && f.slot <= length) f.row = s.field_map[at(f.slot)];
  if (f.row > 0) {
    const PredictFactorRow& r = srow(s, f.row);
    f.code = r.averaging_code;
    f.count = r.averaging_count;
  }
  return f;
}

// A marked term that is not forced adds nothing for a component whose
// factor is neither classified nor averaged; under interaction rule 1 this
// holds only for factors without a fixed term of their own.
bool restricted(const Term& term, const Field& f) {
  if (!term.marked || term.forced || f.code > 0) return false;
  if (record(term.s, term.s.k).interaction_rule == 1 && f.row > 0 && brow(term.s, f.row).fixed_term != 0) return false;
  return true;
}

void note_averaged(Term& term, const Field& f) {
  if (f.row > 0) term.averaged_rows.push_back(f.row);
}

// The value in a slot for a term that evaluates its covariate at a point:
// the given value, else (the slot noted as averaged) the field's mean.
double value_or_mean(Term& term, int32_t slot) {
  const Field f = read_field(term.s, slot);
  if (!f.missing) return f.x;
  note_averaged(term, f);
  return field_mean(term.s, f.slot);
}

void unable(Term& term, int32_t c) {
  const ConstColumnView col = table_column(term.s.facode, c);
  const auto w = col.listing();
  const int32_t flag = term.t < static_cast<int32_t>(term.s.flags.size()) ? term.s.flags[at(term.t)] : 0;
  abandon(term.s, {" Unable to predict " + column_name(term.s, c, 20) +
                       fio::format("(7I5)", flag, col.field_count(), col.size(), w[0], w[1], w[2], w[3]),
                   fio::format("(' Aborting PREDICT statement',I4)", term.s.k)});
}

std::string term_name(const Term& term, std::size_t width) {
  return column_name(term.s, term.s.workin.model_term_list[at(term.t)], width);
}

// Two factors of one component of the associate chain in one model term:
// met outer after inner the term is formed with a warning; inner after
// outer it cannot be weighted and the statement is abandoned (false).
bool chknest(Term& term, const Field& f) {
  const Chain& c = term.s.chain;
  const int32_t i = f.row > 0 ? c.position(f.row) : 0;
  int32_t& previous = term.chain_previous;
  term.outer_of_pair = false;
  if (i == 0) {
    previous = 0;
    return true;
  }
  if (previous == 0 || c.component(previous) != c.component(i)) {
    previous = i;
    return true;
  }
  if (term.s.chain_warned_term == 0 || term.s.chain_warned_term == term.t) {
    term.s.chain_warned_term = term.t;
    std::string name = term_name(term, 48);
    name.erase(name.find_last_not_of(' ') + 1);
    fio::write_line(channel::kReport, fio::format("(' Warn in PREDICT',I3)", term.s.k) + ". Model term " + name +
                                          " involves two associated factors.");
    fio::write_line(channel::kReport,
                    std::string(10, ' ') + "This is usually not necessary and should be avoided if possible.");
  }
  if (previous > i) {
    previous = i;
    term.outer_of_pair = true;
    return true;
  }
  fio::write_line(channel::kReport, fio::format("(' Error in PREDICT',I3)", term.s.k) + " Unable to properly weight " +
                                        term_name(term, 48));
  fio::write_line(channel::kReport, std::string(10, ' ') + "Reverse the order of the two associated components.  ");
  abandon(term.s, {});
  return false;
}

// A factor of L levels read from one field.
bool factor(Term& term, const Field& f, int32_t levels, std::vector<double>& v) {
  if (!chknest(term, f)) return false;
  if (!f.missing) {
    const int64_t l = nint(f.x);
    if (l >= 1 && l <= levels) v[at(l - 1)] = 1.0;
    return true;
  }
  note_averaged(term, f);
  if (f.row > 0 && term.s.chain.position(f.row) > 0) {
    // An associated factor takes the chain weights of its levels in the
    // cell.  As the outer factor of a pair its weights would depend on the
    // inner factor's level, which a product of the two cannot express.
    if (term.outer_of_pair) {
      unable(term, brow(term.s, f.row).column);
      return false;
    }
    if (restricted(term, f)) return true;
    for (int32_t j = 1; j <= levels; ++j) v[at(j - 1)] = chain_weight(term.s, f.row, j);
    return true;
  }
  if (f.has_values()) {
    for (int32_t j = 1; j <= std::min(f.count, levels); ++j) v[at(j - 1)] = f.weight(j);
    if (f.count != levels) {
      term.s.uneven_factor = column_name(term.s, brow(term.s, f.row).column, 48);
      term.s.uneven_levels = levels;
    }
    return true;
  }
  if (restricted(term, f)) return true;
  for (double& e : v) e = 1.0 / levels;
  return true;
}

// sin, cos, sqrt, exp, inv, log, gt, lt of x with the column's argument a;
// an invalid argument gives 0 and is counted in `invalid_arguments`.
double covariate_function(int32_t kind, double x, double a, int32_t& invalid_arguments) {
  namespace k = column_kind;
  const double pi = static_cast<double>(3.1415927410125732f);
  const double u = x + a;
  switch (kind) {
    case k::kSin: return std::sin(2.0 * pi * x / a);
    case k::kCos: return std::cos(2.0 * pi * x / a);
    case k::kSqrt:
      if (u < 0) break;
      return std::sqrt(u);
    case k::kExp:
      if (std::fabs(u) > 35) break;
      return std::exp(u);
    case k::kInverse:
      if (u == 0) break;
      return 1.0 / u;
    case k::kLog:
      if (u <= 0) break;
      return std::log(u);
    case k::kGreaterThan: return x > a ? 1.0 : 0.0;
    case k::kLessThan: return x < a ? 1.0 : 0.0;
    default: break;
  }
  ++invalid_arguments;
  return 0.0;
}

bool component(Term& term, int32_t c, double& q, std::vector<double>& v);

// The list of n reals after word 2 of a column defined on a qualifier
// line (the "!GROUP" map, the "!SUBSET" levels, the "!CONTRAST" values);
// empty when it does not lie within the workspace.
std::span<const double> value_list(const State& s, const ConstColumnView& col, int64_t n) {
  const int64_t start = static_cast<int64_t>(col.value_list_base()) + 1;
  if (s.in->ws == nullptr || n < 1 || start < 1 || start + n - 1 > s.in->ws->lenx()) return {};
  return {&s.in->ws->x(start), static_cast<std::size_t>(n)};
}

// The levels of the factor whose field a column reads: those of the
// field's factor row, else of the field's own column.
int32_t base_levels(const State& s, const Field& f) {
  const int32_t c = f.row > 0 ? brow(s, f.row).column : column_of_record_position(s.facode, f.slot);
  return std::max(size_or_zero(s.facode, c), 1);
}

// A grouped ("!GROUP") or single-field subset ("!SUBSET") column: the
// level is the group, or the position in the subset list, of the field's
// level.  Averaged over the field, the term is the average of its design
// values over the levels of the field's factor (its "!AVERAGE" values as
// weights, else equal ones): each group carries the share of the factor's
// levels it holds, and levels outside a subset add nothing.  (Equal shares
// per group would not sum to one when groups hold several levels.)
bool mapped_factor(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  const bool group = col.kind() == column_kind::kGroup;
  const int64_t n = col.value_count();
  const std::span<const double> list = value_list(term.s, col, group ? n : std::abs(n));
  if (list.empty()) {
    unable(term, col.number());
    return false;
  }
  const int32_t size = static_cast<int32_t>(v.size());
  const auto level_of = [&](double x) { return group ? groupfac(x, list, n) : subsetfac(x, list, n); };
  if (!f.missing) {
    const int32_t l = level_of(f.x);
    if (l >= 1 && l <= size) v[at(l - 1)] = 1.0;
    return true;
  }
  note_averaged(term, f);
  const int32_t levels = base_levels(term.s, f);
  if (restricted(term, f)) return true;
  for (int32_t j = 1; j <= levels; ++j) {
    const int32_t l = level_of(j);
    if (l >= 1 && l <= size) v[at(l - 1)] += f.share(j, levels);
  }
  return true;
}

// fam( and mdf(: the level that the term's map stores for the field's
// level l (1 <= l <= n, n the map's length): an integer list at the
// entry's start (fam(), or reals after start + n whose integer part
// counts when positive (mdf(), as the design reads them.  Averaged, each
// level j of the map takes its "!AVERAGE" value, else 1/n, at its stored
// level (nothing for a random term the statement leaves out).
bool mapped_levels(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  const int32_t e = col.design_entry();
  if (term.s.in->ws == nullptr || e < 1 || e > workin_t::kMaxDesignDeclarations) {
    unable(term, col.number());
    return false;
  }
  const workin_t::DesignDeclaration& d = term.s.workin.design_declaration[at(e)];
  const bool family = col.kind() == column_kind::kFamily;
  const int64_t n = d.length;
  const int64_t last = family ? d.start + n : d.start + 2 * n;
  if (n < 1 || d.start < 0 || last > (family ? 2 * term.s.in->ws->lenx() : term.s.in->ws->lenx())) {
    unable(term, col.number());
    return false;
  }
  const auto level_of = [&](int64_t l) -> int64_t {
    if (family) return term.s.in->ws->ix(d.start + l);
    const double x = term.s.in->ws->x(d.start + n + l);
    return x == kMissing ? 0 : static_cast<int64_t>(x);
  };
  const int64_t size = static_cast<int64_t>(v.size());
  if (!f.missing) {
    const int64_t l = static_cast<int64_t>(f.x);
    const int64_t level = l >= 1 && l <= n ? level_of(l) : 0;
    if (level >= 1 && level <= size) v[at(level - 1)] = 1.0;
    return true;
  }
  note_averaged(term, f);
  if (restricted(term, f)) return true;
  for (int64_t j = 1; j <= n; ++j) {
    const int64_t level = level_of(j);
    if (level >= 1 && level <= size) v[at(level - 1)] += f.share(static_cast<int32_t>(j), static_cast<int32_t>(n));
  }
  return true;
}

// A "!CONTRAST" column: the value t(l) of the field's level l (1 <= l <=
// T) at position 1; averaged, the "!AVERAGE" weighted sum of t(1 .. T),
// else their mean.
bool contrast_values(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  const int32_t count = col.value_count();
  const std::span<const double> t = value_list(term.s, col, count);
  if (t.empty()) {
    unable(term, col.number());
    return false;
  }
  if (!f.missing) {
    const int64_t l = static_cast<int64_t>(f.x);
    if (l >= 1 && l <= count) v[0] = t[at(l - 1)];
    return true;
  }
  note_averaged(term, f);
  double sum = 0.0;
  for (int32_t j = 1; j <= count; ++j) sum += f.share(j, count) * t[at(j - 1)];
  v[0] = sum;
  return true;
}

// qtl(M,x): the weights of the two flanking markers times their fields,
// f1 x1 + f2 x2 at position 1, an averaged field at its mean.  The second
// field counts only with a weight, as in the design: at the last marker
// it may lie past the record.
void qtl_term(Term& term, const ConstColumnView& col, std::vector<double>& v) {
  const auto value = [&](int32_t j) { return value_or_mean(term, col.field_offset() + j); };
  const double f1 = col.qtl_left_weight(), f2 = col.qtl_right_weight();
  v[0] = f1 * value(1) + (f2 != 0.0 ? f2 * value(2) : 0.0);
}

// pow(x,p) of N fields: at position j the value the design gives field j,
// (x_j + a)^p, with an averaged field at its mean; where the design forms
// no value (x_j + a below 1e-9 for powers other than 1, 2 and 3) the
// coefficient is 0.  Each field takes its own position, as in the design.
void power_term(Term& term, const ConstColumnView& col, std::vector<double>& v) {
  const int32_t n = static_cast<int32_t>(v.size());
  for (int32_t j = 1; j <= n; ++j) {
    const double x = value_or_mean(term, col.field_offset() + j);
    double u = 0.0;
    if (power_value(x + col.real_argument(), col.power_code(), u)) v[at(j - 1)] = u;
  }
}

// The design points of a spline-family term and its stored values: point
// k at x(start + k), spline basis row k at x(values + (k - 1) size + j),
// polynomial column j at x(values + k + (j - 1) stride).
struct Points {
  Workspace* ws = nullptr;
  int32_t n = 0;
  int64_t start = 0, values = 0, stride = 0;
  double x(int32_t k) const { return ws->x(start + k); }
  double value(int64_t p) const { return ws->x(p); }
};

bool points_of(const State& s, const ConstColumnView& col, int32_t size, Points& p) {
  const int32_t e = col.design_entry();
  if (s.in->ws == nullptr || e < 1 || e > workin_t::kMaxDesignDeclarations) return false;
  const workin_t::DesignDeclaration& d = s.workin.design_declaration[at(e)];
  p = {s.in->ws, col.point_count(), d.start, d.end, d.end - d.start};
  const int64_t last = std::max(p.values + static_cast<int64_t>(p.n) * size, p.values + p.n + (size - 1) * p.stride);
  return p.n >= 1 && p.start >= 0 && p.start + p.n <= s.in->ws->lenx() && last <= s.in->ws->lenx() && p.values >= 0;
}

// The point nearest to x: the last point whose lower midpoint x exceeds
// (a value exactly at a midpoint goes to the lower point).
int32_t nearest_point(const Points& p, double x) {
  int32_t level = 1;
  for (int32_t k = 2; k <= p.n; ++k)
    if (x > 0.5 * (p.x(k - 1) + p.x(k))) level = k;
  return level;
}

// Spline basis values at x, interpolated linearly between design points.
void spline_at(const Points& p, double x, std::vector<double>& v, double scale) {
  const int64_t size = static_cast<int64_t>(v.size());
  const auto row = [&](int32_t k, double w) {
    for (int64_t j = 1; j <= size; ++j) v[at(j - 1)] += scale * w * p.value(p.values + (k - 1) * size + j);
  };
  if (x <= p.x(1)) return row(1, 1.0);
  if (x >= p.x(p.n)) return row(p.n, 1.0);
  int32_t k = 1;
  while (k + 1 < p.n && p.x(k + 1) <= x) ++k;
  const double w = (p.x(k + 1) - x) / (p.x(k + 1) - p.x(k));
  row(k, w);
  if (1.0 - w >= 1e-10) row(k + 1, 1.0 - w);
}

// A fac( term over an averaged field: the row's averaging values when it
// has one per level, else an equal share per level unless restricted.
void average_points(const Term& term, const Field& f, std::vector<double>& v) {
  const int32_t size = static_cast<int32_t>(v.size());
  if (f.has_values() && f.count == size) {
    for (int32_t j = 1; j <= size; ++j) v[at(j - 1)] = f.weight(j);
  } else if (!restricted(term, f)) {
    for (double& e : v) e = 1.0 / size;
  }
}

// A term whose stored values exist only at its design points (a
// polynomial, a sparse covariable table) cannot be averaged over its
// covariate: a point is needed.  The statement is abandoned (false).
bool cannot_average(Term& term, const ConstColumnView& col) {
  const std::string name(term.s.facode.columns.name(col.number()).trimmed());
  const std::size_t comma = name.find(',');
  const std::string argument = comma == std::string::npos || comma < 5 ? "" : name.substr(4, comma - 4);
  abandon(term.s, {fio::format("(' Predict statement',I3,' aborted: cannot average over ',A)", term.s.k, name),
                   std::string(10, ' ') + "Nominate a particular level of " + argument + " to predict."});
  return false;
}

// spl(, pol(, leg( and fac( of one covariate over their stored design
// points.
bool basis_term(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  namespace kind = column_kind;
  Points p;
  const int32_t size = static_cast<int32_t>(v.size());
  if (!points_of(term.s, col, size, p)) {
    unable(term, col.number());
    return false;
  }
  if (col.kind() == kind::kFactorOfVariate) {
    if (!f.missing) {
      const int32_t l = nearest_point(p, f.x);
      if (l <= size) v[at(l - 1)] = 1.0;
      return true;
    }
    note_averaged(term, f);
    average_points(term, f, v);
    return true;
  }
  if (col.kind() == kind::kSpline) {
    if (!f.missing) {
      spline_at(p, f.x, v, 1.0);
      return true;
    }
    note_averaged(term, f);
    if (term.marked && f.code <= 0) {
      spline_at(p, field_mean(term.s, f.slot), v, 1.0);
      return true;
    }
    const bool weighted = f.has_values() && f.count == p.n;
    for (int32_t k = 1; k <= p.n; ++k) {
      const double w = weighted ? f.weight(k) : 1.0 / p.n;
      for (int32_t j = 1; j <= size; ++j)
        v[at(j - 1)] += w * p.value(p.values + (k - 1) * static_cast<int64_t>(size) + j);
    }
    return true;
  }
  if (f.missing) return cannot_average(term, col);
  const int32_t l = nearest_point(p, f.x);
  for (int32_t j = 1; j <= size; ++j) v[at(j - 1)] = p.value(p.values + l + (j - 1) * p.stride);
  return true;
}

// fac(x,y): a factor whose levels are the stored coordinate pairs, x at
// x(start + 2k - 1) and y at x(start + 2k) for pair k.  A cell that gives
// both coordinates takes the pair nearest to it in squared distance (ties
// to the earlier pair; a pair closer than 1e-10 ends the search).  A cell
// that averages both takes the average over the pairs, as fac( of one
// covariate does: leaving the term out would put the prediction at no
// location at all.  A cell that gives one coordinate and averages the
// other names no pair and cannot be averaged over the pairs either: the
// statement is abandoned.
bool pair_factor(Term& term, const ConstColumnView& col, std::vector<double>& v) {
  const int32_t size = static_cast<int32_t>(v.size());
  const Field fx = read_field(term.s, col.field_offset() % 1000 + 1);
  const Field fy = read_field(term.s, col.field_offset() / 1000);
  const int32_t e = col.design_entry();
  const int32_t n = col.point_count();
  if (fx.missing != fy.missing || term.s.in->ws == nullptr || e < 1 || e > workin_t::kMaxDesignDeclarations || n < 1) {
    unable(term, col.number());
    return false;
  }
  const int64_t start = term.s.workin.design_declaration[at(e)].start;
  if (start < 0 || start + 2 * static_cast<int64_t>(n) > term.s.in->ws->lenx()) {
    unable(term, col.number());
    return false;
  }
  if (!fx.missing) {
    int32_t level = 0;
    double best = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
      const double dx = fx.x - term.s.in->ws->x(start + 2 * k - 1);
      const double dy = fy.x - term.s.in->ws->x(start + 2 * k);
      const double d = dx * dx + dy * dy;
      if (level == 0 || d < best) {
        level = k;
        best = d;
      }
      if (d < sp(1e-10f)) break;
    }
    if (level <= size) v[at(level - 1)] = 1.0;
    return true;
  }
  note_averaged(term, fx);
  note_averaged(term, fy);
  average_points(term, fx, v);
  return true;
}

// mdz(: a sparse covariable table.  A cell that gives the key takes the
// stored cells of the table row nearest to it (the midpoint rule of fac(),
// each at its column; an averaged key names no row and cannot be averaged
// over the rows.
bool mdz_term(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  const int32_t e = col.design_entry();
  const int32_t n = col.point_count();
  if (term.s.in->ws == nullptr || e < 1 || e > workin_t::kMaxDesignDeclarations || n < 1) {
    unable(term, col.number());
    return false;
  }
  const workin_t::DesignDeclaration& d = term.s.workin.design_declaration[at(e)];
  if (d.start < 0 || d.start + n > term.s.in->ws->lenx()) {
    unable(term, col.number());
    return false;
  }
  if (f.missing) return cannot_average(term, col);
  const Points keys{term.s.in->ws, n, d.start, d.end, 0};
  std::vector<std::pair<int64_t, double>> cells;
  if (!mdz_row(*term.s.in->ws, d.start, d.end, nearest_point(keys, f.x), cells)) {
    unable(term, col.number());
    return false;
  }
  for (const auto& [column, value] : cells)
    if (column >= 1 && column <= static_cast<int64_t>(v.size()) && value != kMissing) v[at(column - 1)] += value;
  return true;
}

// bis(: the basis of the bisquare grid set up for the term at the point
// (x, y), x in the term's slot and y in the slot of its second coordinate.
// An averaged coordinate stands at its mean, as an averaged covariate
// does (the missing marker itself would put the point at the origin).
bool bisquare_term(Term& term, const ConstColumnView& col, std::vector<double>& v) {
  if (v.empty() || term.s.bisqucom.total != static_cast<int32_t>(v.size())) {
    unable(term, col.number());
    return false;
  }
  const double x = value_or_mean(term, col.field_offset() + 1);
  const double y = value_or_mean(term, col.second_coordinate());
  bisqubasisfun(term.s.bisqucom, x, y, v);
  return true;
}

// snp( and grr(: the value of the term's marker for the genotype in the
// field (truncated); an averaged genotype adds nothing, nor does a
// genotype or marker outside the marker store.
bool marker_term(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  if (f.missing) {
    note_averaged(term, f);
    return true;
  }
  if (term.s.in->ws == nullptr) {
    unable(term, col.number());
    return false;
  }
  if (!(std::fabs(f.x) < 4.0e18)) return true;
  const double value =
      stored_marker(*term.s.in->ws, term.s.markercommon, static_cast<int64_t>(f.x), col.marker_argument());
  if (value != kMissing) v[0] = value;
  return true;
}

// vec( of a group of per-trait covariates: at trait level l the field l
// places after the term's slot, an averaged field at its mean; with the
// trait averaged, the traits' fields weighted by the trait's "!AVERAGE"
// values.  vec( of per-trait factors (several levels) is not formed.
bool vector_term(Term& term, const ConstColumnView& col, std::vector<double>& v) {
  const int32_t traits = std::max(term.s.facode.trait_count, 1);
  if (v.size() != 1 || col.field_offset() < 0 || col.field_offset() + traits > term.s.in->record_length) {
    unable(term, col.number());
    return false;
  }
  const auto value = [&](int64_t l) { return value_or_mean(term, col.field_offset() + static_cast<int32_t>(l)); };
  const Field trait = read_field(term.s, 0);
  if (!trait.missing) {
    const int64_t l = nint(trait.x);
    if (l >= 1 && l <= traits) v[0] = value(l);
    return true;
  }
  note_averaged(term, trait);
  for (int32_t l = 1; l <= traits; ++l) v[0] += trait.share(l, traits) * value(l);
  return true;
}

// A "!SUBSET" column of a group of covariate fields: the listed fields of
// the group at positions 1, 2, ... (a column without a list: the one field
// that its value count names).  An averaged field stands at its mean, or
// at its "!AVERAGE" value when the group's row gives one for each of its
// fields: the values the group's own column takes.  A subset of factor
// fields (a level per field) is not formed.
bool subset_fields(Term& term, const ConstColumnView& col, std::vector<double>& v) {
  const Field group = read_field(term.s, col.field_offset() + 1);
  const bool weighted = group.has_values() && group.count == col.field_count();
  const auto value = [&](int64_t field) {
    const Field f = read_field(term.s, col.field_offset() + static_cast<int32_t>(field));
    if (!f.missing) return f.x;
    note_averaged(term, f);
    note_averaged(term, group);
    return weighted ? group.weight(static_cast<int32_t>(field)) : field_mean(term.s, f.slot);
  };
  const int64_t fields = col.field_count();
  if (col.value_list_base() == 0) {
    const int64_t field = col.value_count();
    if (v.size() != 1 || field < 1 || field > fields) {
      unable(term, col.number());
      return false;
    }
    v[0] = value(field);
    return true;
  }
  const int64_t n = std::abs(static_cast<int64_t>(col.value_count()));
  const std::span<const double> list = value_list(term.s, col, n);
  if (list.empty() || static_cast<int64_t>(v.size()) != n) {
    unable(term, col.number());
    return false;
  }
  for (int64_t j = 1; j <= n; ++j) {
    const double field = list[at(j - 1)];
    if (!(field >= 1.0 && field <= static_cast<double>(fields))) {
      unable(term, col.number());
      return false;
    }
    v[at(j - 1)] = value(static_cast<int64_t>(field));
  }
  return true;
}

// A column that counts only at level k of its left factor A (written
// "A|k", "A|k.x" or "A/x"): its right part, or the indicator of the level
// when it has none, where A's level in the cell is k, nothing at the
// other levels.  With A averaged the term is formed with A's weight of
// level k: its averaging value, the chain weight of a chain factor, else
// 1/L as an averaged factor's levels get (none for a random term that
// the statement leaves out).
bool condition(Term& term, const ConstColumnView& col, double& q, std::vector<double>& v) {
  const int32_t a = col.left_column();
  const int32_t b = col.right_column();
  const int64_t k = col.condition_level();
  if (!term.s.facode.columns.valid(a) || (b > 0 && !term.s.facode.columns.valid(b))) {
    unable(term, col.number());
    return false;
  }
  const ConstColumnView left = table_column(term.s.facode, a);
  const bool trait = left.kind() == column_kind::kTrait;
  const Field f = read_field(term.s, trait ? 0 : left.field_offset() + 1);
  int32_t levels = left.size();
  if (trait && levels < 2) levels = term.s.facode.trait_count;
  levels = std::max(levels, 1);
  // The debug line of the first two predictions: A's level in the cell (0
  // when averaged), the level selected and q.
  const auto trace = [&] {
    if (term.s.trace && term.s.design.current_prediction <= 2)
      fio::write_line(term.s.debug_channel,
                      fio::format("('Condition',2I6,G14.6)", f.missing ? int64_t{0} : static_cast<int64_t>(f.x), k, q));
  };
  if (!f.missing) {
    trace();
    if (static_cast<int64_t>(f.x) != k) return true;
  } else {
    note_averaged(term, f);
    double w = 0.0;
    if (f.has_values()) {
      w = k <= f.count ? f.weight(static_cast<int32_t>(k)) : 0.0;
      if (w == 0.0 && levels < f.count) w = 1.0 / levels;
    } else if (f.row > 0 && term.s.chain.position(f.row) > 0) {
      w = chain_weight(term.s, f.row, static_cast<int32_t>(k));
    } else if (!restricted(term, f)) {
      w = 1.0 / levels;
    }
    if (w != 0.0) q *= w;
    trace();
    if (w == 0.0) return true;
  }
  if (b > 0) return component(term, b, q, v);
  v[0] = 1.0;
  return true;
}

// A combined column A by B: the Kronecker product, B fastest.
bool combination(Term& term, int32_t c, double& q, std::vector<double>& v) {
  const ConstColumnView col = table_column(term.s.facode, c);
  if (col.is_condition()) return condition(term, col, q, v);
  const int32_t a = col.left_column();
  const int32_t b = std::abs(col.right_column());
  if (!term.s.facode.columns.valid(a) || !term.s.facode.columns.valid(b)) {
    unable(term, c);
    return false;
  }
  std::vector<double> va(at(std::max(table_column(term.s.facode, a).size(), 1)));
  std::vector<double> vb(at(std::max(table_column(term.s.facode, b).size(), 1)));
  if (!component(term, a, q, va) || !component(term, b, q, vb)) return false;
  if (va.size() * vb.size() != v.size()) {
    unable(term, c);
    return false;
  }
  for (std::size_t i = 0; i < va.size(); ++i)
    for (std::size_t j = 0; j < vb.size(); ++j) v[i * vb.size() + j] = va[i] * vb[j];
  return true;
}

// Components that stand for a level or a contrast of a factor.
bool contrast(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  const int32_t n = static_cast<int32_t>(v.size());
  const bool helmert = col.contrast_kind() == column_kind::kHelmert;
  if (!f.missing) {
    const int64_t l = nint(f.x);
    if (helmert) {
      if (l >= 2 && l - 1 <= n) v[at(l - 2)] = static_cast<double>(l - 1);
      for (int64_t j = std::max<int64_t>(l, 1); j <= n; ++j) v[at(j - 1)] = -1.0;
    } else if (l >= 1 && l <= n) {
      v[at(l - 1)] = 1.0;
    } else if (l > n) {
      for (double& e : v) e = -1.0;
    }
    return true;
  }
  if (term.marked) {
    unable(term, col.number());
    return false;
  }
  note_averaged(term, f);
  if (!f.has_values() || f.count != n + 1) return true;
  double cumulative = 0.0;
  for (int32_t j = 1; j <= n; ++j) {
    cumulative += f.weight(j);
    v[at(j - 1)] = helmert ? j * f.weight(j + 1) - cumulative : f.weight(j) - f.weight(n + 1);
  }
  return true;
}

bool at_level(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  const int32_t k = col.level();
  const int32_t levels = col.argument_size();
  if (!chknest(term, f)) return false;
  if (!f.missing) {
    if (static_cast<int64_t>(f.x) == k) v[0] = 1.0;
    return true;
  }
  note_averaged(term, f);
  if (col.field_count() < 1) {  // at( of the trait
    v[0] = 1.0 / std::max(levels, 1);
    return true;
  }
  const bool in_chain = f.row > 0 && term.s.chain.position(f.row) > 0;
  if (f.has_values() && !in_chain) {
    if (f.count >= k) v[0] = f.count > levels && f.weight(k) == 0.0 ? 1.0 / levels : f.weight(k);
    return true;
  }
  if (k > levels) {
    out(term.s, " Failed to determine weight for " + column_name(term.s, col.number(), 48));
    unable(term, col.number());
    return false;
  }
  if (restricted(term, f)) return true;
  if (term.outer_of_pair) {
    v[0] = 1.0;
  } else if (in_chain) {
    v[0] = chain_weight(term.s, f.row, k);
  } else {
    v[0] = 1.0 / std::max(levels, 1);
  }
  if (term.s.trace && term.s.design.current_prediction == 1)
    fio::write_free(term.s.debug_channel, " Debug " + column_name(term.s, col.number(), 48), v[0]);
  return true;
}

// xfa(A,k): the levels of A (a factor's field, or the trait) followed by
// the k factor levels.  The factor levels are no level of A: a cell names
// the effect of its level of A, which holds the factor part itself, and an
// average runs over the levels of A alone.  Where a level's effect is an
// exact multiple of the factors (zero specific variance) the prediction
// work moves its coefficient onto the factor levels.
bool extended_fa(Term& term, const ConstColumnView& col, const Field& f, std::vector<double>& v) {
  const int32_t levels = col.size() - col.factor_count();
  const bool trait = col.field_offset() == -1;
  if ((!trait && col.field_count() != 1) || levels < 1 || levels > static_cast<int32_t>(v.size())) {
    unable(term, col.number());
    return false;
  }
  std::vector<double> of_a(at(levels), 0.0);
  if (!factor(term, f, levels, of_a)) return false;
  std::copy(of_a.begin(), of_a.end(), v.begin());
  return true;
}

bool component(Term& term, int32_t c, double& q, std::vector<double>& v) {
  namespace kind = column_kind;
  for (int32_t guard = 0; guard <= term.s.facode.columns.count(); ++guard) {
    if (!term.s.facode.columns.valid(c)) return true;  // an alias of nothing: the term adds nothing
    const ConstColumnView col = table_column(term.s.facode, c);
    if (col.kind() == kind::kStructure) {
      c = col.structure_factor();
      continue;
    }
    if (col.kind() == kind::kAnd) {
      q *= static_cast<double>(col.and_weight());
      c = col.argument_column();
      continue;
    }
    break;
  }
  if (!term.s.facode.columns.valid(c)) return true;
  const ConstColumnView col = table_column(term.s.facode, c);
  const int32_t k = col.kind();
  if (k == kind::kFactorOfVariate && col.field_offset() >= 1000) return pair_factor(term, col, v);
  if (k == kind::kSpline || k == kind::kPolynomial || k == kind::kLegendre || k == kind::kFactorOfVariate)
    return basis_term(term, col, read_field(term.s, col.field_offset() + 1), v);
  if (col.is_combination()) return combination(term, c, q, v);
  const int32_t size = static_cast<int32_t>(v.size());
  if (k == kind::kTrait) {
    if (col.size() <= 1) {
      v[0] = 1.0;  // mu
      return true;
    }
    const Field f = read_field(term.s, 0);
    int32_t levels = col.size();
    if (col.factor_count() > 0) levels -= col.factor_count();
    return factor(term, f, std::min(levels, size), v);
  }
  if (k == kind::kUnits || k == kind::kMissingValues || k == kind::kOutlier) return true;
  if (k == kind::kBisquare) return bisquare_term(term, col, v);
  if (k == kind::kVector) return vector_term(term, col, v);
  const Field f = read_field(term.s, col.field_offset() + 1);
  if (k == kind::kAt) return at_level(term, col, f, v);
  if (k == kind::kGroup || (k == kind::kSubset && col.field_count() <= 1)) return mapped_factor(term, col, f, v);
  if (k == kind::kSubset) return subset_fields(term, col, v);
  if (k == kind::kMdz) return mdz_term(term, col, f, v);
  if (k == kind::kMarker) return marker_term(term, col, f, v);
  if (k == kind::kContrastLine) return contrast_values(term, col, f, v);
  if (k == kind::kFamily || k == kind::kMdf) return mapped_levels(term, col, f, v);
  if (k == kind::kQtl) {
    qtl_term(term, col, v);
    return true;
  }
  if (k == kind::kPower) {
    power_term(term, col, v);
    return true;
  }
  if (k <= kind::kSin && k >= kind::kLessThan) {
    if (f.missing) note_averaged(term, f);
    const double x = f.missing ? field_mean(term.s, f.slot) : f.x;
    v[0] = covariate_function(k, x, col.real_argument(), term.s.design.invalid_function_arguments);
    return true;
  }
  if (k == kind::kExtendedFa) return extended_fa(term, col, f, v);
  if (col.field_count() == 1 && (col.contrast_kind() == kind::kHelmert || (col.contrast_kind() == -1 && k >= 0)))
    return contrast(term, col, f, v);
  // A data field (word 1 its declared size, 0 or more) or a relationship factor.
  const bool plain = (k >= kind::kDataField && col.field_count() >= 1) || k == kind::kPedigree || k == kind::kIdentity;
  if (plain && col.field_count() == 1 && size >= 2) return factor(term, f, size, v);
  if (plain && col.field_count() == 1 && size == 1) {
    if (f.missing) note_averaged(term, f);
    v[0] = f.missing ? (field_mean(term.s, f.slot) - col.real_argument()) : f.x - col.real_argument();
    return true;
  }
  if (plain && col.field_count() >= 2 && size == col.field_count()) {
    for (int32_t j = 1; j <= size; ++j) {
      const Field fj = read_field(term.s, col.field_offset() + j);
      if (!fj.missing) {
        v[at(j - 1)] = fj.x;
        continue;
      }
      note_averaged(term, f);
      if (f.has_values() && f.count == size) v[at(j - 1)] = f.weight(j);
      else if (!restricted(term, f)) v[at(j - 1)] = field_mean(term.s, fj.slot);
    }
    return true;
  }
  unable(term, c);
  return false;
}

}  // namespace

bool term_row(State& s, int32_t t, bool forced, std::vector<double>& coefficients) {
  const int32_t m = s.workin.model_term_list[at(t)];
  Term term{s, t, t < static_cast<int32_t>(s.flags.size()) && s.flags[at(t)] != 0, forced, {}};
  int32_t size = s.facode.columns.valid(m) ? table_column(s.facode, m).size() : 0;
  coefficients.assign(at(std::max(size, 0)), 0.0);
  if (size < 1) return true;
  double q = 1.0;
  if (!component(term, m, q, coefficients)) return false;
  // Weighted averages whose weights do not sum to 1 are carried by every
  // term: a term is scaled by the weight sums of the factors it does not
  // average over itself.
  double product = 1.0;
  if (s.normalise) {
    for (int32_t r = 1; r <= s.rows; ++r) {
      if (s.weight_sum[at(r)] == 0.0) continue;
      bool own = false;
      for (const int32_t a : term.averaged_rows) own = own || a == r;
      if (!own) product *= s.weight_sum[at(r)];
    }
  }
  const double scale = std::fabs(product - 1.0) > 1e-7 ? q * product : q;
  if (scale != 1.0)
    for (double& c : coefficients) c *= scale;
  return true;
}

}  // namespace ostrel::design_detail
