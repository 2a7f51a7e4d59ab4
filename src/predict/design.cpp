/*
 * Turns the PREDICT statements into sparse rows of coefficients, kept per equation as linked lists
 * ordered by prediction number. q7vprd first fixes the term offsets, the chain and the present
 * factors, then scans the data once, because the counts from that scan feed the averaging weights
 * of the statements. Each statement then passes through averaging, chain, parallel and present
 * set-up before design_statement steps through its cells. The steps share one State, whose k
 * selects the current statement and whose abandoned flag ends that statement alone, while
 * kDesignFailed ends the whole design.
 */
#include "predict/design.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "model/e4dsgn.h"
#include "predict/design_steps.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace design_detail {

namespace {
std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }
}  // namespace

// A const State does not protect the store behind it: callers write skip marks and levels through
// these references.
PredictStatement& record(const State& s, int32_t k) { return s.store.statement[at(k)]; }
// Depends on s.k, so the current statement must be set first; brow is the same for every
// statement.
PredictFactorRow& srow(const State& s, int32_t r) { return s.store.statement_row(s.k, r); }
const PredictModelFactor& brow(const State& s, int32_t r) { return s.store.model_factor[at(r)]; }
void out(const State& s, const std::string& line) {
  if (s.workin.prediction_channel > 0) fio::write_line(s.workin.prediction_channel, line);
}
std::string column_name(const State& s, int32_t c, std::size_t width) {
  if (!s.facode.columns.valid(c)) return std::string(width, ' ');
  return std::string(s.facode.columns.name(c).sub(1, width));
}
// Ends only the current statement: the caller has to test s.abandoned and return, and q7vprd then
// goes on to the next one.
void abandon(State& s, const std::vector<std::string>& lines) {
  for (const auto& l : lines) out(s, l);
  record(s, s.k).skip_mark = -1;
  s.abandoned = true;
}

namespace {

constexpr int32_t kMinimumSpace = 1000;

// Every statement's skip mark becomes -4: the design as a whole failed.
int32_t fail_all(const State& s) {
  for (int32_t k = 1; k <= s.store.statement_count; ++k) record(s, k).skip_mark = -4;
  return kDesignFailed;
}

// Each offset is taken before its own term joins the list, so it counts only what precedes the
// term, and column j (from 1) of term i is equation term_offset[i] + j.
void term_offsets(State& s) {
  const int32_t n = s.workin.model_term_count;
  s.term_offset.assign(at(n) + 1, 0);
  std::vector<int32_t> terms;
  for (int32_t i = 1; i <= n; ++i) {
    s.term_offset[at(i)] = design_equation_count(terms, s.facode);
    terms.push_back(s.workin.model_term_list[at(i)]);
  }
}

// One pass over the stored design rows: the sums and entry counts of every
// equation, and the counts of the present cells.
bool scan_data(State& s) {
  // Element 0 is unused. These arrays are filled even without data, so later lookups find zero
  // counts rather than an empty vector.
  s.value_sum.assign(at(s.in->equations) + 1, 0.0);
  s.entry_count.assign(at(s.in->equations) + 1, 0);
  s.present_counts.clear();
  if (s.in->rows == nullptr) return true;
  DesignRows& rows = *s.in->rows;
  std::vector<int32_t> equations;
  for (int64_t n = 1; n <= rows.row_count; ++n) {
    DesignRow row = rows.row(n);
    if (row.response() == kMissing || row.size() < 1) continue;
    std::vector<std::vector<int32_t>> level(s.present.size());
    equations.clear();
    for (const DesignEntry e : row) {
      if (e.equation < 1 || e.equation > s.in->equations) continue;
      s.value_sum[at(e.equation)] += e.value;
      ++s.entry_count[at(e.equation)];
      if (s.chain.exists()) equations.push_back(e.equation);
      for (std::size_t i = 0; i < s.present.size(); ++i) {
        const PresentFactor& f = s.present[i];
        // A level is the equation's place in the factor's block: with offset 5 and 3 levels,
        // equation 7 is level 2.
        if (e.equation > f.offset && e.equation <= f.offset + f.levels) level[i].push_back(e.equation - f.offset);
      }
    }
    // Must come before the test for present factors, since a chain needs every usable row even
    // when nothing is marked present.
    chain_record(s, n, equations);
    if (s.present.empty()) continue;
    // A row may hold two levels of one present factor; each is counted.
    std::size_t twice = s.present.size();
    // twice is the index of the one factor allowed two levels in a row, and the table size means
    // there is none. A third level, or a second such factor, stops the scan.
    for (std::size_t i = 0; i < s.present.size(); ++i) {
      if (level[i].size() > 2 || (level[i].size() == 2 && twice != s.present.size())) {
        out(s, fio::format("(' Error forming !PRESENT table row ',I3,'. GIVING up.')", static_cast<int32_t>(i + 1)));
        out(s, "       The model terms are too complicated.");
        return false;
      }
      if (level[i].size() == 2) twice = i;
    }
    for (int32_t pass = 0; pass < (twice == s.present.size() ? 1 : 2); ++pass) {
      int64_t key = 1;
      for (std::size_t i = 0; i < s.present.size() && key > 0; ++i) {
        if (level[i].empty()) {
          key = 0;
          break;
        }
        const int32_t l = i == twice ? level[i][at(pass)] : level[i][0];
        // Builds a 1-based mixed-radix key with the last factor fastest: level 2 of the first
        // factor and level 3 of a second with 4 levels give 3 + (2 - 1) * 4 = 7. A row lacking a
        // level of some present factor gets key 0 and is not counted.
        key = l + (key - 1) * s.present[i].levels;
      }
      if (key > 0) ++s.present_counts[key];
    }
  }
  return true;
}

// The equation offset of the main-effect term of a factor row, or -1.
int32_t factor_offset(const State& s, const PredictModelFactor& b) {
  // The fixed term is looked for first. Codes of zero or below never match, so a factor of several
  // fields yields -1 from them.
  for (const int32_t c : {b.fixed_term, b.random_term})
    for (int32_t i = 1; c > 0 && i <= s.workin.model_term_count; ++i)
      if (s.workin.model_term_list[at(i)] == c) return s.term_offset[at(i)];
  return -1;
}

void chain_weight_sum(const State& s, int32_t r, int32_t j, double sum);

// Averaging set-up of the statement's rows: which rows are stepped, the
// weight sums of "!AVERAGE" lists, and equal weights over the levels that
// occur in the data for factors whose levels do not all occur.
void averaging_setup(State& s) {
  // In current_level, 0 marks a row that design_statement steps through and -1 one that it leaves
  // out.
  s.weight_sum.assign(at(s.rows) + 1, 0.0);
  s.normalise = false;
  s.trait_row = 0;
  for (int32_t r = 1; r <= s.rows && !s.abandoned; ++r) {
    PredictFactorRow& row = srow(s, r);
    const PredictModelFactor& b = brow(s, r);
    if (s.facode.columns.valid(b.column) && table_column(s.facode, b.column).kind() == column_kind::kTrait)
      s.trait_row = r;
    if (row.column != 0 && b.key != 0) {
      if (row.level_count < 1) out(s, "Q7VPRD FAILURE AA 100");
      row.current_level = row.level_count < 1 ? -1 : 0;
      continue;
    }
    row.current_level = -1;
    if (row.column != 0) continue;  // the trait factor: its own loop
    if (row.averaging_code < 0 && row.level_count >= 1) {
      row.current_level = 0;  // a present factor is stepped over its levels
      continue;
    }
    if (b.key == 0) continue;  // the trait factor: averaged by its own loop
    const int32_t levels = size_or_zero(s.facode, b.column);
    const int32_t in_chain = s.chain.position(r);
    if (row.averaging_code > 0 && row.averaging_count > 0) {
      double sum = 0.0;
      // Weights beyond the factor's level count are left out of the sum, but a column without
      // levels still contributes its first weight.
      for (int32_t j = 0; j < std::min(row.averaging_count, std::max(levels, 1)); ++j)
        sum += s.store.level_value[at(row.averaging_code + j)];
      if (in_chain > 0) {
        chain_weight_sum(s, r, in_chain, sum);
        continue;
      }
      s.weight_sum[at(r)] = sum;
      // One list whose sum is off by more than the tolerance sets the flag for the whole
      // statement.
      s.normalise = s.normalise || std::fabs(sum - 1.0) > static_cast<double>(1e-5f);
      continue;
    }
    // A chain factor is averaged over the levels nested in its outer
    // levels, which are levels that occur.
    if (in_chain > 0) continue;
    // Equal weights over the levels seen in the data, for a factor that is
    // averaged: named in "!AVERAGE", or with a fixed term of its own.
    const bool averaged = row.averaging_code > 0 || b.fixed_term > 0;
    const int32_t offset = factor_offset(s, b);
    // The last test keeps the level loop below inside entry_count.
    if (!averaged || levels < 2 || offset < 0 || offset + levels > s.in->equations) continue;
    int32_t seen = 0;
    for (int32_t j = 1; j <= levels; ++j) seen += s.entry_count[at(offset + j)] > 0 ? 1 : 0;
    // With every level seen, or none, no list is written and the row keeps its averaging fields.
    if (seen == levels || seen == 0) continue;
    const int32_t next = s.store.level_value_next;
    // The level store is shared by all statements and only grows here, so a list that would not
    // fit abandons this statement with mark -2.
    if (next + levels >= kLevelValueCapacity) {
      record(s, s.k).skip_mark = -2;
      s.abandoned = true;
      return;
    }
    // The list covers every level, so its positions still match level numbers: 4 levels with the
    // third absent give 1/3, 1/3, 0, 1/3.
    for (int32_t j = 1; j <= levels; ++j)
      s.store.level_value[at(next + j - 1)] = s.entry_count[at(offset + j)] > 0 ? 1.0 / seen : 0.0;
    row.averaging_code = next;
    row.averaging_count = levels;
    s.store.level_value_next = next + levels;
  }
}

// The "!AVERAGE" weights of a chain factor give, within each level of the
// last classified chain factor before it, the shares of the levels nested
// there: they sum to that factor's level count.  They are used as given;
// the weights of other terms are not scaled by them.
void chain_weight_sum(const State& s, int32_t r, int32_t j, double sum) {
  // Without a classified factor earlier in the same component the expected sum stays 1. After a
  // classified factor of 4 levels it is 4. A mismatch only prints a notice.
  const Chain& c = s.chain;
  int32_t expected = 1;
  for (int32_t i = c.first_of(j); i < j; ++i)
    if (srow(s, c.row[at(i)]).column != 0) expected = c.levels[at(i)];
  if (std::fabs(sum - expected) <= static_cast<double>(1e-5f)) return;
  out(s, " Notice: The sum of weights for " + column_name(s, brow(s, r).column, 20) + " is " +
             fio::format("(F6.2)", sum) + ", but expecting" + fio::format("(I6)", expected));
}

// Values per level of a row: the field count of a factor of several fields.
int32_t values_per_level(const State& s, int32_t r) {
  const PredictModelFactor& b = brow(s, r);
  // A negative term code carries the field count: -3 means three values for each level, while
  // positive codes give 1.
  return std::max({1, -b.fixed_term, -b.random_term});
}

// "!PARALLEL": every parallel factor must have as many levels as the first.
void parallel_setup(State& s) {
  PredictStatement& rec = record(s, s.k);
  // A value of -1 makes every classified row with levels parallel. The first gets code 1 and
  // leads; the rest get -1, which keeps them out of the stepping.
  if (rec.parallel_row == -1) {
    bool first = true;
    for (int32_t r = 1; r <= s.rows; ++r) {
      PredictFactorRow& row = srow(s, r);
      if (row.column == 0 || row.level_count < 1) continue;
      row.parallel_code = first ? 1 : -1;
      if (first) rec.parallel_row = r;
      first = false;
    }
  }
  if (rec.parallel_row <= 0) return;
  // Lengths are compared in levels, not stored values: 6 values at 3 per level count as 2.
  const int32_t lead = srow(s, rec.parallel_row).level_count / values_per_level(s, rec.parallel_row);
  for (int32_t r = 1; r <= s.rows; ++r) {
    const PredictFactorRow& row = srow(s, r);
    if (row.parallel_code == 0) continue;
    const int32_t n = row.level_count / values_per_level(s, r);
    if (lead >= 1 && n == lead) continue;
    abandon(s,
            {" !PARALLEL qualifier argument lists are not all ", fio::format("(' of the same length.',2I4)", lead, n),
             fio::format("(' Aborting PREDICT statement',I4)", s.k)});
    return;
  }
}

// Inserts `value` under prediction p into the row of equation e.
bool savecol(const State& s, int32_t e, int32_t p, double value) {
  // Node e is the fixed head of equation e's list, and columns ascend along the links. row_cache
  // holds the last node touched, so predictions arriving in rising order need no walk from the
  // head.
  predict_design_t& d = s.design;
  int32_t k = d.row_cache[at(e)];
  // Links run forward only, so a cached node already past p forces a restart at the head.
  if (d.node[at(k)].column > p) k = e;
  PredictionNode* n = &d.node[at(k)];
  // A column of zero or below marks an unused head, which takes the first entry without using up a
  // spare node.
  if (n->column <= 0) {
    *n = {p, 0, value};
    d.row_cache[at(e)] = k;
    return true;
  }
  for (;;) {
    n = &d.node[at(k)];
    if (n->column == p) {
      n->value += value;
      return true;
    }
    if (n->column > p || n->next == 0) {
      // The capacity is tested before anything is linked, so a refusal leaves the list intact.
      if (d.node_counter >= d.node_capacity) return false;
      const int32_t fresh = ++d.node_counter;
      // No pointer to the preceding node is kept, so the larger entry moves to the new node and p
      // takes its place. Inserting 4 into 2, 5 copies 5 to the fresh node and overwrites the old
      // one with 4, and the link from 2 still holds.
      if (n->column > p) {
        d.node[at(fresh)] = *n;
        *n = {p, fresh, value};
        d.row_cache[at(e)] = k;
      } else {
        d.node[at(fresh)] = {p, 0, value};
        n->next = fresh;
        d.row_cache[at(e)] = fresh;
      }
      return true;
    }
    k = n->next;
  }
}

// The three vectors run in parallel, one element per stepped row, and the indexes start at 0.
struct Cells {
  std::vector<int32_t> order;  // stepped rows, the last fastest
  std::vector<int32_t> count;  // their levels
  std::vector<int32_t> index;  // their current level indexes
};

// Levels of several values lie side by side: with m = 2, index 3 copies the values at
// level_position + 6 and + 7 into fields key and key + 1. Fields outside the pseudo record are
// passed over.
void copy_levels(State& s, int32_t r, int32_t index) {
  const PredictFactorRow& row = srow(s, r);
  const int32_t m = values_per_level(s, r);
  const int32_t key = brow(s, r).key;
  for (int32_t i = 0; i < m; ++i)
    if (key + i >= 0 && key + i < static_cast<int32_t>(s.pseudo.size()))
      s.pseudo[at(key + i)] = s.store.level_value[at(row.level_position + index * m + i)];
}

// The coefficients of the cell in the pseudo record, by equation; false
// when the statement is abandoned.
bool cell_row(State& s, std::map<int32_t, double>& coefficients) {
  coefficients.clear();
  const PredictStatement& rec = record(s, s.k);
  std::vector<double> v;
  for (int32_t t = 1; t <= s.workin.model_term_count; ++t) {
    const std::span<const int32_t> sel = s.in->selection;
    // Terms past the end of the selection list, or with a number below 1, always take part.
    if (at(t) < sel.size() && sel[at(t)] >= 1 && sel[at(t)] != s.in->selector) continue;
    // The ignore list holds one mark per term: -1 drops the term, and 1 is handed to term_row as
    // its force argument. Without a list every mark is 0.
    const int32_t mark = rec.ignore_list_position > 0 ? s.store.integer_list[at(rec.ignore_list_position + t - 1)] : 0;
    if (mark == -1) continue;
    if (!term_row(s, t, mark == 1, v)) return false;
    for (std::size_t j = 0; j < v.size(); ++j)
      if (v[j] != 0.0) coefficients[s.term_offset[at(t)] + static_cast<int32_t>(j) + 1] += v[j];
  }
  return true;
}

// kFull costs only the current statement; kInvalid ends the design.
enum class Stored { kOk, kFull, kInvalid };

Stored store_cell(const State& s, int32_t p, double w, const std::map<int32_t, double>& coefficients,
                  std::vector<double>& mean_row, bool variances_only, int32_t first) {
  predict_design_t& d = s.design;
  if (coefficients.empty()) return Stored::kOk;
  // The map is ordered by equation, so testing its last key covers all the entries.
  if (coefficients.rbegin()->first > s.in->equations) {
    q7verror("Internal error: Invalid PREDICT design!", 3);
    return Stored::kInvalid;
  }
  // With variances only, each prediction is its own group. Otherwise all share the statement's
  // first number, which ties them into one block.
  if (d.pcode[at(p)].group == 0) d.pcode[at(p)].group = variances_only ? p : first;
  // Each entry needs at most one new node, so this test made in advance keeps a cell from being
  // stored in part.
  if (static_cast<int64_t>(d.node_counter) + static_cast<int64_t>(coefficients.size()) > d.node_capacity)
    return Stored::kFull;
  for (const auto& [e, v] : coefficients) {
    if (v == 0.0) continue;
    if (!savecol(s, e, p, w * v)) return Stored::kFull;
    if (variances_only) mean_row[at(e)] += w * v;
  }
  return Stored::kOk;
}

// The trait levels of the statement's loop: 0 stands for an averaged trait.
std::vector<double> trait_levels(const State& s) {
  // A classified trait uses its listed values, and an averaged one gives a single pass with
  // kMissing. Otherwise levels 1 up to the trait count are used, with at least one pass.
  if (s.trait_row > 0) {
    const PredictFactorRow& row = srow(s, s.trait_row);
    if (row.column != 0 && row.level_count >= 1)
      return {s.store.level_value.begin() + row.level_position,
              s.store.level_value.begin() + row.level_position + row.level_count};
    if (row.averaging_code > 0 && row.averaging_count > 0) return {kMissing};
  }
  std::vector<double> levels;
  for (int32_t l = 1; l <= std::max(s.facode.trait_count, 1); ++l) levels.push_back(l);
  return levels;
}

// An abandoned statement keeps the prediction numbers it has taken, since
// rows of its cells may be stored under them: a later statement must not
// take them up (a present-mode block is reserved whole), and each takes
// one word of the variance store, as a prediction outside any block does,
// so that the store still holds every allocated prediction.
void keep_abandoned(const State& s, int32_t base, int64_t n) {
  predict_design_t& d = s.design;
  if (s.has_present) d.current_prediction = std::max<int32_t>(d.current_prediction, base + static_cast<int32_t>(n));
  if (d.current_prediction <= base) return;
  // Group 0 takes these numbers out of any block. With base 10 and 13 reached, three words are
  // added to the variance size.
  for (int32_t p = base + 1; p <= d.current_prediction; ++p) d.pcode[at(p)].group = 0;
  d.variance_size += d.current_prediction - base;
  d.statement[at(s.k)].held_last = d.current_prediction;
}

// The predictions of one statement: numbering, cells and stored rows.
// Returns kDesignFailed when the design as a whole must end.
int32_t design_statement(State& s) {
  // Counts the predictions and checks the room for them, then forms and stores each cell, and last
  // closes the range. An early return leaves variance_size covering every number taken so far.
  predict_design_t& d = s.design;
  PredictStatement& rec = record(s, s.k);
  const int32_t base = d.current_prediction;
  // Without standard errors of differences or margins only the variances are needed, which decides
  // both the grouping and the store size.
  const bool variances_only = rec.sed_code == 0 && rec.margin_code == 0;
  const std::vector<double> traits = trait_levels(s);
  const int32_t trait_count = static_cast<int32_t>(traits.size());
  Cells cells;
  int64_t classify_cells = 1;
  for (int32_t i = 1; i <= s.rows; ++i) {
    const int32_t r = srow(s, i).sort_number;
    if (r < 1 || r > s.rows) continue;
    const PredictFactorRow& row = srow(s, r);
    if (row.current_level < 0 || row.parallel_code < 0) continue;
    cells.order.push_back(r);
    cells.count.push_back(row.level_count / values_per_level(s, r));
    cells.index.push_back(0);
    // Only classified rows multiply the number of predictions. A stepped present factor adds
    // passes that accumulate into the same ones: 3 classified levels by 4 present levels make 12
    // passes but 3 predictions per trait.
    if (row.column >= 1) classify_cells *= cells.count.back();
  }
  if (s.trace) trace_statement_start(s);
  for (const int32_t c : cells.count)
    if (c < 1) {
      abandon(s, {});
      return kDesignDone;
    }
  const int64_t n = classify_cells * trait_count;
  // The extra 1 reserves a number for the statement mean, taken after the cells are done.
  if (base + n + 1 > d.pcode_capacity) {
    q7verror("Predict table overflow. PREDICT statement(s) skipped.", 3);
    out(s, " Error: PCODE TABLE OVERFLOW [" + std::to_string(base + n + 1) + " > " + std::to_string(d.pcode_capacity) +
               "]. PREDICT statement is " + std::to_string(s.k) + " skipped.");
    out(s, std::string(8, ' ') + (n >= d.pcode_capacity
                                      ? "This predict will need to be split into parts across several runs."
                                      : "This predict may work if all other PREDICT statements are omitted."));
    rec.skip_mark = -5;
    return kDesignDone;
  }
  // store_cell assigns a group only where it finds 0, so the whole range is cleared first.
  for (int64_t p = base + 1; p <= base + n; ++p) d.pcode[at(p)].group = 0;
  std::vector<double> mean_row(at(s.in->equations) + 1, 0.0);
  std::map<int32_t, double> coefficients;
  const int32_t parallel_lead = rec.parallel_row;
  for (bool more = true; more;) {
    // Refilled for every cell, so that no level from the previous cell, including those derived
    // from the chain, carries over.
    std::fill(s.pseudo.begin(), s.pseudo.end(), kMissing);
    int64_t classify = 0;
    for (std::size_t i = 0; i < cells.order.size(); ++i) {
      const int32_t r = cells.order[i];
      copy_levels(s, r, cells.index[i]);
      // Parallel followers are not stepped; they move with the lead by taking its index.
      if (r == parallel_lead)
        for (int32_t f = 1; f <= s.rows; ++f)
          if (srow(s, f).parallel_code < 0) copy_levels(s, f, cells.index[i]);
      // Numbers the classified cell from 0: counts 2 and 3 with indexes 1 and 2 give 1 * 3 + 2 =
      // 5.
      if (srow(s, r).column >= 1) classify = classify * cells.count[i] + cells.index[i];
    }
    // Reads the classified levels back from the pseudo record, so it must follow the copying
    // above.
    chain_enclosing_levels(s);
    for (int32_t l = 0; l < trait_count && !s.abandoned; ++l) {
      s.pseudo[0] = traits[at(l)];
      double w = 1.0;
      int32_t p = 0;
      int64_t index1 = 0, index2 = 0;
      // Present combinations return to the same prediction, so its number is computed: base 10,
      // classified cell 5, 2 traits and l = 1 give 10 + 10 + 1 + 1 = 22. Without them each pass
      // simply takes the next number.
      if (s.has_present) {
        w = present_weight(s, &index1, &index2);
        p = base + static_cast<int32_t>(classify) * trait_count + l + 1;
      } else {
        p = ++d.current_prediction;
      }
      if (s.trace) trace_cell(s, p, index1, index2, w);
      // The number stays taken although a zero weight stores nothing under it.
      if (w == 0.0) continue;
      if (!cell_row(s, coefficients)) break;
      if (s.trace) trace_cell_entries(s, p, coefficients);
      const Stored st = store_cell(s, p, w, coefficients, mean_row, variances_only, base + 1);
      if (st == Stored::kInvalid) {
        if (s.trace) {
          fio::write_line(s.debug_channel, " Internal error: Invalid PREDICT design for value " + std::to_string(p));
          trace_cell_entries(s, 1, coefficients);
        }
        return kDesignFailed;
      }
      if (st == Stored::kFull) {
        rec.skip_mark = -3;
        s.abandoned = true;
      }
    }
    if (s.abandoned) {
      keep_abandoned(s, base, n);
      return kDesignDone;
    }
    // The odometer: the last stepped row fastest.
    more = false;
    // A row that reaches its count returns to 0 and carries into the one before: with counts 2 and
    // 3, (0, 2) becomes (1, 0). With no stepped rows the body has run exactly once.
    for (std::size_t i = cells.order.size(); i-- > 0;) {
      if (++cells.index[i] < cells.count[i]) {
        more = true;
        break;
      }
      cells.index[i] = 0;
    }
  }
  // In present mode the counter has stood still during the loop, so the whole block is claimed
  // here.
  if (s.has_present) d.current_prediction = base + static_cast<int32_t>(n);
  if (!s.uneven_factor.empty()) {
    out(s, " Notice: In averaging " +
               std::string(s.uneven_factor.substr(0, s.uneven_factor.find_last_not_of(' ') + 1)) + " with " +
               std::to_string(s.uneven_levels) + fio::format("(' levels for PREDICT ',I3)", s.k));
    out(s, std::string(10, ' ') + "any excess weights are ignored and any shortfall are treated as ZERO.");
  }
  // Close the statement: its range, the statement mean and the variance size.
  DesignedStatement& ds = d.statement[at(s.k)];
  ds = {base + 1, d.current_prediction, 0, static_cast<int32_t>(n), variances_only};
  // The trace request was read and cleared by q7vprd, so the field is free to carry the last
  // prediction number.
  rec.debug_switch = d.current_prediction;
  const int64_t predictions = d.current_prediction - base;
  // Variances only need one word per prediction and one for the mean. Otherwise a full triangle is
  // held: 4 predictions take 10 words.
  const int64_t words = variances_only ? predictions + 1 : predictions * (predictions + 1) / 2;
  if (predictions < 1 || d.variance_size + words > s.in->free_words) {
    // No prediction formed, or a variance store larger than the workspace.
    out(s, fio::format("(' Predict failure: prediction variance store of',I14,' words;',I14,' available')",
                       d.variance_size + words, s.in->free_words));
    return fail_all(s);
  }
  if (variances_only) {
    const int32_t m = ++d.current_prediction;
    int64_t nonzero = 0;
    for (int32_t e = 1; e <= s.in->equations; ++e) nonzero += mean_row[at(e)] != 0.0 ? 1 : 0;
    // The mean row takes at most one node per nonzero equation, so it is stored whole or not at
    // all.
    if (d.node_counter + nonzero > d.node_capacity) {
      rec.skip_mark = -3;
      // Clear the range before keep_abandoned, which sets held_last in this same record.
      ds = {};
      keep_abandoned(s, base, n);
      return kDesignDone;
    }
    for (int32_t e = 1; e <= s.in->equations; ++e)
      if (mean_row[at(e)] != 0.0) savecol(s, e, m, mean_row[at(e)]);
    d.pcode[at(m)].group = m;
    ds.mean_prediction = m;
    rec.debug_switch = m;
  }
  d.variance_size += words;
  if (s.trace) trace_statement_end(s);
  return kDesignDone;
}

}  // namespace
}  // namespace design_detail

// A term counts as random when its variance parameter is not zero. Element 0 is unused.
std::vector<int32_t> prediction_term_flags(int32_t model_term_count, const VarianceParameters& parameters) {
  std::vector<int32_t> flags(static_cast<std::size_t>(model_term_count) + 1, 0);
  for (int32_t i = 1; i <= model_term_count; ++i)
    flags[static_cast<std::size_t>(i)] = parameters.value(i) != 0.0 ? 1 : 0;
  return flags;
}

PredictionRoom prediction_room(int64_t lenx, int64_t equations, int32_t report_channel) {
  // For 1000 equations 14000 words are needed: below 56000 words of workspace the work is
  // cancelled, and from 224000 it is ample.
  const int64_t needed = 11 * equations + 3000;
  if (lenx / 4 < needed) {
    fio::write_line(report_channel, " Notice: PREDICT is cancelled as there is insufficient workspace");
    return PredictionRoom::kCancelled;
  }
  if (lenx / 16 >= needed) return PredictionRoom::kAmple;
  fio::write_line(report_channel, " Notice: PREDICT requires a large proportion of workspace.");
  fio::write_line(report_channel, std::string(9, ' ') + "You may need to increase workspace or remove the PREDICT");
  fio::write_line(report_channel, std::string(17, ' ') + "for the analysis to run.");
  return PredictionRoom::kTight;
}

int32_t prediction_pcode_capacity(const predict_store_t& store, int32_t equations) {
  // Summed in 64 bits and limited before narrowing to 32. With 300 cells and 50 equations the
  // result is 1000 + 100 = 1100.
  int64_t cells = 0;
  for (int32_t k = 1; k <= store.statement_count; ++k) cells += store.statement[static_cast<std::size_t>(k)].cell_count;
  const int64_t capacity = std::max<int64_t>(1000, cells) + 2 * static_cast<int64_t>(equations);
  return static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX / 2));
}

int32_t q7vprd(const PredictDesignInput& in, const PredictDesignState& state) {
  using namespace design_detail;
  State s(in, state);
  // Too little space returns kDesignDone, with a message but no change to the skip marks.
  if (in.free_words < kMinimumSpace) {
    out(s, fio::format("(' Insufficient space for setting up predict table: ',I12)", in.free_words));
    return kDesignDone;
  }
  s.debug = state.debug;
  s.debug_channel = s.workin.screen_channel;
  s.rows = s.store.factor_count;
  s.flags = in.term_flags.empty() ? prediction_term_flags(s.workin.model_term_count, s.facode.parameters)
                                  : std::vector<int32_t>(in.term_flags.begin(), in.term_flags.end());
  // At least one node per equation is needed, because savecol uses node e as the head of list e.
  s.design.prepare(in.equations, std::max(in.pcode_capacity, 0), std::max(in.node_capacity, in.equations));
  if (s.store.prediction_space == 0)
    s.store.prediction_space = static_cast<int32_t>(std::min<int64_t>(in.free_words / 4, 2000));
  // Must precede the chain set-up and the averaging, which find a factor's equations through these
  // offsets.
  term_offsets(s);
  s.field_map.assign(at(std::max(in.record_length, 0)) + 1, 0);
  for (int32_t r = 1; r <= s.rows; ++r) {
    // When several rows share a field, the first one keeps it.
    const int32_t key = brow(s, r).key;
    if (key >= 0 && key <= in.record_length && s.field_map[at(key)] == 0) s.field_map[at(key)] = r;
  }
  // The result needs no test: on failure every statement has been marked -1, and the loop below
  // passes over those.
  chain_setup(s);
  if (!present_factor_table(s)) return kDesignFailed;
  // Needs the chain and the present factors in place, since it counts their levels in the same
  // pass.
  if (!scan_data(s)) return fail_all(s);
  if (s.debug) {
    int64_t size = 1;
    for (const PresentFactor& f : s.present) size *= f.levels;
    if (!s.present.empty()) trace_present_counts(s, size);
    trace_chain_records(s);
  }
  if (s.chain.nesting_errors > 0) {
    // Levels that are not nested as the chain says: no prediction is made
    // (the report lists the records).
    out(s, " Warning: Nesting errors in the !ASSOCIATE factors: no predictions are formed.");
    for (int32_t k = 1; k <= s.store.statement_count; ++k) record(s, k).skip_mark = -1;
    return kDesignDone;
  }
  // One place per record field, plus place 0, which design_statement uses for the trait.
  s.pseudo.assign(at(std::max(in.record_length, 0)) + 1, kMissing);
  for (int32_t k = 1; k <= s.store.statement_count; ++k) {
    if (record(s, k).skip_mark == -1) continue;
    s.k = k;
    s.abandoned = false;
    s.uneven_factor.clear();
    // Read the switch before clearing it, because the field later returns the last prediction
    // number.
    s.trace = s.debug || record(s, k).debug_switch == 1;
    record(s, k).debug_switch = 0;
    s.chain_warned_term = 0;
    averaging_setup(s);
    if (!s.abandoned) chain_weights(s);
    if (!s.abandoned) parallel_setup(s);
    if (s.abandoned) continue;
    // A failure here ends the run early: the statement count is cut to k, so later statements are
    // dropped, while the designs already formed remain.
    if (!present_tables(s)) {
      record(s, k).skip_mark = -4;
      s.store.statement_count = k;
      return kDesignDone;
    }
    if (s.abandoned) continue;
    // An abandoned statement returns kDesignDone, so the loop goes on. Only a failure of the whole
    // design marks every statement -4.
    if (design_statement(s) == kDesignFailed) return fail_all(s);
  }
  if (s.debug) trace_design_end(s);
  association_block(s);
  // Counted over all statements and reported once; the return value is unaffected.
  if (s.design.invalid_function_arguments > 0) {
    q7verror("Invalid levels specified for sqrt/log/exp/inv functions.", 3);
    out(s, fio::format("(' Warning: ',I6,' invalid arguments to sqrt(), log(), exp() and/or inv() model terms')",
                       s.design.invalid_function_arguments));
    out(s, std::string(10, ' ') + "have been given the result ZERO.");
  }
  return kDesignDone;
}

}  // namespace ostrel
