// The "!ASSOCIATE" chain of the prediction design.  The levels of each
// later factor of a chain are nested in the levels of the factors before it
// (a site belongs to one region): the data scan records, for every level,
// the combination of the earlier factors' levels it occurs in (its outer
// cell), and a nesting error when a level occurs in two.  A statement then
// averages a chain factor only over the levels nested in the classified
// level, each outer level's weight shared among the levels nested in it;
// without a classified chain factor every occurring level of the chain's
// last factor counts equally.  A crossed factor ("!CROSS") takes part as
// the combinations of its levels with those of the factor before it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "predict/design_steps.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel::design_detail {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

constexpr int32_t kChainCapacity = 8;

void report(const std::string& line) { fio::write_line(channel::kReport, line); }

// Equations before the main-effect term (fixed, else random) of a factor
// row; -1 when the model has no such term.
int32_t main_effect_offset(const State& s, const PredictModelFactor& b) {
  for (const int32_t c : {b.fixed_term, b.random_term})
    for (int32_t i = 1; c > 0 && i <= s.workin.model_term_count; ++i)
      if (s.workin.model_term_list[at(i)] == c) return s.term_offset[at(i)];
  return -1;
}

void skip_every_statement(const State& s) {
  for (int32_t k = 1; k <= s.store.statement_count; ++k) record(s, k).skip_mark = -1;
}

// One nesting error: a level met in a second outer cell (cell > 0), or a
// record without a level of some chain factor (cell 0).
void nesterr(State& s, int64_t unit, int32_t j, const std::vector<int32_t>& level) {
  Chain& c = s.chain;
  ++c.nesting_errors;
  if (j == 0) {
    std::string line = " Nesting error: Incomplete set of factor levels";
    for (int32_t i = 1; i <= c.n; ++i) {
      if (i > 1 && (i - 1) % 9 == 0) {
        report(line);
        line.clear();
      }
      line += fio::format("(I6)", level[at(i)]);
    }
    report(line);
    return;
  }
  const int32_t f = c.outer[at(j)][at(level[at(j)])];
  const int32_t g = c.levels[at(j - 1)];
  const int32_t t = (f - 1) / g;
  const int32_t r = f - t * g;
  // The factor two places out does not exist for the second factor of a
  // component: 0 stands in its field.
  const int32_t outer2 = j - 2 >= c.first_of(j) ? level[at(j - 2)] : 0;
  report(fio::format("(' Warning: Nesting Error detected in PREDICT (unit',I7,')')", unit));
  report(std::string(10, ' ') +
         fio::format("('Level',I8,' of the nested factor ',I0,' is associated')", level[at(j)], j));
  report(std::string(10, ' ') +
         fio::format("('with levels',I4,I5,' and',I4,I5,' of outer factor')", t, r, outer2, level[at(j - 1)]));
}

// The weights of one component (`asswts`): fixed factor h (0: none), the
// factors after the split k up to f.  On entry every level of f holds its
// record count and every earlier level the number of occurring levels of
// f nested in it; on exit each level holds its weight.
void asswts(const State& s, Chain& c, int32_t h, int32_t k, int32_t f) {
  auto& w = c.weight;
  const auto occurs = [&](int32_t j, int32_t l) { return c.outer[at(j)][at(l)] != 0; };
  const auto levels = [&](int32_t j) { return c.levels[at(j)]; };
  const auto print = [&](int32_t j) {
    if (!s.trace) return;
    std::string line;
    for (int32_t l = 1; l <= levels(j); ++l) {
      line += fio::format("(F8.5)", w[at(j)][at(l)]);
      if (l % 10 == 0 || l == levels(j)) {
        fio::write_line(s.debug_channel, line);
        line.clear();
      }
    }
  };
  double total = 0.0;
  for (int32_t l = 1; l <= levels(k + 1); ++l) total += w[at(k + 1)][at(l)];
  for (int32_t l = 1; l <= levels(f); ++l)
    if (w[at(f)][at(l)] > 0.0) w[at(f)][at(l)] = 1.0;
  // The first factor after the fixed one that "!AVERAGE" names: its
  // occurring levels share the weight of their outer level equally (or
  // take the given weights).
  int32_t u = 0;
  for (int32_t j = std::max(k, h) + 1; j <= f && u == 0; ++j)
    if (srow(s, c.row[at(j)]).averaging_code >= 1) u = j;
  if (u == 0) {
    for (int32_t j = (h > 0 ? h : k) + 1; j <= f; ++j)
      for (int32_t l = 1; l <= levels(j); ++l) {
        if (h > 0 && !occurs(j, l)) continue;
        const double divisor = h > 0 ? w[at(h)][at(c.enclosing(j, l, h))] : total;
        w[at(j)][at(l)] = divisor != 0.0 ? w[at(j)][at(l)] / divisor : 0.0;
      }
    for (int32_t j = (h > 0 ? h : k) + 1; j <= f; ++j) print(j);
    return;
  }
  std::vector<std::vector<int64_t>> saved(at(c.n) + 1);
  for (int32_t j = 1; j <= c.n; ++j) saved[at(j)].assign(at(levels(j)) + 1, 0);
  const PredictFactorRow& urow = srow(s, c.row[at(u)]);
  // The given weight of a level: a crossed factor's weights are by its own
  // levels; a level beyond the weights given has none.
  const auto given = [&](const PredictFactorRow& row, int32_t l) {
    const int32_t own = c.own_level(u, l);
    return own <= row.averaging_count ? s.store.level_value[at(row.averaging_code + own - 1)] : 0.0;
  };
  for (int32_t l = 1; l <= levels(u); ++l) saved[at(u)][at(l)] = static_cast<int64_t>(w[at(u)][at(l)]);
  const int32_t from = h > 0 ? h : k + 1;
  for (int32_t j = from; j < u; ++j) std::fill(w[at(j)].begin(), w[at(j)].end(), 0.0);
  int32_t m = 0;
  for (int32_t l = 1; l <= levels(u); ++l) {
    if (!occurs(u, l)) continue;
    ++m;
    if (h > 0) w[at(h)][at(c.enclosing(u, l, h))] += 1.0;
  }
  for (int32_t l = 1; l <= levels(u); ++l) {
    if (w[at(u)][at(l)] == 0.0) continue;
    double weight = 0.0;
    if (urow.averaging_count >= 1) {
      weight = given(urow, l);
    } else if (h > 0) {
      const double share = w[at(h)][at(c.enclosing(u, l, h))];
      weight = share != 0.0 ? 1.0 / share : 0.0;
    } else {
      weight = 1.0 / m;
    }
    w[at(u)][at(l)] = weight;
    for (int32_t j = u - 1; j > from; --j) w[at(j)][at(c.enclosing(u, l, j))] += weight;
    if (h == 0 && from < u) w[at(from)][at(c.enclosing(u, l, from))] += weight;
  }
  for (int32_t j = from + (h > 0 ? 1 : 0); j <= u; ++j) print(j);
  for (int32_t j = u + 1; j <= f; ++j) {
    const bool equal_shares = srow(s, c.row[at(j)]).averaging_code >= 1;
    if (equal_shares) {
      std::fill(saved[at(j - 1)].begin(), saved[at(j - 1)].end(), 0);
      for (int32_t l = 1; l <= levels(j); ++l)
        if (occurs(j, l)) ++saved[at(j - 1)][at(c.enclosing(j, l, j - 1))];
    }
    for (int32_t l = 1; l <= levels(j); ++l) {
      if (!occurs(j, l)) continue;
      const double old = w[at(j)][at(l)];
      const int32_t e = c.enclosing(j, l, j - 1);
      const double share = static_cast<double>(saved[at(j - 1)][at(e)]);
      saved[at(j)][at(l)] = static_cast<int64_t>(old);
      const double base = w[at(j - 1)][at(e)] / (share != 0.0 ? share : 1.0);
      w[at(j)][at(l)] = equal_shares ? base : old * base;
    }
    print(j);
  }
}

}  // namespace

int32_t Chain::enclosing(int32_t j, int32_t l, int32_t i) const {
  if (i == j) return l;
  if (i < first_of(j) || i > j || l < 1 || l > levels[at(j)]) return 0;
  int32_t c = outer[at(j)][at(l)];
  if (c == 0) return 0;
  for (int32_t m = j - 1; m >= i; --m) {
    const int32_t d = (c - 1) % levels[at(m)] + 1;
    if (m == i) return d;
    c = (c - 1) / levels[at(m)] + 1;
  }
  return 0;
}

bool chain_setup(State& s) {
  Chain& c = s.chain;
  c = Chain{};
  const int32_t position = record(s, 1).associate_position;
  if (position <= 0) return true;
  const int32_t count = s.store.integer_list[at(position)];
  const int32_t split = count / 10;
  const int32_t n = split + count % 10;
  if (n < 2 || n > kChainCapacity) return true;
  c.row.assign(at(n) + 1, 0);
  c.levels.assign(at(n) + 1, 0);
  c.offset.assign(at(n) + 1, 0);
  int32_t crossed = 0;
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t r = s.store.integer_list[at(position + j)];
    const PredictModelFactor& b = brow(s, r);
    const int32_t levels = size_or_zero(s.facode, b.column);
    const int32_t offset = r >= 1 && r <= s.rows ? main_effect_offset(s, b) : -1;
    if (offset < 0 || levels < 2 || offset + levels > s.in->equations) {
      out(s, " Warning: Failed to set up association for PREDICT in relation to ");
      out(s,
          std::string(10, ' ') + column_name(s, b.column, 20) + " Both factors must appear in model as main factors.");
      out(s, fio::format("(' Aborting PREDICT statement',I4)", j));
      skip_every_statement(s);
      return false;
    }
    // A factor smaller than the one before it in its component is crossed
    // with it (the parser keeps such a factor in place only for "!CROSS");
    // the last one is taken.
    const bool first_of_component = j == 1 || j == split + 1;
    if (!first_of_component && levels < c.levels[at(j - 1)]) crossed = j;
    c.row[at(j)] = r;
    c.levels[at(j)] = levels;
    c.offset[at(j)] = offset;
  }
  c.n = n;
  c.split = split;
  c.segment = c.offset;
  if (crossed > 0) {
    // Each own level gets a place within every level of the factor before
    // it; those places lie after the segments of all other chain factors.
    c.crossed = crossed;
    c.crossed_levels = c.levels[at(crossed)];
    int32_t end = 0;
    for (int32_t j = 1; j <= n; ++j)
      if (j != crossed) end = std::max(end, c.offset[at(j)] + c.levels[at(j)]);
    c.levels[at(crossed)] = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(c.levels[at(crossed)]) * c.levels[at(crossed - 1)], INT32_MAX));
    c.segment[at(crossed)] = end;
  }
  // Outer cells number the combinations of a component's levels in 32 bits.
  for (const auto& [first, last] : {std::pair{1, split}, std::pair{split + 1, n}}) {
    int64_t cells = 1;
    for (int32_t j = first; j <= last; ++j) cells = std::min<int64_t>(cells * c.levels[at(j)], int64_t{1} << 40);
    if (cells <= INT32_MAX) continue;
    out(s, " Warning: Failed to set up association for PREDICT: too many combinations of the !ASSOCIATE factor levels");
    skip_every_statement(s);
    c = Chain{};
    return false;
  }
  if (s.debug) {
    std::string line = " NEST";
    for (int32_t j = 1; j <= n; ++j) line += fio::format("(2I7)", c.segment[at(j)], c.levels[at(j)]);
    fio::write_line(s.debug_channel, line);
  }
  c.outer.assign(at(n) + 1, {});
  c.count.assign(at(n) + 1, {});
  c.weight.assign(at(n) + 1, {});
  for (int32_t j = 1; j <= n; ++j) {
    c.outer[at(j)].assign(at(c.levels[at(j)]) + 1, 0);
    c.count[at(j)].assign(at(c.levels[at(j)]) + 1, 0.0);
  }
  return true;
}

void chain_record(State& s, int64_t unit, const std::vector<int32_t>& equations) {
  Chain& c = s.chain;
  if (!c.exists()) return;
  std::vector<int32_t> level(at(c.n) + 1, 0);
  for (int32_t j = 1; j <= c.n; ++j)
    for (const int32_t e : equations)
      if (level[at(j)] == 0 && e > c.offset[at(j)] && e <= c.offset[at(j)] + c.own_levels(j))
        level[at(j)] = e - c.offset[at(j)];
  for (int32_t j = 1; j <= c.n; ++j)
    if (level[at(j)] == 0) return nesterr(s, unit, 0, level);
  if (const int32_t p = c.crossed; p > 0) level[at(p)] += (level[at(p - 1)] - 1) * c.crossed_levels;
  for (int32_t j = 1; j <= c.n; ++j) {
    int32_t cell = 0;
    for (int32_t m = c.first_of(j); m < j; ++m) cell = cell * c.levels[at(m)] + level[at(m)] - 1;
    ++cell;
    int32_t& stored = c.outer[at(j)][at(level[at(j)])];
    if (stored != 0 && stored != cell) {
      nesterr(s, unit, j, level);
      continue;
    }
    stored = cell;
    c.count[at(j)][at(level[at(j)])] += 1.0;
  }
}

namespace {

// Entry values of the weights: the record counts of each component's last
// factor, and for every earlier factor the number of occurring levels of
// the last factor nested in each of its levels.
void entry_values(Chain& c) {
  for (int32_t j = 1; j <= c.n; ++j) {
    const int32_t f = c.last_of(j);
    c.weight[at(j)] = j == f ? c.count[at(j)] : std::vector<double>(at(c.levels[at(j)]) + 1, 0.0);
    if (j == f) continue;
    for (int32_t l = 1; l <= c.levels[at(f)]; ++l)
      if (const int32_t e = c.enclosing(f, l, j); e > 0) c.weight[at(j)][at(e)] += 1.0;
  }
}

void component_weights(const State& s, Chain& c, int32_t component) {
  if (component == 2 && c.n > c.split) asswts(s, c, c.fixed[2], c.split, c.n);
  if (component == 1 && c.split > 0) asswts(s, c, c.fixed[1], 0, c.split);
}

// The chain restricted to the part that holds own level `own` of the
// crossed factor: levels of the crossed factor's component that enclose
// no such combination no longer occur.
void restrict_to_crossed_level(Chain& m, int32_t own) {
  const int32_t p = m.crossed;
  const int32_t first = m.first_of(p);
  const int32_t f = m.last_of(p);
  std::vector<std::vector<bool>> keep(at(f) + 1);
  for (int32_t j = first; j <= f; ++j) keep[at(j)].assign(at(m.levels[at(j)]) + 1, false);
  for (int32_t l = 1; l <= m.levels[at(f)]; ++l) {
    if (m.outer[at(f)][at(l)] == 0 || m.own_level(p, m.enclosing(f, l, p)) != own) continue;
    for (int32_t j = first; j <= f; ++j)
      if (const int32_t e = m.enclosing(f, l, j); e > 0) keep[at(j)][at(e)] = true;
  }
  for (int32_t j = first; j <= f; ++j)
    for (int32_t l = 1; l <= m.levels[at(j)]; ++l)
      if (!keep[at(j)][at(l)]) {
        m.outer[at(j)][at(l)] = 0;
        m.count[at(j)][at(l)] = 0.0;
      }
}

// The own level of the crossed factor in the cell (0: not given).
int32_t crossed_level_in_cell(const State& s) {
  const Chain& c = s.chain;
  const int32_t key = brow(s, c.row[at(c.crossed)]).key;
  if (key < 0 || key >= static_cast<int32_t>(s.pseudo.size()) || s.pseudo[at(key)] == kMissing) return 0;
  const int64_t l = nint(s.pseudo[at(key)]);
  return l >= 1 && l <= c.crossed_levels ? static_cast<int32_t>(l) : 0;
}

// The weight of chain level l of factor j in the current cell.
double level_weight(const State& s, int32_t j, int32_t l) {
  const Chain& c = s.chain;
  const int32_t h = c.fixed[c.component(j)];
  // A factor enclosing the classified one is given by its level; left
  // missing, the classified level does not occur and it adds nothing.
  if (h >= j) return 0.0;
  if (h > 0) {
    const int32_t key = brow(s, c.row[at(h)]).key;
    if (key < 0 || key >= static_cast<int32_t>(s.pseudo.size()) || s.pseudo[at(key)] == kMissing) return 0.0;
    if (c.enclosing(j, l, h) != nint(s.pseudo[at(key)])) return 0.0;
  }
  if (c.crossed_classified && c.component(j) == c.component(c.crossed)) {
    const int32_t own = crossed_level_in_cell(s);
    return own > 0 ? c.crossed_weight[at(own)][at(j)][at(l)] : 0.0;
  }
  return c.weight[at(j)][at(l)];
}

}  // namespace

bool chain_weights(State& s) {
  Chain& c = s.chain;
  if (!c.exists()) return true;
  c.fixed[1] = c.fixed[2] = 0;
  c.crossed_classified = false;
  int32_t first_classified[3] = {0, 0, 0};
  for (int32_t j = 1; j <= c.n; ++j) {
    if (srow(s, c.row[at(j)]).column == 0) continue;
    // The first classified factor of a component fixes it; the crossed
    // factor may be classified after it as well, its level then selecting
    // among the combinations.  A classified crossed factor is kept apart
    // from the fixed factor: its level does not say the levels before it.
    int32_t& first = first_classified[c.component(j)];
    if (first == 0 || j == c.crossed) {
      if (first == 0) first = j;
      if (j == c.crossed) c.crossed_classified = true;
      else c.fixed[c.component(j)] = j;
      continue;
    }
    const std::string one = column_name(s, brow(s, c.row[at(first)]).column, 48);
    const std::string two = column_name(s, brow(s, c.row[at(j)]).column, 48);
    const auto trim = [](std::string t) { return t.erase(t.find_last_not_of(' ') + 1); };
    q7verror((" Predict !ASSOCIATE qualifier confusion " + trim(two)).substr(0, 88), 2);
    abandon(s, {fio::format("(' Notice: Aborting: PREDICT statement',I4)", s.k),
                std::string(9, ' ') + "Unable to predict both associated factors " + trim(one) + " and " + trim(two)});
    return false;
  }
  entry_values(c);
  component_weights(s, c, 2);
  component_weights(s, c, 1);
  if (!c.crossed_classified) return true;
  c.crossed_weight.assign(at(c.crossed_levels) + 1, {});
  for (int32_t own = 1; own <= c.crossed_levels; ++own) {
    Chain m = c;
    restrict_to_crossed_level(m, own);
    entry_values(m);
    component_weights(s, m, c.component(c.crossed));
    c.crossed_weight[at(own)] = std::move(m.weight);
  }
  return true;
}

void chain_enclosing_levels(State& s) {
  const Chain& c = s.chain;
  for (const int32_t h : {c.fixed[1], c.fixed[2]}) {
    if (h == 0) continue;
    const int32_t key = brow(s, c.row[at(h)]).key;
    if (key < 0 || key >= static_cast<int32_t>(s.pseudo.size()) || s.pseudo[at(key)] == kMissing) continue;
    const int64_t l = nint(s.pseudo[at(key)]);
    if (l < 1 || l > c.levels[at(h)]) continue;
    for (int32_t i = c.first_of(h); i < h; ++i) {
      // A classified crossed factor keeps its own level.
      if (i == c.crossed && c.crossed_classified) continue;
      const int32_t e = c.enclosing(h, static_cast<int32_t>(l), i);
      const int32_t slot = brow(s, c.row[at(i)]).key;
      if (e > 0 && slot >= 0 && slot < static_cast<int32_t>(s.pseudo.size())) s.pseudo[at(slot)] = c.own_level(i, e);
    }
  }
}

double chain_weight(const State& s, int32_t r, int32_t level) {
  const Chain& c = s.chain;
  const int32_t j = c.position(r);
  if (j == 0 || level < 1 || level > c.own_levels(j)) return 0.0;
  if (j != c.crossed) return level_weight(s, j, level);
  // An own level of the crossed factor: its combinations with every level
  // of the factor before it.
  double sum = 0.0;
  for (int32_t b = 1; b <= c.levels[at(j - 1)]; ++b) sum += level_weight(s, j, (b - 1) * c.crossed_levels + level);
  return sum;
}

void association_block(const State& s) {
  const Chain& c = s.chain;
  if (!c.exists() || c.n - c.split < 1) return;
  // One word per equation, or further when the crossed factor's places lie
  // beyond the last equation.
  int32_t words = s.in->equations;
  for (int32_t j = 1; j <= c.n; ++j) words = std::max(words, c.segment[at(j)] + c.levels[at(j)]);
  std::vector<int32_t>& block = s.design.association;
  block.assign(at(words) + 28, 0);  // 1-based: 27 header words, then the outer cells
  block[1] = kChainCapacity;
  block[2] = c.split;
  block[3] = c.n - c.split;
  for (int32_t j = 1; j <= c.n; ++j) {
    block[at(3 + j)] = c.row[at(j)];
    block[at(11 + j)] = c.segment[at(j)];
    block[at(19 + j)] = c.levels[at(j)];
    for (int32_t l = 1; l <= c.levels[at(j)]; ++l) block[at(27 + c.segment[at(j)] + l)] = c.outer[at(j)][at(l)];
  }
}

}  // namespace ostrel::design_detail
