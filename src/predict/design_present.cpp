// Present-table averaging: which combinations of the "!PRESENT" factors
// occur in the data, and the weight of each cell of a statement.  Cells
// of a table are numbered in mixed radix over its factors in the order of
// the factor table, the last factor fastest.  Without "!PRWTS" each present
// cell weighs 1 / (number of present cells with the same classify levels),
// the two lists multiplying; with "!PRWTS" the user's weight of the cell.
#include <algorithm>
#include <cmath>

#include "predict/design_steps.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel::design_detail {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }
constexpr std::size_t kMaxPresentFactors = 20;

// The list (-1 first, -2 second, 0 none) of a set code.
int32_t list_of(int32_t code) { return code < 0 ? (code - 99) / 100 : 0; }

// The equation offset of column c as a model term, or -1.
int32_t term_offset(const State& s, int32_t c) {
  for (int32_t i = 1; i <= s.workin.model_term_count; ++i)
    if (s.workin.model_term_list[at(i)] == c) return s.term_offset[at(i)];
  return -1;
}

std::string level_counts(const State& s) {
  std::string line;
  for (std::size_t i = 0; i < s.present.size(); ++i) {
    line += fio::format("(I7)", s.present[i].levels);
    if (i % 10 == 9) line += "\n";
  }
  return line;
}

// The 0-based indexes of a cell of the full present table in the two
// tables of the statement.
void split_cell(const State& s, int64_t cell, int64_t& index1, int64_t& index2) {
  int64_t r = cell - 1, p1 = 1, p2 = 1;
  index1 = index2 = 0;
  for (std::size_t i = s.present.size(); i-- > 0;) {
    const PresentFactor& f = s.present[i];
    const int64_t d = r % f.levels;
    if (list_of(f.set) == -2) {
      index2 += d * p2;
      p2 *= f.levels;
    } else if (list_of(f.set) == -1) {
      index1 += d * p1;
      p1 *= f.levels;
    }
    r /= f.levels;
  }
}

// Clears the counts of cells whose level of a list factor is not among
// the statement's levels of that factor.
void zero_unselected(const State& s, PresentList& list, int32_t which) {
  int64_t place = 1;
  for (std::size_t i = s.present.size(); i-- > 0;) {
    const PresentFactor& f = s.present[i];
    if (list_of(f.set) != which) continue;
    const PredictFactorRow& row = srow(s, f.slot);
    std::vector<bool> selected(at(f.levels), false);
    for (int32_t j = 0; j < row.level_count; ++j) {
      const int64_t l = nint(s.store.level_value[at(row.level_position + j)]);
      if (l >= 1 && l <= f.levels) selected[at(l - 1)] = true;
    }
    for (auto& [index, count] : list)
      if (!selected[at((index / place) % f.levels)]) count = 0;
    place *= f.levels;
  }
}

// Turns counts into share divisors: the number of present cells with the
// same levels of the list's classified factors.
void share_divisors(const State& s, PresentList& list, int32_t which) {
  std::map<int64_t, int64_t> shares;
  std::map<int64_t, int64_t> key_of;
  for (const auto& [index, count] : list) {
    if (count < 1) continue;
    int64_t r = index, key = 0, p = 1;
    for (std::size_t i = s.present.size(); i-- > 0;) {
      const PresentFactor& f = s.present[i];
      if (list_of(f.set) != which) continue;
      const int64_t d = r % f.levels;
      r /= f.levels;
      if (srow(s, f.slot).column >= 1) key += d * p;
      p *= f.levels;
    }
    ++shares[key];
    key_of[index] = key;
  }
  for (auto& [index, count] : list)
    if (count >= 1) count = shares[key_of[index]];
}

// The "!PRWTS" weights in the order of table 1 (false: the statement is
// abandoned).  The user gives them in the order of the "!PRESENT" list; a
// short list is spread over the non-empty cells; a marker of a missing
// weight is never taken as a weight.
bool user_weights(State& s) {
  const PredictStatement& r = record(s, s.k);
  const double* given = s.store.level_value.data() + r.present_weights_position;
  const int64_t stored = static_cast<int64_t>(given[-1]);
  if (stored != s.size1) {
    abandon(s, {" There is a problem with !PRESENT and/or !PRWTS qualifier"});
    return false;
  }
  // Factors of list 1 in "!PRESENT" order (-1, -2, ...) and in table order.
  std::vector<const PresentFactor*> table;
  for (const PresentFactor& f : s.present)
    if (list_of(f.set) == -1) table.push_back(&f);
  std::vector<const PresentFactor*> listed = table;
  std::sort(listed.begin(), listed.end(),
            [](const PresentFactor* a, const PresentFactor* b) { return a->set > b->set; });
  s.user_weights.assign(at(s.size1), 0.0);
  for (int64_t c = 0; c < s.size1; ++c) {
    // Digits of cell c in "!PRESENT" order, then its number in table order.
    std::map<const PresentFactor*, int64_t> digit;
    int64_t rest = c;
    for (std::size_t i = listed.size(); i-- > 0;) {
      digit[listed[i]] = rest % listed[i]->levels;
      rest /= listed[i]->levels;
    }
    int64_t index = 0;
    for (const PresentFactor* f : table) index = index * f->levels + digit[f];
    s.user_weights[at(index)] = given[c];
  }
  int64_t short_count = -1;
  for (const double w : s.user_weights)
    if (w < 0) short_count = static_cast<int64_t>(-w);
  if (short_count >= 0) {
    // Given weights in "!PRESENT" order go to the non-empty cells in turn.
    std::vector<int64_t> nonempty;
    for (int64_t c = 0; c < s.size1; ++c) {
      const auto it = s.list1.find(c);
      if (it != s.list1.end() && it->second > 0) nonempty.push_back(c);
    }
    if (static_cast<int64_t>(nonempty.size()) != short_count || table.size() != listed.size() ||
        !std::equal(table.begin(), table.end(), listed.begin())) {
      q7verror("PRWTS list was short and does not match non-zero cell count", 2);
      abandon(s, {fio::format("(' Short  PRWTS list has',I6,' values but the table has',I6,' nonempty cells')",
                              short_count, static_cast<int64_t>(nonempty.size()))});
      return false;
    }
    std::fill(s.user_weights.begin(), s.user_weights.end(), 0.0);
    for (std::size_t i = 0; i < nonempty.size(); ++i) s.user_weights[at(nonempty[i])] = given[i];
  }
  int32_t zeroed = 0;
  for (int64_t c = 0; c < s.size1; ++c) {
    const auto it = s.list1.find(c);
    if (s.user_weights[at(c)] == 0.0 || (it != s.list1.end() && it->second > 0)) continue;
    if (++zeroed <= 10)
      out(s, fio::format("(' Possible Error in PRWTS list order [predict',I3,' ]: Weight',G12.5,' for empty cell',I6,"
                         "' is treated as ZERO')",
                         s.k, s.user_weights[at(c)], c + 1));
    s.user_weights[at(c)] = 0.0;
  }
  if (zeroed > 0) {
    q7verror("Errors in PREDICT: weights for empty cells", 2);
    out(s, "");
    out(s, fio::format("(' Warning:',I4,' weights were zeroed; ',A)", zeroed,
                       " check cell counts reported in .res file."));
  }
  return true;
}

}  // namespace

bool present_factor_table(State& s) {
  s.present.clear();
  const int32_t f = s.store.factor_count;
  for (int32_t r = 1; r <= f; ++r) {
    bool wanted = false;
    for (int32_t k = 1; k <= s.store.statement_count && !wanted; ++k)
      wanted = record(s, k).skip_mark != -1 && s.store.statement_row(k, r).averaging_code < 0;
    if (!wanted) continue;
    const PredictModelFactor& b = brow(s, r);
    int32_t c = b.fixed_term;
    if (c <= 0 || size_or_zero(s.facode, c) <= 1)
      c = b.random_term > 0 && size_or_zero(s.facode, b.random_term) >= 2 ? b.random_term : c;
    if (c <= 0 || b.key == 0) c = b.column;
    int32_t offset = term_offset(s, c);
    if (offset < 0 && s.facode.columns.valid(c) &&
        (table_column(s.facode, c).kind() == -1 || table_column(s.facode, c).kind() == -2))
      for (int32_t d = 1; d <= s.facode.columns.count() && offset < 0; ++d)
        if (table_column(s.facode, d).field_count() == 1 &&
            table_column(s.facode, d).field_offset() == table_column(s.facode, c).field_offset())
          offset = term_offset(s, d);
    if (offset < 0 || s.present.size() >= kMaxPresentFactors) {
      out(s, offset < 0 ? " *Error* Failed to find " + column_name(s, b.column, 48) +
                              " forming !PRESENT table with factor sizes"
                        : " *Error* Overflow forming !PRESENT table with factor sizes");
      out(s, level_counts(s));
      return false;
    }
    s.present.push_back({std::max(size_or_zero(s.facode, c), 1), offset, r, 0});
  }
  return true;
}

bool present_tables(State& s) {
  s.has_present = false;
  s.list1.clear();
  s.list2.clear();
  s.size1 = s.size2 = 1;
  s.user_weights.clear();
  for (PresentFactor& f : s.present) {
    f.set = srow(s, f.slot).averaging_code;
    if (list_of(f.set) == -1) s.size1 *= f.levels;
    if (list_of(f.set) == -2) s.size2 *= f.levels;
    s.has_present = s.has_present || list_of(f.set) != 0;
  }
  if (!s.has_present) return true;
  const int64_t required = 2 * static_cast<int64_t>(s.present_counts.size()) + 1;
  if (required > s.in->free_words) {
    out(s, fio::format("(' Predict failure: !PRESENT Workspace',I12,' required;',I12,' available')", required,
                       s.in->free_words));
    return false;
  }
  for (const auto& [cell, count] : s.present_counts) {
    int64_t i1 = 0, i2 = 0;
    split_cell(s, cell, i1, i2);
    s.list1[i1] += count;
    s.list2[i2] += count;
  }
  const bool given = record(s, s.k).present_weights_position != 0;
  if ((s.trace || given) && fio::is_open(channel::kLog))
    trace_present_tables(s, channel::kLog, fio::format("('Counts in PREDICT PRESENT table',I4)", s.k), 100);
  zero_unselected(s, s.list1, -1);
  zero_unselected(s, s.list2, -2);
  if (given && !user_weights(s)) return true;
  share_divisors(s, s.list1, -1);
  if (s.size2 > 1) share_divisors(s, s.list2, -2);
  if (s.trace && s.list1.size() < 1000 && s.list2.size() < 1000) trace_present_tables(s, s.debug_channel, "", 1000);
  return true;
}

double present_weight(const State& s, int64_t* index1, int64_t* index2) {
  int64_t i1 = 0, i2 = 0, p1 = 1, p2 = 1;
  for (std::size_t i = s.present.size(); i-- > 0;) {
    const PresentFactor& f = s.present[i];
    const int32_t which = list_of(f.set);
    if (which == 0) continue;
    const int32_t key = brow(s, f.slot).key;
    const int64_t l = key >= 0 && key < static_cast<int32_t>(s.pseudo.size()) ? nint(s.pseudo[at(key)]) : 0;
    if (l < 1 || l > f.levels) return 0.0;
    (which == -1 ? i1 : i2) += (l - 1) * (which == -1 ? p1 : p2);
    (which == -1 ? p1 : p2) *= f.levels;
  }
  if (index1 != nullptr) *index1 = i1;
  if (index2 != nullptr) *index2 = i2;
  if (!s.user_weights.empty()) return s.user_weights[at(i1)];
  const auto divisor = [](const PresentList& list, int64_t index) {
    const auto it = list.find(index);
    return it == list.end() ? int64_t{0} : it->second;
  };
  const int64_t d2 = s.size2 <= 1 ? 1 : divisor(s.list2, i2);
  const int64_t d1 = divisor(s.list1, i1);
  return d1 > 0 && d2 > 0 ? 1.0 / static_cast<double>(d1) / static_cast<double>(d2) : 0.0;
}

}  // namespace ostrel::design_detail
